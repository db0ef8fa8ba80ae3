// The window's pace: when each frame is due on the wall clock, and how the
// sound is stretched or squeezed a little so that the audio queue keeps its
// depth while the wall clock, not the sound device, sets the pace. Where
// the renderer waits for the display's refresh and the display's rate is
// within 1 % of the show's (or of a whole multiple of it), the display
// sets the pace instead: each frame is shown for the same number of
// refreshes and the sound is resampled to the display's rate, as video
// players do.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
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

// The display's refresh as the presents see it: where the renderer waits
// for the display, the times at which presents return lie a whole number of
// refreshes apart, give or take the system's wake-up.
class RefreshEstimate {
 public:
  // Intervals taken into the estimate (half a minute's: the measure is
  // off by the wake-up's jitter over their sum), and the fewest it needs.
  static constexpr std::size_t kWindow = 1800;
  static constexpr std::size_t kFewest = 120;

  // The display's refresh period as the system names it (0: not named,
  // and nothing is measured): the intervals are counted in refreshes of
  // this length.
  void SetNamedPeriod(double seconds) {
    named_ = seconds;
    Measure();
  }
  // A present returned at `t` (seconds on any steady clock).
  void Presented(double t);
  // A pause or a seek: the next present starts a new run of intervals.
  void Break() { last_.reset(); }
  void Reset();
  // The refresh period measured, in seconds; nothing while there are too
  // few intervals or they keep to no period.
  std::optional<double> Period() const { return period_; }
  // The intervals measured.
  std::size_t Count() const { return intervals_.size(); }

 private:
  void Measure();

  double named_ = 0.0;
  std::optional<double> period_;
  std::optional<double> last_;
  std::deque<double> intervals_;
};

// Whether the show plays at the display's rate: the renderer waits for the
// refresh, and the display's rate is within kTolerance of the show's frame
// rate times a whole number k (1 for 60 Hz, 59.94 Hz or 59.71 Hz; 2 for
// 120 Hz). Then each frame is shown for exactly k refreshes, the show runs
// at the display's rate, and the sound is resampled by SoundRatio() to
// match; otherwise frames are shown by the wall clock.
class DisplayLock {
 public:
  static constexpr double kTolerance = 0.01;
  // Frame periods whose median is the show's rate: a mode change's odd
  // frame does not count.
  static constexpr std::size_t kPeriods = 9;
  // The fewest locked presents that tell whether presents wait.
  static constexpr std::size_t kQuickFewest = 30;

  // What the renderer and the system say of the display: whether presents
  // wait for its refresh, and its rate as the system names it (0: not
  // named, and never locked); locked presents then measure the fraction
  // of a hertz the name leaves out.
  void SetDisplay(bool vsync, double named_hz);
  // The virtual length of the frame just made.
  void FramePeriod(machine::Picos period);
  // A present called at `called` returned at `returned` (seconds on any
  // steady clock). Locked, each present waits for a refresh; when a
  // quarter of them come back at once, the renderer does not wait after
  // all, and the lock is off for this display. Returns when the next frame
  // may begin: at once after a present that waited, a refresh after the
  // call after one that did not, so that the show keeps the display's pace
  // meanwhile.
  double Presented(double called, double returned);
  // A pause or a seek: the next present's interval does not count.
  void Break() { estimate_.Break(); }

  bool Locked() const;
  // The refreshes each frame is shown for when locked.
  int RefreshesPerFrame() const;
  // The display's rate: measured once the presents say it, else named.
  double RefreshHz() const;
  // The show's frame rate, from its recent frames (0 before any).
  double ShowHz() const;
  // Output sample frames per input sample frame: the sound of a frame is
  // played in the time the display shows it (1 when not locked).
  double SoundRatio() const;
  // A line for the pace log: "locked: 60.00 Hz display, 59.71 Hz show,
  // 1 refresh a frame, sound x1.00486", or why not.
  std::string Describe() const;

 private:
  bool vsync_ = false;
  double named_hz_ = 0.0;
  bool presents_do_not_wait_ = false;
  std::deque<bool> quick_;  // the last locked presents: whether each came back at once
  RefreshEstimate estimate_;
  std::deque<machine::Picos> periods_;
};

// Where presents wait for the refresh and frames go by time: whether the
// picture due now is replaced before the refresh it would wait for, the
// next one after the last present's return (`last_return`, `refresh`
// seconds apart), by the next picture, due at `next_due`. Such a picture
// is left out rather than costing a refresh of waiting.
bool SupersededBeforeRefresh(double now, double last_return, double refresh, double next_due);

// A simulated display and sound device for the window's pace: what a run
// of the pace shows at each refresh, and what the sound does against it.
struct SimulatedDisplay {
  double refresh_hz = 60.0;
  // The rate the system names (SDL names whole hertz); 0: not named.
  double named_hz = 60.0;
  bool vsync = true;  // as the renderer says
  // Whether its presents really wait for the refresh (some drivers say so
  // and do not).
  bool presents_wait = true;
  // Each wake-up and each present's return late by up to this, at random.
  double jitter_ms = 0.0;
  double show_hz = 59.71;
  // The sound device's clock against the wall clock (0.001: 0.1 % fast).
  double device_drift = 0.0;
  double seconds = 60.0;
  std::uint32_t seed = 1;
};

struct PaceFigures {
  bool locked = false;  // at the end of the run
  int refreshes_per_frame = 1;
  double refresh_hz = 0.0;       // as the lock saw it at the end
  std::uint64_t frames = 0;      // frames made
  std::uint64_t exact = 0;       // frames shown for exactly their refreshes
  double repeats_per_minute = 0; // refreshes that showed a frame again
  double drops_per_minute = 0;   // frames never shown
  double sound_ratio = 0;        // output per input sample, on average
  // The picture on screen minus the sound heard, in virtual milliseconds,
  // from a few seconds in: its spread is the drift and the jitter.
  double av_min_ms = 0;
  double av_max_ms = 0;
  double queue_min_ms = 0;  // the sound queue's depth after the first seconds
  double queue_max_ms = 0;
};

// Runs the window's pace on a simulated display for `display.seconds`:
// the show's frames by WallPacer, or by the display when DisplayLock locks;
// the sound through RateControl into a device that plays continuously.
PaceFigures SimulatePace(const SimulatedDisplay& display);

}  // namespace brenthaly::host
