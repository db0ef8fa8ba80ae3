#include "host/core/study/control.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/core/options.h"

namespace brenthaly::host {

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
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) return text.size() <= 15 ? std::strtoull(text.c_str(), nullptr, 10) : static_cast<std::uint64_t>(kFar);
  char* end = nullptr;
  const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  if (std::isnan(value) || end == text.c_str() || *end != '\0') {
    note = "frame=\"" + Echo(text) + "\" is not a frame number: frame 0";
    return 0;
  }
  const auto nearest = static_cast<std::uint64_t>(std::round(std::clamp(value, 0.0, kFar)));
  note = "frame=\"" + Echo(text) + "\" is not a whole number: the nearest frame, " + std::to_string(nearest);
  return nearest;
}

StudyControl::StudyControl(std::uint64_t target, const StudyIndex* index) : target_(target), index_(index) {
  if (target_ > Last()) {
    note_ = "frame " + std::to_string(target_) + " is past the end: this is the last frame, " + std::to_string(Last());
    target_ = Last();
  }
}

std::uint64_t StudyControl::Last() const {
  if (index_ == nullptr || index_->Frames() == 0) return ~std::uint64_t{0};
  return index_->Frames() - 1;
}

bool StudyControl::Arrived(const machine::Frame& frame, const machine::FrameRecord& record,
                           const machine::VgaRegisters& now) {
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
  if (search_ == Change::kNone || frame.number <= searched_from_) return frame.number >= target_;
  bool changed = false;
  switch (search_) {
    case Change::kPalette:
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
    target_ = frame.number + 1;
    return false;
  }
  search_ = Change::kNone;
  target_ = frame.number;
  return true;
}

void StudyControl::Passed(const machine::FrameRecord& record, const machine::VgaRegisters& now) {
  before_ = now;
  last_start_ = record.start;
  last_panning_ = record.panning;
}

bool StudyControl::Obey(const std::string& command, std::uint64_t frame, Session& session, std::string& busy) {
  busy.clear();
  note_.clear();
  if (command == "play") {
    if (frame >= Last()) {
      note_ = "the show's last frame";
      return false;
    }
    playing_ = true;
    target_ = frame + 1;
    return true;
  }
  if (command == "pause") {
    playing_ = false;
    target_ = frame;
    return false;
  }
  if (command.rfind("change:", 0) == 0) {
    const std::string what = command.substr(7);
    if (what != "palette" && what != "start" && what != "register") return false;
    search_ = what == "palette" ? Change::kPalette : what == "start" ? Change::kStart : Change::kRegister;
    searched_from_ = frame;
    target_ = frame + 1;
    playing_ = false;
    busy = "the next " + what + " change after frame " + std::to_string(frame);
    return true;
  }
  if (command.rfind("find:", 0) == 0) {
    std::string error;
    const auto condition = ParseFind(command.substr(5), error);
    if (!condition) {
      note_ = error;
      return false;
    }
    if (index_ == nullptr) {
      note_ = "no index of the show to find in";
      return false;
    }
    const auto found = index_->Find(*condition, frame);
    if (!found) {
      note_ = std::string("no frame ") + (condition->back ? "before " : "after ") + std::to_string(frame) + " where " +
              Describe(*condition);
      return false;
    }
    const bool on = GoTo(*found, frame, session, busy);
    note_ = "found: " + Describe(*condition) + " in frame " + std::to_string(*found);
    return on;
  }
  if (command.rfind("goto:", 0) == 0) {
    char* end = nullptr;
    const std::uint64_t want = std::strtoull(command.c_str() + 5, &end, 10);
    if (end == command.c_str() + 5 || *end != '\0') return false;
    return GoTo(want, frame, session, busy);
  }
  return false;
}

bool StudyControl::GoTo(std::uint64_t want, std::uint64_t frame, Session& session, std::string& busy) {
  playing_ = false;
  search_ = Change::kNone;
  if (want > Last()) {
    note_ = "frame " + std::to_string(want) + " is past the end: the last frame is " + std::to_string(Last());
    want = Last();
  }
  target_ = want;
  if (want == frame) return false;
  if (want < frame) {
    // Back: the show starts again, unseen up to the frame.
    session.RequestSeek(ShowPoint{"", 1, 0.0});
    busy = "frame " + std::to_string(want) + ", from the start";
  } else if (want > frame + 1) {
    busy = "frame " + std::to_string(want);
  }
  return true;
}

}  // namespace brenthaly::host
