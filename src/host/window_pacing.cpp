#include "host/window_pacing.h"

namespace brenthaly::host {

std::optional<WallClock::time_point> WallPacer::Due(machine::Picos t, WallClock::time_point now) {
  if (!based_ || now > WallTime(t) + kMaxLag) {
    based_ = true;
    wall_base_ = now;
    virtual_base_ = t;
    return std::nullopt;
  }
  return WallTime(t);
}

WallClock::time_point WallPacer::WallTime(machine::Picos t) const {
  return wall_base_ + std::chrono::nanoseconds((t - virtual_base_) / 1000);
}

}  // namespace brenthaly::host
