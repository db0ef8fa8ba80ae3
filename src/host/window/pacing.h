// The window's pace: when each frame is due on the wall clock, and how the
// sound is stretched or squeezed a little so that the audio queue keeps its
// depth while the wall clock, not the sound device, sets the pace.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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
  // The wall time of virtual time `t` on the current base (after Due): a
  // picture that waits for its sound is shown later by the sound's delay.
  WallClock::time_point WallTime(machine::Picos t) const;

 private:
  bool based_ = false;
  WallClock::time_point wall_base_{};
  machine::Picos virtual_base_ = 0;
};

// Dynamic rate control: the factor by which the sound is resampled so that
// the audio queue drifts back to its target depth. The sound device's clock
// and the wall clock differ by a fraction of a percent; at most 0.5 % is
// never heard as a change of pitch.
class RateControl {
 public:
  static constexpr double kMaxChange = 0.005;

  explicit RateControl(double target_depth) : target_(target_depth) {}

  // The output samples per input sample for the next block, given the depth
  // of the queue now (in sample frames): above 1 when the queue is shallow.
  double Ratio(double depth);
  // The depth as the control sees it, smoothed over the device's steps.
  double SmoothedDepth() const { return smoothed_; }
  double Target() const { return target_; }
  void SetTarget(double target_depth) { target_ = target_depth; }
  // Starts from the target again (a new queue).
  void Reset() { primed_ = false; }

 private:
  double target_;
  double smoothed_ = 0.0;
  bool primed_ = false;
};

// Linear-interpolating resampler of interleaved 16-bit sound, by a factor
// that may change from block to block, continuous across blocks; the gain
// is applied on the way (the host's volume).
class Resampler {
 public:
  // Appends to `out` the block `in` (`channels` interleaved) resampled by
  // `ratio` output samples per input sample, times `gain` (0 to 1).
  void Process(std::span<const std::int16_t> in, int channels, double ratio, double gain,
               std::vector<std::int16_t>& out);
  void Reset();

 private:
  // The position of the next output sample, in input sample frames from
  // the last frame of the previous block (-1 is that frame).
  double position_ = 0.0;
  std::vector<std::int16_t> last_;  // the previous block's last frame
};

}  // namespace brenthaly::host
