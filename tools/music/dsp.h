// Sound building blocks for the module's instruments. Everything here uses
// only addition, subtraction, multiplication, division and floor on doubles,
// which IEEE 754 defines exactly, so the samples come out bit for bit the same
// on every compiler and C library.
#pragma once

#include <cstdint>
#include <vector>

namespace music {

inline constexpr double kPi = 3.14159265358979323846;

// sin(2 pi * cycles).
double Sine(double cycles);
// e^x for x up to 50 (0 below -50).
double Exp(double x);
// Smooth 0 -> 1 rise over [0, 1] (half a cosine); 0 before, 1 after.
double Rise(double x);
// Soft saturation, odd, |y| < 1 for all x, close to x for small x.
double Saturate(double x);

// Fixed-seed white noise (xorshift32).
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed == 0 ? 1u : seed) {}
  // Uniform in [-1, 1).
  double Next();

 private:
  std::uint32_t state_;
};

// One-pole filters; `coefficient` in (0, 1], higher passes more high end.
class LowPass {
 public:
  explicit LowPass(double coefficient) : a_(coefficient) {}
  double operator()(double x) {
    y_ += a_ * (x - y_);
    return y_;
  }

 private:
  double a_;
  double y_ = 0.0;
};

class HighPass {
 public:
  explicit HighPass(double coefficient) : low_(coefficient) {}
  double operator()(double x) { return x - low_(x); }

 private:
  LowPass low_;
};

// Filter coefficient of a one-pole low-pass with its corner at `hz`.
double OnePoleCoefficient(double hz, double sample_rate);

// Scales `signal` so that its largest magnitude is `peak` (0..1 of the 8-bit
// range) and rounds every value to the nearest step, halves away from zero.
std::vector<std::int8_t> Quantize(const std::vector<double>& signal, double peak);

// Linear fade to zero over the last `count` values, the very last one 0.
void FadeOut(std::vector<double>& signal, std::size_t count);

}  // namespace music
