// One run of the show on a fresh machine: the host side of the machine. It
// hands every frame to its sinks (window, trace, capture), presses the
// scripted keys and ends the run when asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/options.h"
#include "machine/machine.h"

namespace brenthaly::host {

class Session;

// One step of the script as the trace names it, in a whole run.
struct StepMark {
  std::string name;                      // "FadeToWhite"
  std::uint64_t occurrence = 1;          // 1 for the first time the name comes
  machine::Picos time = 0;               // virtual time of the step line
  std::uint64_t first_frame = 0;         // number of the first frame after the step line
  machine::Picos first_frame_time = 0;   // that frame's start
  bool shows_frames = false;             // whether a frame is shown before the next step: a part
  // "FadeToWhite#3"; the first occurrence has no "#1".
  std::string Label() const;
  // Always with the count: "Title#1".
  std::string CountedLabel() const;
  ShowPoint Point() const { return ShowPoint{name, occurrence, 0.0}; }
};

// The steps of a whole run, with where the show ends.
struct StepTable {
  std::vector<StepMark> steps;
  machine::Picos last_frame_began = 0;  // the start of the show's last frame
  machine::Picos length = 0;            // the virtual time at which the show ends
  int exit_code = 0;                    // the show's own exit code
  std::string message;                  // and its run-time error's line, if any
};

// Something that takes the machine's frames: a window, a trace, a capture.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Returns false to end the run (the session's exit code is set first).
  virtual bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio,
                       Session& session) = 0;
  virtual void OnStep(std::string_view) {}
  // Called for every frame that the run passes at full speed before its
  // start point (--from), instead of Consume.
  virtual void Seeking(Session&) {}
  // Whether this sink looks at the frames' pixels (the machine scans them
  // out only when some sink does).
  virtual bool NeedsPixels() const { return true; }
  // Whether it takes the sound (the kit mixes only when some sink does).
  virtual bool NeedsSound() const { return true; }
  // Whether this sink feeds keys from a person at a keyboard.
  virtual bool Interactive() const { return false; }
  // Called once when the run ends, before the program prints its last words.
  virtual void Finish() {}
  // Called once when a seek (or a --loop restart) begins, before the first
  // Seeking() of the unseen run to the point.
  virtual void OnSeek(Session&) {}
  // Called when the show has ended, for whatever reason (not a quit), with
  // --keep-open: a window runs its own event loop here, presenting the last
  // frame, until it is closed (return false: the run ends) or it asked for a
  // seek with RequestSeek (return true).
  virtual bool HoldAfterEnd(Session&) { return false; }
  // Whether the sink could not write what it was given (the run then ends
  // with the input/output exit code).
  virtual bool Failed() const { return false; }
};

class Session : public machine::Host {
 public:
  explicit Session(const Options& options);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void AddSink(std::unique_ptr<FrameSink> sink);
  // Who sees every bus access of the runs' machines (nullptr: nobody).
  void SetWatcher(machine::BusWatcher* watcher) { watcher_ = watcher; }
  // Runs the show to its end; returns the program's exit code. A run-time
  // error's message, if any, is in ErrorMessage() once the sinks are done.
  int Run(machine::MachineConfig config);
  const std::string& ErrorMessage() const { return error_message_; }

  // For sinks: end the run with this exit code at the end of the frame.
  void RequestQuit(int exit_code);

  // The whole run's steps for this answer, in order, from one unseen run.
  // With a sink that asks (or on the first call) it is made once the answer
  // is known, by a keeper process that leaves kept states behind for seeks
  // (host/kept_states.h) while this run goes on; until it is done the list
  // is empty and ShowLength() is 0. With no run in progress it is made here
  // and now, without kept states.
  const std::vector<StepMark>& Steps();
  bool StepsKnown();
  // The virtual time at which the whole show ends (0 while not known).
  machine::Picos ShowLength();
  // For sinks, during Consume (or HoldAfterEnd): at the end of this frame,
  // start again on a fresh machine with the same answer and run unseen
  // (Seeking() instead of Consume) up to the point, the music at the same
  // position; keys pressed before it are not replayed. The run goes on from
  // the last kept state before the point when there is one, from the start
  // otherwise: the frames are the same. A time is one within
  // the show (ShowTime()); one past the end of the show lands on its last
  // frame. Ignored while the start-up answer is still being given.
  void RequestSeek(const ShowPoint& point);
  // The index in Steps() of the step being shown (the last step whose line
  // came before the current frame; 0 while not known), and the time within
  // the show at which the current frame began (the answer typed in the
  // window takes no time of the show).
  std::size_t CurrentStep() const;
  machine::Picos ShowTime() const;
  // How many seeks ran from a kept state rather than from the start.
  std::uint64_t SeeksFromKeptStates() const { return kept_seeks_; }
  // The start-up answer as the console read delivered it, once it is known.
  const std::optional<std::string>& Answer() const { return answer_; }
  machine::Machine& Machine() { return *machine_; }
  bool HasInteractiveSink() const;
  // The virtual time at which the frame being consumed began (the retrace
  // that ended the frame before it; 0 for the first).
  machine::Picos FrameBegan() const { return frame_began_; }

  // What the run showed, for the program's last words: the start of the
  // first frame shown and the end of the last (0 when none was shown), the
  // number of frames shown, and the virtual time the machine ran.
  machine::Picos ShownFrom() const { return shown_from_; }
  machine::Picos ShownUntil() const { return shown_until_; }
  std::uint64_t FramesShown() const { return frames_shown_; }
  machine::Picos VirtualTime() const { return virtual_time_; }
  // Whether the --from point came (always, without --from).
  bool Started() const { return started_; }

  // Set from a signal handler: ends the run with exit code 130.
  static std::atomic<bool> interrupted;

  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override;
  void OnDebugLine(std::string_view line) override;
  bool MoreKeysComing() const override;
  bool WantsPixels() const override;
  bool WantsSound() const override;

 private:
  // Whether some sink has this property.
  bool AnySink(bool (FrameSink::*property)() const) const;
  enum class PassEnd { kShowEnded, kQuit, kSeek };
  // One run of the show on a fresh machine, from the first pass's console
  // or from the recorded answer.
  PassEnd RunPass(bool first, int& code);
  void BeginPass(std::optional<ShowPoint> target);
  // Whether the point to start showing from has come with this frame time.
  bool TargetTimeCame(machine::Picos time) const;
  void TakeAnswer();
  void StartSteps();
  void CollectSteps(bool wait);
  void SetSteps(StepTable table);
  void UpdateAnswerOffset();
  void StopStepsChild();
  // A seek pass run by a kept state (host/kept_states.h); false when none
  // could take it.
  bool RunKeptPass(int& code, PassEnd& end);
  std::optional<std::size_t> ServerFor(const ShowPoint& target) const;
  machine::Picos Now() const { return kept_run_ ? kept_now_ : machine_->Now(); }

  Options options_;
  machine::MachineConfig config_;
  std::vector<std::unique_ptr<FrameSink>> sinks_;
  machine::Machine* machine_ = nullptr;
  std::size_t next_key_ = 0;
  // Where the pass starts showing: --from, a seek's point, or the start.
  std::optional<ShowPoint> target_;
  std::optional<machine::Picos> target_time_;
  bool started_ = true;
  bool landing_ = false;  // the next frame shown is the first of its pass
  std::map<std::string, std::uint64_t, std::less<>> step_counts_;
  std::optional<machine::Picos> until_time_;
  machine::Picos frame_began_ = 0;
  machine::Picos shown_from_ = 0;
  machine::Picos shown_until_ = 0;
  std::uint64_t frames_shown_ = 0;
  machine::Picos virtual_time_ = 0;
  bool quit_ = false;
  int quit_code_ = 0;
  std::string error_message_;

  std::optional<std::string> answer_;
  // The console read of this pass: asked (its step came), then read (the
  // step after it came, at this time).
  bool asking_ = false;
  bool answer_read_ = false;
  std::string answer_step_;
  std::uint64_t answer_step_occurrence_ = 0;
  machine::Picos answer_step_time_ = 0;
  // The time the answer took in this pass: the answer typed in the window
  // takes time that a replayed one does not.
  std::optional<machine::Picos> answer_offset_;
  bool restart_ = false;  // --loop: the next pass starts from the beginning
  std::optional<ShowPoint> seek_to_;
  bool steps_known_ = false;
  StepTable steps_;
  int steps_pid_ = -1;
  int steps_fd_ = -1;
  std::string steps_text_;
  std::string current_name_;
  std::uint64_t current_occurrence_ = 0;
  // The kept states' servers by the index of their step, and the run one
  // of them is making.
  std::map<std::size_t, int> servers_;
  bool kept_run_ = false;
  machine::Picos kept_now_ = 0;
  std::uint64_t kept_seeks_ = 0;
  machine::BusWatcher* watcher_ = nullptr;
};

// The sinks' factories are in host/sinks.h.

// Writes one frame as a PNG file (RGB, the frame's own size); false on failure.
bool WritePng(const machine::Frame& frame, const std::filesystem::path& file);

}  // namespace brenthaly::host
