// Where a study run goes next: on to a frame, to the next frame where the
// palette, the display start or a register changes, to the frame a find
// names (from the study index, forward or back), or back (from the start of
// the show, unseen, up to the frame), or on at the show's own pace. The
// show's last frame holds: nothing goes past it, playing stops there. The
// window's and the page's study views both steer a run with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/core/session.h"
#include "host/core/study/index.h"
#include "host/core/study/landing.h"
#include "machine/recorder.h"
#include "machine/scanout.h"
#include "machine/vga_state.h"

namespace brenthaly::host {

// The frame a study opens on: `first`, or the frame that the find `find`
// (when not empty) finds from it; `note` says what was found, or why not.
std::uint64_t OpeningFrame(std::uint64_t first, const std::string& find, const StudyIndex& index, std::string& note);

// The frame an address's `frame=TEXT` names: a whole number as it stands;
// anything else gets `note` saying so and the nearest frame (a number
// rounded, below 0 as 0), or frame 0 where TEXT is no number at all.
std::uint64_t FrameSetting(const std::string& text, std::string& note);

// What a study view asks of the run: both study front ends build these (the
// page from its text, once, with ParseStudyCommand).
struct StudyCommand {
  enum class Kind {
    kGoTo,    // to frame `frame`
    kMove,    // `frames` on from where the run is going (back when negative)
    kChange,  // on to the next frame where `change` changes
    kFind,    // to the frame `find` finds
    kPlay,
    kPause,
  };
  enum class Change { kPalette, kStart, kRegister };

  Kind kind = Kind::kGoTo;
  std::uint64_t frame = 0;
  std::int64_t frames = 0;
  Change change = Change::kPalette;
  FindCondition find;

  static StudyCommand GoTo(std::uint64_t frame) {
    StudyCommand c;
    c.frame = frame;
    return c;
  }
  static StudyCommand Move(std::int64_t frames) {
    StudyCommand c;
    c.kind = Kind::kMove;
    c.frames = frames;
    return c;
  }
  static StudyCommand NextChange(Change change) {
    StudyCommand c;
    c.kind = Kind::kChange;
    c.change = change;
    return c;
  }
  static StudyCommand Find(const FindCondition& find) {
    StudyCommand c;
    c.kind = Kind::kFind;
    c.find = find;
    return c;
  }
  static StudyCommand Play() {
    StudyCommand c;
    c.kind = Kind::kPlay;
    return c;
  }
  static StudyCommand Pause() {
    StudyCommand c;
    c.kind = Kind::kPause;
    return c;
  }
};

// The page's text of a command: "goto:N", "move:N" (N may be negative),
// "change:palette", "change:start", "change:register", "find:COND"
// (host/core/study/index.h), "play", "pause"; nullopt with `error` naming
// the text otherwise.
std::optional<StudyCommand> ParseStudyCommand(const std::string& text, std::string& error);

// What a study view asks of the run it steers: the recorder on, the beam's
// scan-out beside it with every line kept, no sound, no keys from a
// keyboard, and no snapshots of the pass's own (a study lands from the
// index run's).
class StudyViewSink : public SteeringSink {
 public:
  bool NeedsSound() const override { return false; }
  std::optional<machine::RecorderOptions> Recording() const override { return machine::RecorderOptions{true}; }
  std::optional<machine::ScanoutOptions> Scanout() const override {
    machine::ScanoutOptions options;
    options.keep_lines = true;
    return options;
  }
  bool PressesKeys() const override { return false; }
  bool WantsSnapshots() const override { return false; }
};

class StudyControl {
 public:
  // Opens on frame `target` (the last frame when it is past the end), of
  // the whole run that `index` describes (none: no end known, no finds).
  // With `landing` (the same run's), a frame back or far ahead goes on from
  // its snapshots (host/core/study/landing.h); without, from the start.
  explicit StudyControl(std::uint64_t target, const StudyIndex* index = nullptr,
                        const StudyLanding* landing = nullptr);
  StudyControl(const StudyControl&) = delete;
  StudyControl& operator=(const StudyControl&) = delete;

  // Whether the run needs the pixels of the frame being scanned now.
  bool NeedsPixels(std::uint64_t scanned) const { return playing_ || scanned >= target_; }
  // Whether this frame is one to stop on (the frame asked for, or the
  // change looked for); call once per frame, then Passed. A frame asked for
  // far ahead (the opening one) is landed on from the snapshots once the
  // session can seek.
  bool Arrived(const machine::Frame& frame, const machine::FrameRecord& record, const machine::VgaRegisters& now,
               Session& session);
  // After the frame: what the next one is compared with.
  void Passed(const machine::FrameRecord& record, const machine::VgaRegisters& now);

  // A command, given while the run is at frame `frame` (shown, or passed on
  // the way to another). A move counts from where the run is going: five
  // moves back given while the first is under way go five frames back.
  // True when the run goes on past `frame`; `busy` then says what it does
  // until it stops again (empty for a step forward or while playing).
  bool Obey(const StudyCommand& command, std::uint64_t frame, Session& session, std::string& busy);
  // Says `text` as the control's note (a command the front end could not
  // read).
  void Say(std::string text) { note_ = std::move(text); }
  // The frame the run stops on next, as things stand with `frame` the one
  // passed now: where a move counts from.
  std::uint64_t Aim(std::uint64_t frame) const;
  // What the last command or arrival has to say beyond the frame: a frame
  // past the end, a find that found nothing, the last frame reached.
  const std::string& Note() const { return note_; }
  // The show's last frame (none known: the largest number).
  std::uint64_t Last() const;
  const StudyIndex* Index() const { return index_; }

  bool Playing() const { return playing_; }
  // While playing: the next frame is passed, not stopped on.
  void PlayOn(std::uint64_t frame) { target_ = frame + 1; }
  // The registers at the end of the frame before, and the pel panning the
  // frame being shown was scanned with.
  const machine::VgaRegisters& Before() const { return before_; }
  std::uint8_t ShownPanning() const { return last_panning_; }

 private:
  enum class Change { kNone, kPalette, kStart, kRegister };
  bool Held(std::uint64_t frame) const { return !playing_ && search_ == Change::kNone && target_ == frame; }

  bool GoTo(std::uint64_t want, std::uint64_t frame, Session& session, std::string& busy);

  // The index's and the landing's, for the session's runs to a frame.
  class Landing : public FrameLanding {
   public:
    Landing(const StudyIndex* index, const StudyLanding* landing) : index_(index), landing_(landing) {}
    bool Usable() const { return index_ != nullptr && landing_ != nullptr; }
    std::shared_ptr<const Snapshot> SnapshotBefore(std::uint64_t frame) const override;
    bool Resume(std::uint64_t frame, const PassProgress& progress, machine::Recorder& recorder) const override;

   private:
    const StudyIndex* index_;
    const StudyLanding* landing_;
  };

  std::uint64_t target_;
  const StudyIndex* index_;
  Landing landing_;
  std::string note_;
  bool playing_ = false;
  Change search_ = Change::kNone;
  std::uint64_t searched_from_ = 0;
  machine::VgaRegisters before_;
  std::uint32_t last_start_ = 0;
  std::uint8_t last_panning_ = 0;
};

}  // namespace brenthaly::host
