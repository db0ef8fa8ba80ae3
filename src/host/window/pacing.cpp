#include "host/window/pacing.h"

#include <algorithm>
#include <cmath>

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

}  // namespace brenthaly::host
