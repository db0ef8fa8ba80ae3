#include "host/core/study/control.h"

#include <cstdlib>

namespace brenthaly::host {

bool StudyControl::Arrived(const machine::Frame& frame, const machine::FrameRecord& record,
                           const machine::VgaRegisters& now) {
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
  if (command == "play") {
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
  if (command.rfind("goto:", 0) == 0) {
    char* end = nullptr;
    const std::uint64_t want = std::strtoull(command.c_str() + 5, &end, 10);
    if (end == command.c_str() + 5 || *end != '\0') return false;
    playing_ = false;
    search_ = Change::kNone;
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
  return false;
}

}  // namespace brenthaly::host
