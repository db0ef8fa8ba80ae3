// The window's pace: when each frame is due on the wall clock.
#pragma once

#include <chrono>
#include <optional>

#include "machine/clock.h"

namespace brenthaly::host {

using WallClock = std::chrono::steady_clock;

// Maps the virtual times of frames onto the wall clock, from a base that
// is set again whenever the run falls too far behind.
class WallPacer {
 public:
  // Behind the wall clock by more than this, the run stops trying to catch up.
  static constexpr auto kMaxLag = std::chrono::milliseconds(100);

  // When the frame that ends at virtual time `t` is due; nothing when the
  // pace starts again from this frame, which is due now (the first frame,
  // after a restart, or when the run has fallen behind).
  std::optional<WallClock::time_point> Due(machine::Picos t, WallClock::time_point now);
  // The next frame starts the pace again (after a pause or a seek).
  void Restart() { based_ = false; }

 private:
  WallClock::time_point WallTime(machine::Picos t) const;

  bool based_ = false;
  WallClock::time_point wall_base_{};
  machine::Picos virtual_base_ = 0;
};

}  // namespace brenthaly::host
