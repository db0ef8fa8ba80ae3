#include "host/window_input.h"

#include <algorithm>

#include "host/player_keys.h"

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

std::optional<ShowPoint> SeekTarget(HostKey key, const std::vector<StepMark>& steps, const ShowPosition& at) {
  const std::size_t current = std::min(at.current_step, steps.empty() ? 0 : steps.size() - 1);
  // The part on screen: the last step up to the current one that shows frames.
  std::optional<std::size_t> part;
  for (std::size_t i = 0; i < steps.size() && i <= current; ++i) {
    if (steps[i].shows_frames) part = i;
  }
  switch (key) {
    case HostKey::kNextPart:
      for (std::size_t i = current + 1; i < steps.size(); ++i) {
        if (steps[i].shows_frames) return steps[i].Point();
      }
      return std::nullopt;
    case HostKey::kPreviousPart: {
      if (part && (at.ended || at.time - steps[*part].first_frame_time > kPreviousGrace)) {
        return steps[*part].Point();
      }
      std::optional<std::size_t> before;
      for (std::size_t i = 0; part && i < *part; ++i) {
        if (steps[i].shows_frames) before = i;
      }
      if (before) return steps[*before].Point();
      return TimePoint(0);
    }
    case HostKey::kRestart:
      return TimePoint(0);
    case HostKey::kSeekForward:
      if (at.time + kSeekStep >= at.length) return std::nullopt;
      return TimePoint(at.time + kSeekStep);
    case HostKey::kSeekBack:
      return TimePoint(at.time - kSeekStep);
    default:
      return std::nullopt;
  }
}

}  // namespace brenthaly::host
