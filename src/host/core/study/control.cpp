/*
 * Turns a view's commands into a target frame and tells, frame by frame, when the run has come to
 * it. Obey sets the target, a search or playing and, to go back or far ahead, asks the session for
 * a run from elsewhere. Each frame then goes first to Arrived, which compares it with what Passed
 * kept of the frame before, and after that to Passed. The target, the playing flag and the search
 * are the state they share. Text from outside is read here too, into a frame number or a command.
 */
#include "host/core/study/control.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/core/options.h"

namespace brenthaly::host {

namespace {

// Frames ahead that a run passes with its recorder rather than landing on
// them from a snapshot.
constexpr std::uint64_t kNear = 8;

}  // namespace

// The find looks strictly after or strictly before `first`, so a `first` that meets the condition
// itself is passed over. Both failures, unreadable text and no such frame, open on `first` with
// the reason in `note`.
std::uint64_t OpeningFrame(std::uint64_t first, const std::string& find, const StudyIndex& index, std::string& note) {
  if (find.empty()) return first;
  std::string error;
  const auto condition = ParseFind(find, error);
  if (!condition) {
    note = error;
    return first;
  }
  const auto found = index.Find(*condition, first);
  if (!found) {
    note = std::string("no frame ") + (condition->back ? "before " : "after ") + std::to_string(first) + " where " +
           Describe(*condition);
    return first;
  }
  note = "found: " + Describe(*condition) + " in frame " + std::to_string(*found);
  return *found;
}

std::uint64_t FrameSetting(const std::string& text, std::string& note) {
  // Frames are counted far below this; what is past the end opens the last.
  constexpr double kFar = 1e15;
  // Digits alone are taken without a note. Fifteen of them stay below kFar, so strtoull can't
  // overflow; a longer text counts as kFar.
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) return text.size() <= 15 ? std::strtoull(text.c_str(), nullptr, 10) : static_cast<std::uint64_t>(kFar);
  char* end = nullptr;
  // Empty text becomes NAN so that the test below ends at isnan, before `end`, still null, is read
  // through.
  const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  if (std::isnan(value) || end == text.c_str() || *end != '\0') {
    note = "frame=\"" + Echo(text) + "\" is not a frame number: frame 0";
    return 0;
  }
  // Clamped before the cast, since casting a negative or too large double to an unsigned integer
  // is undefined: "-3" gives 0, "12.6" gives 13, "inf" gives kFar.
  const auto nearest = static_cast<std::uint64_t>(std::round(std::clamp(value, 0.0, kFar)));
  note = "frame=\"" + Echo(text) + "\" is not a whole number: the nearest frame, " + std::to_string(nearest);
  return nearest;
}

StudyControl::StudyControl(std::uint64_t target, const StudyIndex* index, const StudyLanding* landing)
    : target_(target), index_(index), landing_(index, landing) {
  if (target_ > Last()) {
    note_ = "frame " + std::to_string(target_) + " is past the end: this is the last frame, " + std::to_string(Last());
    target_ = Last();
  }
}

std::uint64_t StudyControl::Last() const {
  // With no end known the largest number stands in, so comparisons with Last() need no case of
  // their own. It also keeps Frames() - 1 from wrapping at 0.
  if (index_ == nullptr || index_->Frames() == 0) return ~std::uint64_t{0};
  return index_->Frames() - 1;
}

bool StudyControl::Arrived(const machine::Frame& frame, const machine::FrameRecord& record,
                           const machine::VgaRegisters& now, Session& session) {
  // Tested before playing and searching, so that either one ends here. A search's note replaces
  // the general one.
  if (frame.number >= Last()) {
    // The last frame holds, whatever was under way.
    if (playing_ || search_ != Change::kNone) note_ = "the show's last frame";
    if (search_ != Change::kNone) note_ = "no change after frame " + std::to_string(searched_from_) + ": the show's last frame";
    playing_ = false;
    search_ = Change::kNone;
    target_ = frame.number;
    return true;
  }
  if (playing_) return false;
  // A target more than kNear ahead is left to the session: at frame 100 a target of 108 is run to,
  // one of 109 is requested. While session.Answer() doesn't hold, the run goes on and the next
  // frame tries again.
  if (search_ == Change::kNone && landing_.Usable() && target_ > frame.number + kNear && session.Answer()) {
    session.RequestFrame(target_, landing_);
    return false;
  }
  if (search_ == Change::kNone || frame.number <= searched_from_) return frame.number >= target_;
  bool changed = false;
  switch (search_) {
    case Change::kPalette:
      // The record holds one bit per DAC entry, so this case needs nothing kept by Passed, unlike
      // the two below.
      for (const std::uint8_t b : record.dac) changed = changed || b != 0;
      break;
    case Change::kStart:
      changed = record.start != last_start_ || record.panning != last_panning_;
      break;
    case Change::kRegister:
      changed = now.misc_output != before_.misc_output || now.seq != before_.seq || now.gfx != before_.gfx ||
                now.crtc != before_.crtc || now.attr != before_.attr;
      break;
    case Change::kNone:
      break;
  }
  if (!changed) {
    // The target moves along with the search so that NeedsPixels holds for the next frame, which
    // may be the one to show.
    target_ = frame.number + 1;
    return false;
  }
  search_ = Change::kNone;
  target_ = frame.number;
  return true;
}

// Must follow Arrived for the same frame: called before it, the frame would be compared with
// itself and a search for a start or register change would find nothing.
void StudyControl::Passed(const machine::FrameRecord& record, const machine::VgaRegisters& now) {
  before_ = now;
  last_start_ = record.start;
  last_panning_ = record.panning;
}

std::optional<StudyCommand> ParseStudyCommand(const std::string& text, std::string& error) {
  if (text == "play") return StudyCommand::Play();
  if (text == "pause") return StudyCommand::Pause();
  if (text == "change:palette") return StudyCommand::NextChange(StudyCommand::Change::kPalette);
  if (text == "change:start") return StudyCommand::NextChange(StudyCommand::Change::kStart);
  if (text == "change:register") return StudyCommand::NextChange(StudyCommand::Change::kRegister);
  if (text.rfind("find:", 0) == 0) {
    const auto condition = ParseFind(text.substr(5), error);
    if (!condition) return std::nullopt;
    return StudyCommand::Find(*condition);
  }
  const bool go_to = text.rfind("goto:", 0) == 0;
  if (go_to || text.rfind("move:", 0) == 0) {
    const std::string number = text.substr(5);
    // Only a move takes a minus sign. In "goto:-3" it stays among the digits and fails the test
    // below; "move:-5" is read as 5, then negated.
    const bool negative = !go_to && !number.empty() && number[0] == '-';
    const std::string digits = negative ? number.substr(1) : number;
    // Beyond the show's frames by far: held against its end.
    if (!digits.empty() && digits.size() <= 15 && digits.find_first_not_of("0123456789") == std::string::npos) {
      const auto value = std::strtoull(digits.c_str(), nullptr, 10);
      if (go_to) return StudyCommand::GoTo(value);
      return StudyCommand::Move(negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value));
    }
  }
  error = "not a study command: \"" + Echo(text) + "\"";
  return std::nullopt;
}

std::uint64_t StudyControl::Aim(std::uint64_t frame) const {
  // Playing or looking for a change: from the frame passed now.
  if (playing_ || search_ != Change::kNone) return frame;
  return target_;
}

bool StudyControl::Obey(const StudyCommand& command, std::uint64_t frame, Session& session, std::string& busy) {
  busy.clear();
  note_.clear();
  using Kind = StudyCommand::Kind;
  switch (command.kind) {
    case Kind::kPlay:
      if (frame >= Last()) {
        note_ = "the show's last frame";
        return false;
      }
      playing_ = true;
      search_ = Change::kNone;
      target_ = frame + 1;
      return true;
    case Kind::kPause:
      playing_ = false;
      target_ = frame;
      return false;
    case Kind::kChange: {
      using C = StudyCommand::Change;
      search_ = command.change == C::kPalette ? Change::kPalette
                : command.change == C::kStart ? Change::kStart
                                              : Change::kRegister;
      searched_from_ = frame;
      target_ = frame + 1;
      playing_ = false;
      const char* what = command.change == C::kPalette ? "palette" : command.change == C::kStart ? "start" : "register";
      busy = std::string("the next ") + what + " change after frame " + std::to_string(frame);
      return true;
    }
    case Kind::kFind: {
      if (index_ == nullptr) {
        note_ = "no index of the show to find in";
        return false;
      }
      const FindCondition& condition = command.find;
      const std::uint64_t from = Aim(frame);
      const auto found = index_->Find(condition, from);
      if (!found) {
        note_ = std::string("no frame ") + (condition.back ? "before " : "after ") + std::to_string(from) + " where " +
                Describe(condition);
        // Under way elsewhere: on as before.
        return !Held(frame);
      }
      const bool on = GoTo(*found, frame, session, busy);
      note_ = "found: " + Describe(condition) + " in frame " + std::to_string(*found);
      return on;
    }
    case Kind::kMove: {
      const std::uint64_t from = Aim(frame);
      std::uint64_t want = from;
      if (command.frames < 0) {
        const auto back = static_cast<std::uint64_t>(-command.frames);
        want = back > from ? 0 : from - back;
      } else {
        const auto on = static_cast<std::uint64_t>(command.frames);
        // Compares with the room left before the end, so from + on can't overflow even when Last()
        // is the largest number. With Last() 99, 5 on from 97 exceeds the room of 2 and gives 99;
        // from 90 it gives 95.
        want = on > Last() - std::min(from, Last()) ? Last() : from + on;
      }
      if (command.frames > 0 && from >= Last()) note_ = "the show's last frame";
      return GoTo(want, frame, session, busy);
    }
    case Kind::kGoTo:
      return GoTo(command.frame, frame, session, busy);
  }
  return false;
}

// Sets the target and picks the way there. From frame 100 with a usable landing, 101 to 108 are
// run on to, while 109 and up, or 100 and below, are requested from the session. Without one, a
// frame ahead is run to however far it is, and going back means a restart.
bool StudyControl::GoTo(std::uint64_t want, std::uint64_t frame, Session& session, std::string& busy) {
  // The frame on screen stays; one passed on the way is run to again.
  const bool shown = Held(frame) || playing_;
  // Cleared only after `shown` is worked out, since Held reads these two and the old target_.
  playing_ = false;
  search_ = Change::kNone;
  if (want > Last()) {
    note_ = "frame " + std::to_string(want) + " is past the end: the last frame is " + std::to_string(Last());
    want = Last();
  }
  target_ = want;
  if (want == frame && shown) return false;
  if (landing_.Usable() && (want <= frame || want > frame + kNear)) {
    // From the last snapshot before it, as quick as a run nobody watches.
    session.RequestFrame(want, landing_);
    busy = "frame " + std::to_string(want);
  } else if (want <= frame) {
    // Back: the show starts again, unseen up to the frame.
    session.RequestSeek(ShowPoint{"", 1, 0.0});
    busy = "frame " + std::to_string(want) + ", from the start";
  } else if (want > frame + 1) {
    busy = "frame " + std::to_string(want);
  }
  return true;
}

std::shared_ptr<const Snapshot> StudyControl::Landing::SnapshotBefore(std::uint64_t frame) const {
  return landing_ != nullptr ? landing_->SnapshotBefore(frame) : nullptr;
}

bool StudyControl::Landing::Resume(std::uint64_t frame, const PassProgress& progress,
                                   machine::Recorder& recorder) const {
  // Usable comes first because both pointers are dereferenced after it.
  return Usable() && landing_->Resume(frame, progress, *index_, recorder);
}

}  // namespace brenthaly::host
