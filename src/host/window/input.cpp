#include "host/window/input.h"

#include <algorithm>
#include <string>

#include "show/chapters.h"

#include "host/core/player_keys.h"

namespace brenthaly::host {

// The player key with exactly these modifiers (Num Lock, Caps Lock and AltGr
// aside), from the table of player keys.
HostKey ClassifyKey(SDL_Scancode code, Uint16 mod) {
  unsigned mods = 0;
  if ((mod & KMOD_CTRL) != 0) mods |= kModCtrl;
  if ((mod & KMOD_ALT) != 0) mods |= kModAlt;
  if ((mod & KMOD_SHIFT) != 0) mods |= kModShift;
  if ((mod & KMOD_GUI) != 0) mods |= kModSuper;
  return FindPlayerKey(code, mods);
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
