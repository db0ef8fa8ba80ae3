#include "host/window_input.h"

#include <algorithm>
#include <string>

#include "show/chapters.h"

namespace brenthaly::host {

HostKey ClassifyKey(SDL_Scancode code, Uint16 mod) {
  const bool alt = (mod & KMOD_ALT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  if ((alt && (code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER)) || code == SDL_SCANCODE_F11) {
    return HostKey::kFullscreen;
  }
  switch (code) {
    case SDL_SCANCODE_PAUSE:
      return HostKey::kPause;
    case SDL_SCANCODE_TAB:
      return HostKey::kDisplay;
    case SDL_SCANCODE_F5:
      return ctrl ? HostKey::kScreenshot : HostKey::kNone;
    case SDL_SCANCODE_F9:
    case SDL_SCANCODE_Q:
      return ctrl ? HostKey::kQuit : HostKey::kNone;
    case SDL_SCANCODE_RIGHT:
      if (alt) return shift ? HostKey::kSeekForward : HostKey::kNextPart;
      return HostKey::kNone;
    case SDL_SCANCODE_LEFT:
      if (alt) return shift ? HostKey::kSeekBack : HostKey::kPreviousPart;
      return HostKey::kNone;
    case SDL_SCANCODE_HOME:
      return alt ? HostKey::kRestart : HostKey::kNone;
    case SDL_SCANCODE_UP:
      return ctrl ? HostKey::kVolumeUp : HostKey::kNone;
    case SDL_SCANCODE_DOWN:
      return ctrl ? HostKey::kVolumeDown : HostKey::kNone;
    case SDL_SCANCODE_M:
      return ctrl ? HostKey::kMute : HostKey::kNone;
    default:
      return HostKey::kNone;
  }
}

namespace {

ShowPoint TimePoint(machine::Picos t) {
  ShowPoint point;
  point.seconds = static_cast<double>(std::max<machine::Picos>(t, 0)) / static_cast<double>(machine::kPicosPerSecond);
  return point;
}

constexpr machine::Picos kSeekStep = static_cast<machine::Picos>(kSeekStepSeconds * machine::kPicosPerSecond);

}  // namespace

std::optional<SeekAim> SeekTarget(HostKey key, const std::vector<ChapterMark>& chapters, const ShowPosition& at) {
  const auto chapter_aim = [](std::size_t chapter) {
    return SeekAim{ShowPoint{std::string(kChapters[chapter].step), 1, 0.0}, chapter};
  };
  const std::size_t current = std::min(at.chapter, kChapters.size() - 1);
  switch (key) {
    case HostKey::kNextPart:
      if (current + 1 >= kChapters.size()) return std::nullopt;
      return chapter_aim(current + 1);
    case HostKey::kPreviousPart: {
      if (!at.aimed) {
        const auto mark = std::find_if(chapters.begin(), chapters.end(),
                                       [current](const ChapterMark& m) { return m.chapter == current; });
        if (mark != chapters.end() && (at.ended || at.time - mark->first_frame_time > kPreviousGrace)) {
          return chapter_aim(current);
        }
      }
      if (current == 0) return SeekAim{TimePoint(0), std::nullopt};
      return chapter_aim(current - 1);
    }
    case HostKey::kRestart:
      return SeekAim{TimePoint(0), std::nullopt};
    case HostKey::kSeekForward:
      if (at.time + kSeekStep >= at.length) return std::nullopt;
      return SeekAim{TimePoint(at.time + kSeekStep), std::nullopt};
    case HostKey::kSeekBack:
      return SeekAim{TimePoint(at.time - kSeekStep), std::nullopt};
    default:
      return std::nullopt;
  }
}

}  // namespace brenthaly::host
