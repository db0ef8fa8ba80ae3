/*
 * Colours, pixels and numbers for drawing pictures in memory. Palette writes pass through Set,
 * which clamps them, and the shape methods end in Put, which clips them, so callers may draw
 * partly off the canvas. The maths builds up in layers: Cosine on Sine, Pow on Exp and Log, and
 * Fractal on Noise and Lattice. Random carries state from call to call, so the order of draws
 * matters; the noise depends only on its arguments.
 */
#include "art.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pictures {

// Channels are clamped to 0..63 but the index is not checked, so callers must keep it within
// 0..255.
void Palette::Set(int index, Rgb c) {
  const auto clamp6 = [](int v) { return static_cast<std::uint8_t>(Clamp(v, 0, 63)); };
  bytes[static_cast<std::size_t>(index) * 3] = clamp6(c.r);
  bytes[static_cast<std::size_t>(index) * 3 + 1] = clamp6(c.g);
  bytes[static_cast<std::size_t>(index) * 3 + 2] = clamp6(c.b);
}

Rgb Palette::Get(int index) const {
  const auto i = static_cast<std::size_t>(index) * 3;
  return {bytes[i], bytes[i + 1], bytes[i + 2]};
}

void Palette::Gradient(int first, int count, std::span<const Rgb> stops) {
  const int last_stop = static_cast<int>(stops.size()) - 1;
  for (int i = 0; i < count; ++i) {
    // Needs at least two entries and two stops. With 16 entries over 6 stops t is i / 3, so entry
    // 4 lies a third of the way from stop 1 to stop 2.
    const double t = i * static_cast<double>(last_stop) / static_cast<double>(count - 1);
    // The last entry has t equal to last_stop; capping k keeps k + 1 inside the stops and makes f
    // 1.
    const int k = std::min(last_stop - 1, static_cast<int>(t));
    const double f = t - k;
    const Rgb a = stops[static_cast<std::size_t>(k)];
    const Rgb b = stops[static_cast<std::size_t>(k) + 1];
    Set(first + i, {Round(a.r + (b.r - a.r) * f), Round(a.g + (b.g - a.g) * f), Round(a.b + (b.b - a.b) * f)});
  }
}

void Palette::Ramp(int from, int to, Rgb a, Rgb b) {
  const int span = to - from;
  for (int i = from; i <= to; ++i) {
    if (span == 0) {
      Set(i, a);
      continue;
    }
    const int k = i - from;
    // Adding span before dividing by twice the span rounds to nearest in integers: 63 to 50 over a
    // span of 3 gives 355 / 6 = 59 at k = 1.
    const auto mix = [&](int p, int q) { return (p * (span - k) * 2 + q * k * 2 + span) / (2 * span); };
    Set(i, {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)});
  }
}

Picture::Picture(int h, std::uint8_t fill)
    : height(h), pixels(static_cast<std::size_t>(320 * h), fill) {}

std::uint8_t Picture::Get(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  return pixels[static_cast<std::size_t>(y * width + x)];
}

void Picture::Put(int x, int y, int colour) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  pixels[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(colour);
}

void Picture::FillRect(int x0, int y0, int x1, int y1, int colour) {
  for (int y = y0; y <= y1; ++y) HLine(x0, x1, y, colour);
}

void Picture::HLine(int x0, int x1, int y, int colour) {
  for (int x = x0; x <= x1; ++x) Put(x, y, colour);
}

// Bresenham's algorithm, with dy held negative so one error term serves both axes. Both end points
// are drawn.
void Picture::Line(int x0, int y0, int x1, int y1, int colour) {
  const int dx = std::abs(x1 - x0);
  const int dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    Put(x0, y0, colour);
    if (x0 == x1 && y0 == y1) break;
    // Taken once, so both tests see the same error and a diagonal step can move x and y together.
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void Picture::Disc(int cx, int cy, int radius, int colour) {
  for (int y = -radius; y <= radius; ++y) {
    for (int x = -radius; x <= radius; ++x) {
      // The extra radius approximates (radius + 0.5) squared, giving rounder small discs; radius 1
      // fills a 3 x 3 block.
      if (x * x + y * y <= radius * radius + radius) Put(cx + x, cy + y, colour);
    }
  }
}

// A xorshift step: zero would map to itself for ever, which is why the constructor replaces a zero
// seed.
std::uint32_t Random::Next() {
  std::uint32_t x = state_;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  state_ = x;
  return x;
}

// For n of 1 or less the state does not advance.
int Random::Below(int n) { return n <= 1 ? 0 : static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }

// The top 24 bits over 2^24, so the result stays below 1.
double Random::Unit() { return static_cast<double>(Next() >> 8) / 16777216.0; }

double Sine(double a) {
  // Reduce to [-pi, pi], then to [-pi/2, pi/2], then a Taylor series.
  const double twopi = 2.0 * kPi;
  double k = std::floor(a / twopi + 0.5);
  double x = a - k * twopi;
  // Uses sin(pi - x) = sin(x): 3.0 folds to about 0.1416, where the series converges fast.
  if (x > kPi / 2) x = kPi - x;
  if (x < -kPi / 2) x = -kPi - x;
  const double x2 = x * x;
  double term = x;
  double sum = x;
  for (int n = 1; n <= 11; ++n) {
    term = -term * x2 / static_cast<double>((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

double Cosine(double a) { return Sine(a + kPi / 2); }

double Exp(double v) {
  // e^v = 2^k * e^r with |r| <= ln2 / 2, then a series for e^r.
  constexpr double kLn2 = 0.69314718055994530942;
  if (v < -700) return 0.0;
  const double k = std::floor(v / kLn2 + 0.5);
  const double r = v - k * kLn2;
  double term = 1.0, sum = 1.0;
  for (int n = 1; n <= 18; ++n) {
    term = term * r / n;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

double Log(double v) {
  // v = m * 2^e with m in [0.5, 1); log m = 2 atanh((m - 1) / (m + 1)).
  int e = 0;
  const double m = std::frexp(v, &e);
  // z lies in [-1/3, 0), so the odd powers shrink quickly.
  const double z = (m - 1) / (m + 1), z2 = z * z;
  double term = z, sum = 0.0;
  for (int n = 1; n <= 61; n += 2) {
    sum += term / n;
    term *= z2;
  }
  return 2 * sum + e * 0.69314718055994530942;
}

double Pow(double base, double power) { return base <= 0 ? 0.0 : Exp(power * Log(base)); }

double Atan2(double y, double x) {
  if (x == 0 && y == 0) return 0.0;
  // atan of |z| <= 1, halving the angle twice before the series.
  const auto atan1 = [](double z) {
    // Each pass replaces tan(t) with tan(t / 2), hence the factor 4 on the sum.
    for (int i = 0; i < 2; ++i) z = z / (1 + std::sqrt(1 + z * z));
    double term = z, sum = 0.0;
    const double z2 = z * z;
    for (int n = 1; n <= 31; n += 2) {
      sum += term / n;
      term *= -z2;
    }
    return 4 * sum;
  };
  double a = 0;
  if (std::abs(x) >= std::abs(y)) {
    a = atan1(y / x);
    if (x < 0) a += y >= 0 ? kPi : -kPi;
  } else {
    // Here y dominates, so dividing x by y keeps the ratio within 1 and the angle is measured from
    // the vertical axis.
    a = (y > 0 ? kPi / 2 : -kPi / 2) - atan1(x / y);
  }
  return a;
}

int Round(double v) { return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

double Clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

double Smooth(double edge0, double edge1, double v) {
  // The edges must differ; edge0 above edge1 gives a falling curve.
  const double t = Clampd((v - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

double Bayer4(int x, int y) {
  static constexpr int kMatrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  return (kMatrix[y & 3][x & 3] + 0.5) / 16.0;
}

double RowDither(int y) {
  static constexpr int kOrder[4] = {0, 2, 1, 3};
  // Rows 0..3 give 0.125, 0.625, 0.375 and 0.875.
  return (kOrder[y & 3] + 0.5) / 4.0;
}

}  // namespace pictures

namespace pictures {
namespace {

double Lattice(int x, int y, std::uint32_t seed) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8da6b343u ^ static_cast<std::uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<double>(h & 0xffffu) / 65535.0;
}

}  // namespace

double Noise(double x, double y, std::uint32_t seed) {
  // Floor rather than truncation keeps the fractions in [0, 1) for negative coordinates too.
  const double fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  double tx = x - fx, ty = y - fy;
  // Flattens the slope at lattice points, so neighbouring cells join without creases.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const double a = Lattice(ix, iy, seed), b = Lattice(ix + 1, iy, seed);
  const double c = Lattice(ix, iy + 1, seed), d = Lattice(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

double Fractal(double x, double y, std::uint32_t seed, int octaves) {
  double sum = 0, weight = 0, amp = 1;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * Noise(x, y, seed + static_cast<std::uint32_t>(i) * 101u);
    weight += amp;
    amp *= 0.5;
    x *= 2.0;
    y *= 2.0;
  }
  // Dividing by the summed weights, 1.75 for three octaves, keeps the result in [0, 1]; octaves
  // must be at least 1.
  return sum / weight;
}

}  // namespace pictures
