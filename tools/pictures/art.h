// Shared building blocks of the picture generator: palettes, 8-bit canvases,
// a fixed-seed number generator and a sine that gives the same bits on every
// compiler (only +, -, *, / and sqrt, which IEEE arithmetic rounds exactly).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pictures {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

// 256 entries of 6-bit red, green and blue.
struct Palette {
  std::array<std::uint8_t, 768> bytes{};

  void Set(int index, Rgb c);
  Rgb Get(int index) const;
  // Entries from..to (inclusive) run evenly from a to b.
  void Ramp(int from, int to, Rgb a, Rgb b);
  // `count` entries from `first` on, running through the stops at even
  // spacing, the first and last entries on the first and last stops.
  void Gradient(int first, int count, std::span<const Rgb> stops);
};

// An 8-bit picture, 320 pixels wide, row by row.
struct Picture {
  int width = 320;
  int height = 240;
  std::vector<std::uint8_t> pixels;

  explicit Picture(int h = 240, std::uint8_t fill = 0);
  std::uint8_t Get(int x, int y) const;
  void Put(int x, int y, int colour);  // ignores pixels off the picture
  void FillRect(int x0, int y0, int x1, int y1, int colour);  // inclusive
  void HLine(int x0, int x1, int y, int colour);
  void Line(int x0, int y0, int x1, int y1, int colour);
  void Disc(int cx, int cy, int radius, int colour);
};

// Small and fast; the seed fixes every picture's bytes.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed ? seed : 0x9e3779b9u) {}
  std::uint32_t Next();
  int Below(int n);  // 0 .. n-1
  double Unit();     // [0, 1)

 private:
  std::uint32_t state_;
};

inline constexpr double kPi = 3.14159265358979323846;

double Sine(double a);
double Cosine(double a);
// The rest of the maths the pictures need, our own for the same reason.
double Exp(double v);
double Log(double v);   // v > 0
double Pow(double base, double power);  // base > 0
double Atan2(double y, double x);
// Nearest whole number, halves away from zero.
int Round(double v);
int Clamp(int v, int lo, int hi);
double Clampd(double v, double lo, double hi);
double Smooth(double edge0, double edge1, double v);  // smoothstep

// Ordered-dither threshold in [0, 1) of a 4 x 4 Bayer matrix.
double Bayer4(int x, int y);
// Threshold that depends on the row only: dithering that keeps rows flat,
// so runs stay long.
double RowDither(int y);

}  // namespace pictures

namespace pictures {

// Smooth value noise in [0, 1]: a lattice of fixed-seed values with cubic
// blending; `Fractal` sums `octaves` of it, each twice as fine.
double Noise(double x, double y, std::uint32_t seed);
double Fractal(double x, double y, std::uint32_t seed, int octaves);

}  // namespace pictures
