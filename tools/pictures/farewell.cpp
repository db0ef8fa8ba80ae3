// The last picture: the sun goes down over the sea, a longship sails home
// and the old monster waves goodbye with one arm before the screen goes
// dark. Colours 0..40 only; rows 0..199 are the part that rises into view.
#include <cmath>

#include "font.h"
#include "scenes.h"

namespace pictures {
namespace {

constexpr int kSky = 1;         // 1..16 high purple to the glow around the sun
constexpr int kSun = 17;        // 17..20 rim to core
constexpr int kSea = 21;        // 21..28 dark to the sun's path
constexpr int kSilhouette = 29; // 29..31 black to a warm rim
constexpr int kText = 32;       // 32..35 the lettering, top to bottom
constexpr int kTextEdge = 36;
constexpr int kCloud = 37;      // 37..40 dark to lit
constexpr int kHorizon = 124;
constexpr double kSunX = 150, kSunY = 122, kSunR = 26;

}  // namespace

Scene Farewell() {
  Scene s;
  Palette& p = s.palette;
  p.Set(0, {0, 0, 0});
  const Rgb stops[] = {{6, 2, 12}, {18, 4, 20}, {36, 8, 20}, {52, 18, 14}, {62, 36, 12}, {63, 52, 24}};
  p.Gradient(kSky, 16, stops);
  p.Ramp(kSun, kSun + 3, {63, 50, 20}, {63, 63, 50});
  p.Ramp(kSea, kSea + 4, {3, 1, 8}, {24, 8, 18});
  p.Ramp(kSea + 5, kSea + 7, {48, 24, 14}, {63, 50, 26});
  p.Set(kSilhouette, {1, 0, 3});
  p.Set(kSilhouette + 1, {8, 2, 8});
  p.Set(kSilhouette + 2, {40, 16, 10});
  p.Ramp(kText, kText + 3, {63, 60, 46}, {63, 40, 20});
  p.Set(kTextEdge, {10, 2, 10});
  p.Ramp(kCloud, kCloud + 3, {14, 3, 14}, {56, 28, 20});

  Picture& pic = s.picture;
  // Sky: a glow round the sun, wide and warm, purple high up.
  for (int y = 0; y < kHorizon; ++y) {
    for (int x = 0; x < 320; ++x) {
      const double dx = (x - kSunX) / 160.0, dy = (y - kSunY) / 110.0;
      const double d = std::sqrt(dx * dx * 0.6 + dy * dy);
      const double v = 15.5 - d * 15.0;
      pic.Put(x, y, kSky + Clamp(static_cast<int>(v + RowDither(y) - 0.5), 0, 15));
    }
  }
  // Long thin clouds lit from below.
  for (int y = 30; y < 110; ++y) {
    for (int x = 0; x < 320; ++x) {
      const double n = Fractal(x / 80.0, y / 5.0, 303u, 3);
      const double band = Sine(y * 0.21 + 1.0);
      if (n * band > 0.42) {
        const double lit = (y - 30) / 80.0 + (n - 0.5);
        pic.Put(x, y, kCloud + Clamp(static_cast<int>(lit * 4 + RowDither(y) - 0.5), 0, 3));
      }
    }
  }
  // The sun, half under the sea, with bands cut across its lower half.
  for (int y = static_cast<int>(kSunY - kSunR); y < kHorizon; ++y) {
    for (int x = static_cast<int>(kSunX - kSunR); x <= kSunX + kSunR; ++x) {
      const double d = std::sqrt((x + 0.5 - kSunX) * (x + 0.5 - kSunX) + (y + 0.5 - kSunY) * (y + 0.5 - kSunY));
      if (d > kSunR) continue;
      const int from_bottom = kHorizon - y;
      if (from_bottom < 14 && from_bottom % 4 == 1) continue;
      pic.Put(x, y, kSun + Clamp(static_cast<int>((1 - d / kSunR) * 5), 0, 3));
    }
  }
  // The sea, with the sun's path broken into dashes.
  Random rnd(0xfa4eu);
  for (int y = kHorizon; y < 240; ++y) {
    const double t = (y - kHorizon) / 116.0;
    for (int x = 0; x < 320; ++x) {
      const double wave = Sine(x * (0.12 - 0.07 * t) + y * 1.1 + 2.5 * Noise(x / 25.0, y / 3.0, 5u));
      int c = kSea + 4 - static_cast<int>(t * 4.5);
      if (wave > 0.75) c += 1;
      const double path = std::abs(x - kSunX) / (10.0 + 60 * t);
      if (path < 1.0 && wave > 0.2 + path * 0.6) c = kSea + 5 + Clamp(static_cast<int>((1 - path) * 3 - t * 2), 0, 2);
      pic.Put(x, y, Clamp(c, kSea, kSea + 7));
    }
  }
  // A longship on the horizon, sail up.
  const int sx = 62, sy = kHorizon + 4;
  for (int x = -24; x <= 24; ++x) {
    const int h = Round(3 + 0.012 * x * x);
    for (int y = 0; y < h; ++y) pic.Put(sx + x, sy - y, kSilhouette);
  }
  pic.Line(sx - 25, sy - 10, sx - 22, sy - 4, kSilhouette);
  pic.Line(sx + 25, sy - 10, sx + 22, sy - 4, kSilhouette);
  pic.FillRect(sx, sy - 34, sx, sy - 3, kSilhouette);
  for (int y = 0; y < 22; ++y) {
    const int half = 10 + y / 6;
    pic.HLine(sx - half, sx + half, sy - 31 + y, (y / 3) % 2 ? kSilhouette : kSilhouette + 1);
  }
  // The monster's arm rising from the sea at the right, curled at its tip,
  // its edge lit by the sun.
  for (int i = 0; i < 240; ++i) {
    const double t = i / 239.0;
    // Up out of the water, then a curl at the tip.
    const double bend = std::max(0.0, (t - 0.55) / 0.45);
    const double ang = 3.14159 - bend * 5.5;
    const double rad = 16 * (1 - 0.6 * bend);
    const double x = 256 + 14 * t + (bend > 0 ? rad * (Cosine(ang) + 1) : 0);
    const double y = kHorizon + 40 - 100 * std::min(t, 0.55) / 0.55 - (bend > 0 ? rad * Sine(ang) : 0);
    const double r = 9 * (1 - t) + 1.5;
    for (int yy = static_cast<int>(y - r) - 1; yy <= y + r + 1; ++yy) {
      for (int xx = static_cast<int>(x - r) - 1; xx <= x + r + 1; ++xx) {
        const double d2 = (xx + 0.5 - x) * (xx + 0.5 - x) + (yy + 0.5 - y) * (yy + 0.5 - y);
        if (d2 > r * r || yy >= kHorizon + 40 + Round(2 * Sine(xx * 0.4))) continue;
        const bool rim = xx + 0.5 - x < -r * 0.72 && (yy + 0.5 - y) < r * 0.3;
        pic.Put(xx, yy, rim ? kSilhouette + 2 : kSilhouette);
      }
    }
  }
  // Ripples round the arm.
  for (int k = 0; k < 3; ++k) pic.HLine(236 - k * 8, 268 + k * 8, kHorizon + 41 + k * 3, kSea + 5);
  // "the end", with a dark edge.
  std::vector<std::uint8_t> ink(320 * 240, 0);
  const double scale = 4;
  const int tx = Round((320 - TextWidth("the end") * scale) / 2);
  Letter("the end", tx, 6, scale, scale, [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < 320 && y < 240) ink[static_cast<std::size_t>(y * 320 + x)] = 1;
  });
  for (int y = 1; y < 239; ++y)
    for (int x = 1; x < 319; ++x) {
      if (ink[static_cast<std::size_t>(y * 320 + x)]) continue;
      bool near = false;
      for (int dy = -1; dy <= 2; ++dy)
        for (int dx = -1; dx <= 2; ++dx) {
          const int ny = y - dy;
          const int nx = x - dx;
          if (ny >= 0 && ny < 240 && nx >= 0 && nx < 320) near |= ink[static_cast<std::size_t>(ny * 320 + nx)] != 0;
        }
      if (near) pic.Put(x, y, kTextEdge);
    }
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      if (ink[static_cast<std::size_t>(y * 320 + x)]) pic.Put(x, y, kText + Clamp((y - 18) / 6, 0, 3));
  (void)rnd;
  return s;
}

}  // namespace pictures
