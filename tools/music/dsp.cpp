/*
 * Builds waveforms, envelopes, filters and 8-bit conversion out of short series and simple
 * recurrences. Sine and Exp do the numeric work, and Rise is a slice of Sine. Noise carries its
 * state from call to call, so the order of calls decides the samples; the other functions here
 * keep nothing between calls.
 */
#include "dsp.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace music {

double Sine(double cycles) {
  double f = cycles - std::floor(cycles);  // [0, 1)
  if (f >= 0.5) f -= 1.0;                   // [-0.5, 0.5)
  if (f > 0.25) f = 0.5 - f;                // fold onto [-0.25, 0.25]
  if (f < -0.25) f = -0.5 - f;
  const double x = 2.0 * kPi * f;
  const double x2 = x * x;
  // Taylor series to x^13: error below 1e-9 on [-pi/2, pi/2].
  double term = x;
  double sum = x;
  for (int n = 1; n <= 6; ++n) {
    // Each step multiplies in two more factors of the factorial: n = 1 divides by 2 * 3, n = 6 by
    // 12 * 13, which ends at x^13 / 13!.
    term = -term * x2 / static_cast<double>((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

double Exp(double x) {
  if (x < -50.0) return 0.0;  // below 2e-22: nothing a sample can hold
  if (x > 50.0) throw std::invalid_argument("Exp: argument above 50");
  // e^x = (e^(x/1024))^1024, the small power by its series.
  const double y = x / 1024.0;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 8; ++n) {
    term = term * y / static_cast<double>(n);
    sum += term;
  }
  // Ten squarings raise the sum to the power 2^10 = 1024, undoing the division above; the two
  // counts must change together.
  for (int i = 0; i < 10; ++i) sum *= sum;
  return sum;
}

double Rise(double x) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  return 0.5 - 0.5 * Sine(0.25 + 0.5 * x);
}

double Saturate(double x) {
  // Rational tanh approximation, clamped where it would turn back.
  if (x > 3.0) return 1.0 - 1e-9;
  if (x < -3.0) return -1.0 + 1e-9;
  const double x2 = x * x;
  // At x = 3 this gives 3 * 36 / 108 = 1, so the curve meets the clamps there.
  return x * (27.0 + x2) / (27.0 + 9.0 * x2);
}

double Noise::Next() {
  // Zero would map to itself forever, which is why the constructor replaces a zero seed.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return static_cast<double>(state_) / 2147483648.0 - 1.0;
}

double OnePoleCoefficient(double hz, double sample_rate) {
  const double w = 2.0 * kPi * hz / sample_rate;
  return w / (w + 1.0);
}

std::vector<std::int8_t> Quantize(const std::vector<double>& signal, double peak) {
  double largest = 0.0;
  for (double v : signal) largest = std::max(largest, v < 0.0 ? -v : v);
  if (largest == 0.0) throw std::invalid_argument("Quantize: silent signal");
  const double scale = peak * 127.0 / largest;
  std::vector<std::int8_t> out;
  out.reserve(signal.size());
  for (double v : signal) {
    const double s = v * scale;
    // floor alone would round -2.5 to -2; working on the magnitude gives -3, the mirror of 2.5.
    const double r = s < 0.0 ? -std::floor(-s + 0.5) : std::floor(s + 0.5);
    out.push_back(static_cast<std::int8_t>(std::clamp(r, -127.0, 127.0)));
  }
  return out;
}

void FadeOut(std::vector<double>& signal, std::size_t count) {
  count = std::min(count, signal.size());
  const std::size_t start = signal.size() - count;
  for (std::size_t i = 0; i < count; ++i) {
    // With count = 4 the gains are 0.75, 0.5, 0.25 and 0.
    const double gain = static_cast<double>(count - 1 - i) / static_cast<double>(count);
    signal[start + i] *= gain;
  }
}

}  // namespace music
