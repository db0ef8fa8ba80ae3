#include "host/window/pacing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace brenthaly::host {

namespace {

// The smoothing of the queue's depth: the device takes its buffer in steps
// (512 sample frames at a time, about 12 ms), so one reading swings by a
// step; over 32 frames the swing averages out.
constexpr double kSmoothing = 1.0 / 32.0;
// The change asked for per unit of relative depth error: a queue a quarter
// off its depth asks for the whole 0.5 %. The depth then settles in a few
// seconds, five times slower than the smoothing, so the control never
// swings; a device 0.4 % off its rate keeps the queue within a fifth of its
// depth.
constexpr double kGain = 4.0 * RateControl::kMaxChange;

}  // namespace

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

double RateControl::Ratio(double depth) {
  if (!primed_) {
    smoothed_ = depth;
    primed_ = true;
  } else {
    smoothed_ += (depth - smoothed_) * kSmoothing;
  }
  if (target_ <= 0.0) return 1.0;
  const double change = kGain * (target_ - smoothed_) / target_;
  return 1.0 + std::clamp(change, -kMaxChange, kMaxChange);
}

void Resampler::Reset() {
  position_ = 0.0;
  last_.clear();
}

void Resampler::Process(std::span<const std::int16_t> in, int channels, double ratio, double gain,
                        std::vector<std::int16_t>& out) {
  if (channels <= 0 || in.size() < static_cast<std::size_t>(channels)) return;
  const auto ch = static_cast<std::size_t>(channels);
  if (last_.size() != ch) {
    // A first block, or new channels: start on its first frame.
    last_.assign(ch, 0);
    position_ = 0.0;
  }
  const auto frames = static_cast<std::ptrdiff_t>(in.size() / ch);
  const double step = 1.0 / std::clamp(ratio, 0.5, 2.0);
  gain = std::clamp(gain, 0.0, 1.0);
  auto sample = [&](std::ptrdiff_t frame, std::size_t c) -> double {
    return frame < 0 ? last_[c] : in[static_cast<std::size_t>(frame) * ch + c];
  };
  // Each output sample lies between input frames i and i + 1.
  while (position_ < static_cast<double>(frames - 1)) {
    const double floor = std::floor(position_);
    const auto i = static_cast<std::ptrdiff_t>(floor);
    const double f = position_ - floor;
    for (std::size_t c = 0; c < ch; ++c) {
      const double a = sample(i, c);
      const double v = (a + (sample(i + 1, c) - a) * f) * gain;
      out.push_back(static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L)));
    }
    position_ += step;
  }
  position_ -= static_cast<double>(frames);
  for (std::size_t c = 0; c < ch; ++c) last_[c] = in[static_cast<std::size_t>(frames - 1) * ch + c];
}

void RefreshEstimate::Reset() {
  last_.reset();
  intervals_.clear();
  period_.reset();
}

void RefreshEstimate::Presented(double t) {
  if (last_) {
    const double interval = t - *last_;
    // Longer than a fifth of a second is a pause, a slow frame or a seek,
    // not a run of refreshes.
    if (interval >= 0.0 && interval < 0.2) {
      intervals_.push_back(interval);
      if (intervals_.size() > kWindow) intervals_.pop_front();
      Measure();
    }
  }
  last_ = t;
}

void RefreshEstimate::Measure() {
  period_.reset();
  // Counted in refreshes of the named period: without a name, presents
  // paced by the show's own clock would pass for a display at its rate.
  const double base = named_;
  if (intervals_.size() < kFewest || base < 1.0 / 500.0) return;
  // Each interval is a whole number of refreshes of about `base`, late or
  // early by the wake-up: the sum of the intervals over the sum of their
  // refreshes is the period, the wake-ups' jitter cancelling out but for
  // the first and the last. An interval that is no whole number of
  // refreshes (a present that came back at once, a return delayed by more
  // than a quarter of a refresh) counts together with the ones after it,
  // up to a return on time again; a fifth of a second of them is dropped.
  double sum = 0.0;
  double refreshes = 0.0;
  double carried = 0.0;
  std::size_t off = 0;
  for (const double interval : intervals_) {
    const double span = interval + carried;
    const double n = std::round(span / base);
    if (n < 1.0 || std::abs(span - n * base) > 0.25 * base) {
      ++off;
      carried = span < 0.2 ? span : 0.0;
      continue;
    }
    carried = 0.0;
    sum += span;
    refreshes += n;
  }
  // Most intervals must keep to the period, or there is none.
  if (off * 4 > intervals_.size() || refreshes == 0.0) return;
  period_ = sum / refreshes;
}

void DisplayLock::SetDisplay(bool vsync, double named_hz) {
  if (vsync == vsync_ && named_hz == named_hz_) return;
  vsync_ = vsync;
  named_hz_ = named_hz;
  presents_do_not_wait_ = false;
  quick_.clear();
  estimate_.Reset();
  estimate_.SetNamedPeriod(named_hz > 0.0 ? 1.0 / named_hz : 0.0);
}

double DisplayLock::Presented(double called, double returned) {
  // Presents by time keep the show's pace, not the display's: only locked
  // ones, which follow each other as fast as the display takes them, are
  // a measure of its refresh.
  if (!Locked()) {
    estimate_.Break();
    return returned;
  }
  estimate_.Presented(returned);
  const double refresh = 1.0 / RefreshHz();
  const bool quick = returned - called < 0.25 * refresh;
  quick_.push_back(quick);
  if (quick_.size() > 2 * kQuickFewest) quick_.pop_front();
  if (quick_.size() >= kQuickFewest &&
      4 * static_cast<std::size_t>(std::count(quick_.begin(), quick_.end(), true)) > quick_.size()) {
    presents_do_not_wait_ = true;
  }
  return quick ? std::max(returned, called + refresh) : returned;
}

void DisplayLock::FramePeriod(machine::Picos period) {
  if (period <= 0) return;
  periods_.push_back(period);
  if (periods_.size() > kPeriods) periods_.pop_front();
}

double DisplayLock::ShowHz() const {
  if (periods_.empty()) return 0.0;
  std::vector<machine::Picos> sorted(periods_.begin(), periods_.end());
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  return static_cast<double>(machine::kPicosPerSecond) / static_cast<double>(sorted[sorted.size() / 2]);
}

double DisplayLock::RefreshHz() const {
  // Presents that do not wait measure the show, not the display.
  if (!vsync_ || presents_do_not_wait_) return named_hz_;
  // The measure gives the fraction of a hertz that the name leaves out
  // (59.94 Hz for a named 60), no more: a name is off by half a hertz at
  // most, and a measure further off is the wake-ups' noise.
  if (const auto period = estimate_.Period()) {
    return std::clamp(1.0 / *period, named_hz_ * (1.0 - kTolerance), named_hz_ * (1.0 + kTolerance));
  }
  return named_hz_;
}

int DisplayLock::RefreshesPerFrame() const {
  const double show = ShowHz();
  const double display = RefreshHz();
  if (show <= 0.0 || display <= 0.0) return 1;
  return std::max(1, static_cast<int>(std::lround(display / show)));
}

bool DisplayLock::Locked() const {
  if (!vsync_ || presents_do_not_wait_ || named_hz_ <= 0.0) return false;
  const double show = ShowHz();
  const double display = RefreshHz();
  if (show <= 0.0 || display <= 0.0) return false;
  const double off = display / (RefreshesPerFrame() * show) - 1.0;
  return std::abs(off) <= kTolerance;
}

double DisplayLock::SoundRatio() const {
  if (!Locked()) return 1.0;
  return RefreshesPerFrame() * ShowHz() / RefreshHz();
}

std::string DisplayLock::Describe() const {
  char line[160];
  if (!vsync_) return "by time: the renderer does not wait for the display";
  if (named_hz_ <= 0.0) return "by time: the display's rate is not known";
  if (presents_do_not_wait_) return "by time: the presents do not wait for the display";
  const int k = RefreshesPerFrame();
  if (Locked()) {
    std::snprintf(line, sizeof line,
                  "locked: %.3f Hz display (%zu presents measured), %.3f Hz show, %d refresh%s a frame, sound x%.5f",
                  RefreshHz(), estimate_.Count(), ShowHz(), k, k == 1 ? "" : "es", SoundRatio());
  } else {
    std::snprintf(line, sizeof line, "by time: %.3f Hz display, %.3f Hz show, more than 1 %% off %d times the show",
                  RefreshHz(), ShowHz(), k);
  }
  return line;
}

bool SupersededBeforeRefresh(double now, double last_return, double refresh, double next_due) {
  if (refresh <= 0.0) return next_due <= now;
  const double next_refresh = last_return + (std::floor(std::max(0.0, now - last_return) / refresh) + 1.0) * refresh;
  // A present returns a little after its refresh: the next one may come a
  // little before this reckoning of it. A picture due that close to it is
  // shown, a refresh late at worst, rather than left out.
  return next_due <= next_refresh - 0.25 * refresh;
}

namespace {

// Uniform numbers in [0, 1) from a seed, the same on every machine.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 4294967296.0;
  }

 private:
  std::uint32_t state_;
};

// One frame's sound in the simulated queue: its output samples, and the
// virtual time they cover.
struct Chunk {
  double samples;
  double virtual_start;
  double virtual_length;
};

}  // namespace

PaceFigures SimulatePace(const SimulatedDisplay& display) {
  constexpr double kRate = 44100.0;
  constexpr double kTarget = 0.08 * kRate;  // the window's queue depth
  constexpr double kDraw = 0.0005;          // the drawing before a present
  constexpr double kSettle = 5.0;           // seconds before the figures count
  const double refresh = 1.0 / display.refresh_hz;
  const bool waits = display.vsync && display.presents_wait;
  const auto period = static_cast<machine::Picos>(std::llround(static_cast<double>(machine::kPicosPerSecond) /
                                                               display.show_hz));
  const double frame_seconds = static_cast<double>(period) / static_cast<double>(machine::kPicosPerSecond);
  Random random(display.seed);
  auto jitter = [&] { return display.jitter_ms / 1000.0 * random.Next(); };

  DisplayLock lock;
  lock.SetDisplay(display.vsync, display.named_hz);
  WallPacer pacer;
  RateControl rate(kTarget);
  const auto epoch = WallClock::time_point{} + std::chrono::seconds(1000);
  auto at = [&](double seconds) {
    return epoch + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(seconds));
  };
  auto seconds_of = [&](WallClock::time_point t) { return std::chrono::duration<double>(t - epoch).count(); };

  // The device plays from the start, the queue filled to its depth with
  // sound from before the first frame.
  std::deque<Chunk> queue{{kTarget, -kTarget / kRate, kTarget / kRate}};
  double queued = kTarget;
  double played_until = 0.0;  // wall time up to which the device has played
  double heard = -kTarget / kRate;  // the virtual time being heard
  auto play_until = [&](double wall) {
    if (wall <= played_until) return;
    double samples = (wall - played_until) * kRate * (1.0 + display.device_drift);
    played_until = wall;
    while (samples > 0.0 && !queue.empty()) {
      Chunk& front = queue.front();
      const double take = std::min(samples, front.samples);
      const double per_sample = front.virtual_length / front.samples;
      front.virtual_start += take * per_sample;
      front.virtual_length -= take * per_sample;
      front.samples -= take;
      samples -= take;
      queued -= take;
      heard = front.virtual_start;
      if (front.samples <= 1e-9) queue.pop_front();
    }
  };

  PaceFigures figures;
  const auto frames = static_cast<std::uint64_t>(display.seconds * display.show_hz);
  std::vector<std::int64_t> flips;  // the refresh each frame was first shown at; -1 for none
  flips.reserve(frames);
  double now = 0.0;
  std::int64_t last_flip = 0;
  bool was_locked = false;
  double ratio_sum = 0.0;
  bool first_figures = true;
  for (std::uint64_t i = 0; i < frames; ++i) {
    const auto t = static_cast<machine::Picos>(i) * period;
    lock.FramePeriod(period);
    const bool locked = lock.Locked();
    if (was_locked && !locked) pacer.Restart();
    was_locked = locked;

    // The frame's sound, resampled to the display's rate when locked.
    play_until(now);
    const double ratio = rate.Ratio(queued) * lock.SoundRatio();
    ratio_sum += ratio;
    const double in = frame_seconds * kRate;
    queue.push_back({in * ratio, static_cast<double>(i) * frame_seconds, frame_seconds});
    queued += in * ratio;

    // The picture: at once when the display sets the pace, else at its time.
    double call = now;
    if (!locked) {
      const auto due = pacer.Due(t, at(now));
      if (due) call = std::max(now, seconds_of(*due));
      // Superseded by the next frame before it could be shown: left out,
      // as the window leaves out a picture whose successor is due.
      const double next_due = seconds_of(pacer.WallTime(t + period));
      if (waits && SupersededBeforeRefresh(call, now, refresh, next_due)) {
        flips.push_back(-1);
        now = call;
        continue;
      }
      call += jitter();
    }
    call += kDraw + (locked ? jitter() : 0.0);
    // Locked at k refreshes a frame, the frame is presented k times, each
    // present waiting for a refresh of its own.
    const int presents = locked ? lock.RefreshesPerFrame() : 1;
    std::int64_t flip = 0;
    for (int p = 0; p < presents; ++p) {
      std::int64_t at_refresh = static_cast<std::int64_t>(std::ceil(call / refresh));
      double returned = call + 0.0002;
      if (waits) {
        at_refresh = std::max(at_refresh, last_flip + 1);
        returned = static_cast<double>(at_refresh) * refresh + jitter();
      }
      if (p == 0) flip = at_refresh;
      last_flip = at_refresh;
      now = lock.Presented(call, returned);
      call = now + 0.0001;
    }
    flips.push_back(flip);

    const double shown_at = static_cast<double>(flip) * refresh;
    if (shown_at > kSettle) {
      play_until(shown_at);
      const double av = (static_cast<double>(i) * frame_seconds - heard) * 1000.0;
      const double depth = queued / kRate * 1000.0;
      if (first_figures) {
        figures.av_min_ms = figures.av_max_ms = av;
        figures.queue_min_ms = figures.queue_max_ms = depth;
        first_figures = false;
      }
      figures.av_min_ms = std::min(figures.av_min_ms, av);
      figures.av_max_ms = std::max(figures.av_max_ms, av);
      figures.queue_min_ms = std::min(figures.queue_min_ms, depth);
      figures.queue_max_ms = std::max(figures.queue_max_ms, depth);
    }
  }

  figures.locked = lock.Locked();
  figures.refreshes_per_frame = lock.Locked() ? lock.RefreshesPerFrame() : 1;
  figures.refresh_hz = lock.RefreshHz();
  figures.frames = frames;
  figures.sound_ratio = frames > 0 ? ratio_sum / static_cast<double>(frames) : 0.0;
  // Each frame stays until the next one shown: its refreshes. A frame of a
  // display that does not wait, replaced within the refresh it came in,
  // was never seen.
  std::uint64_t repeats = 0;
  std::uint64_t drops = 0;
  std::optional<std::size_t> previous;
  for (std::size_t i = 0; i < flips.size(); ++i) {
    if (flips[i] < 0) {
      ++drops;
      continue;
    }
    if (previous) {
      const std::int64_t held = flips[i] - flips[*previous];
      if (held <= 0) {
        ++drops;
      } else if (held == figures.refreshes_per_frame) {
        ++figures.exact;
      } else if (held > figures.refreshes_per_frame) {
        repeats += static_cast<std::uint64_t>(held - figures.refreshes_per_frame);
      }
    }
    previous = i;
  }
  const double minutes = display.seconds / 60.0;
  figures.repeats_per_minute = static_cast<double>(repeats) / minutes;
  figures.drops_per_minute = static_cast<double>(drops) / minutes;
  return figures;
}

}  // namespace brenthaly::host
