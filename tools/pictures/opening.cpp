// The opening scene: a dusk sky with a ringed planet over a mountain lake,
// 480 rows tall, cut into two pictures that the view scrolls through.
#include <cmath>
#include <vector>

#include "scenes.h"

namespace pictures {
namespace {

// Colours of the shared opening palette (only entries 0..40 are ever loaded).
constexpr int kSky = 1;        // 1..16, zenith to horizon
constexpr int kSkyLast = 16;
constexpr int kPlanet = 17;    // 17..24, shadow to light
constexpr int kLine = 25;      // the growing lines; not in the pictures
constexpr int kFarRidge = 26;  // 26..28 far range, lit edge first
constexpr int kNearRidge = 29; // 29..31 near range
constexpr int kShore = 32;     // 32..36 forest and shore
constexpr int kStar = 37;      // 37..40, faint to bright
constexpr int kHorizon = 330;  // scene row of the lake's far shore (page 1 row 90)

// A mountain ridge by midpoint displacement: heights (rows) for x = 0..319
// around `base`, jagged by `amp`, each halving of the step keeping
// `roughness` of the displacement.
std::vector<double> Profile(std::uint32_t seed, double base, double amp, double roughness) {
  Random rnd(seed);
  constexpr int kSpan = 512;
  std::vector<double> h(kSpan + 1, base);
  h[0] = base + amp * (rnd.Unit() - 0.5);
  h[kSpan] = base + amp * (rnd.Unit() - 0.5);
  double scale = amp;
  for (int step = kSpan; step > 1; step /= 2) {
    for (int x = 0; x + step <= kSpan; x += step) {
      h[static_cast<std::size_t>(x + step / 2)] =
          (h[static_cast<std::size_t>(x)] + h[static_cast<std::size_t>(x + step)]) / 2 + scale * (rnd.Unit() - 0.5) * 2;
    }
    scale *= roughness;
  }
  h.resize(321);
  return h;
}

Picture LakeScene() {
  Picture pic(480);
  // Sky: most of it dark, the glow rising from the horizon.
  for (int y = 0; y < kHorizon; ++y) {
    const double t = static_cast<double>(y) / kHorizon;
    for (int x = 0; x < 320; ++x) {
      const double dx = (x - 130) / 110.0;
      const double glow = 2.2 * t * t * t / (1.0 + dx * dx);
      const double s = 1.0 + 14.0 * Pow(t, 1.7) + glow - 1.0 * t * t;
      pic.Put(x, y, Clamp(static_cast<int>(s + RowDither(y) - 0.5), kSky, kSkyLast));
    }
  }
  // Stars, fewer towards the glow.
  Random rnd(0xb4e9u);
  for (int i = 0; i < 900; ++i) {
    const int x = rnd.Below(320);
    const int y = rnd.Below(300);
    if (rnd.Below(300) < y) continue;
    const int b = rnd.Below(100);
    const int c = b < 55 ? kStar : (b < 85 ? kStar + 1 : (b < 97 ? kStar + 2 : kStar + 3));
    pic.Put(x, y, c);
    if (c == kStar + 3) {  // a few bright ones get a small cross
      pic.Put(x - 1, y, kStar + 1);
      pic.Put(x + 1, y, kStar + 1);
      pic.Put(x, y - 1, kStar + 1);
      pic.Put(x, y + 1, kStar + 1);
    }
  }
  // The ringed planet, lit from the glow below and to the right.
  const double cx = 176, cy = 104, r = 54;
  const double lx = 0.42, ly = 0.50, lz = 0.76;
  const double tilt = -0.30, cs = Cosine(tilt), sn = Sine(tilt);
  const double aspect = 0.26;
  const auto ring_at = [&](double rho) -> int {
    if (rho < 1.32 || rho > 2.05) return -1;
    if (rho > 1.62 && rho < 1.69) return -1;  // the dark gap
    const double band = 0.6 + 0.4 * Sine(rho * 38.0) * Sine(rho * 11.0);
    const double edge = rho < 1.62 ? 1.0 : 0.8;
    return kPlanet + 2 + Clamp(static_cast<int>(band * edge * 5.2), 0, 5);
  };
  for (int y = static_cast<int>(cy - 2.2 * r); y <= static_cast<int>(cy + 2.2 * r); ++y) {
    for (int x = static_cast<int>(cx - 2.2 * r); x <= static_cast<int>(cx + 2.2 * r); ++x) {
      const double dx = (x + 0.5 - cx) / r, dy = (y + 0.5 - cy) / r;
      const double u = dx * cs + dy * sn, v = -dx * sn + dy * cs;
      const double rho = std::sqrt(u * u + (v / aspect) * (v / aspect));
      const int ring = ring_at(rho);
      const double d2 = dx * dx + dy * dy;
      if (d2 < 1.0) {
        if (ring >= 0 && v > 0) {  // the near side of the ring passes in front
          pic.Put(x, y, ring);
          continue;
        }
        const double dz = std::sqrt(1.0 - d2);
        double light = dx * lx + dy * ly + dz * lz;
        // The ring's shadow falls across the planet just above it.
        if (v < 0 && v > -0.16 && ring < 0 && std::abs(u) < 0.95) light *= 0.35;
        // Bands across the latitudes, slightly wavy.
        const double lat = v;
        const double bands = 0.82 + 0.18 * Sine(lat * 17.0 + 0.8 * Sine(u * 3.0 + lat * 9.0));
        const double shade = Clampd(light, 0.0, 1.0) * bands * (0.65 + 0.35 * dz);
        const double level = 0.35 + shade * 7.4;
        pic.Put(x, y, kPlanet + Clamp(static_cast<int>(level + Bayer4(x, y) - 0.5), 0, 7));
      } else if (ring >= 0) {
        // Behind the planet's edge the far ring is lit less.
        const int c = v < 0 ? ring - 1 : ring;
        pic.Put(x, y, c);
      }
    }
  }
  // Mountains: a far range with a lit rim against the glow, a lone peak
  // that reaches into the upper picture, then the near range.
  std::vector<double> far = Profile(0x51u, 0, 26, 0.6);
  std::vector<double> near = Profile(0x77u, 0, 14, 0.55);
  for (int x = 0; x <= 320; ++x) {
    // A valley where the glow shows through at the horizon.
    const double g1 = Exp(-((x - 132) / 48.0) * ((x - 132) / 48.0));
    const double g2 = Exp(-((x - 138) / 70.0) * ((x - 138) / 70.0));
    far[static_cast<std::size_t>(x)] += 322 - 54 * (1 - g1) + 4 * Sine(x * 0.07);
    near[static_cast<std::size_t>(x)] += 328 - 26 * (1 - g2);
  }
  const std::vector<double> crag = Profile(0x1234u, 0, 22, 0.58);
  for (int x = 0; x < 320; ++x) {
    const double tent = 206 + std::abs(x - 248) * (x < 248 ? 1.25 : 1.6) + crag[static_cast<std::size_t>(x)];
    const double top = std::min(far[static_cast<std::size_t>(x)], tent);
    const double prev = x > 0 ? std::min(far[static_cast<std::size_t>(x - 1)], 206 + std::abs(x - 249) * ((x - 1) < 248 ? 1.25 : 1.6) + crag[static_cast<std::size_t>(x - 1)]) : top;
    const bool facing = x < 132 ? top > prev : top < prev;  // slopes turned to the glow
    for (int y = static_cast<int>(top); y < kHorizon; ++y) {
      const double depth = y - top;
      int c = kFarRidge + 1;
      if (depth < 1.5 || (facing && depth < 4)) c = kFarRidge;
      if (depth > 26 + 6 * Sine(x * 0.09)) c = kFarRidge + 2;
      pic.Put(x, y, c);
    }
    const double n = near[static_cast<std::size_t>(x)];
    for (int y = static_cast<int>(n); y < kHorizon; ++y) {
      pic.Put(x, y, y - n < 1.5 ? kNearRidge : (y - n < 8 ? kNearRidge + 1 : kNearRidge + 2));
    }
  }
  // The lake mirrors the sky and the mountains, broken into ripples.
  for (int y = kHorizon; y < 480; ++y) {
    const int d = y - kHorizon;
    const int src = kHorizon - 1 - static_cast<int>(d * 1.15);
    const int shift = Round(2.0 * Sine(y * 1.7) + 1.2 * Sine(y * 0.37));
    const bool dark_row = (d % 5) == 2 || (d > 40 && (d % 3) == 0);
    for (int x = 0; x < 320; ++x) {
      int c = src >= 0 ? pic.Get(Clamp(x + shift, 0, 319), src) : kSky;
      if (c >= kStar) c = kSky + 1;
      if (c >= kPlanet && c < kLine) c = kSky + 2;
      if (c >= kSky && c <= kSkyLast) {
        if (dark_row) c = std::max(kSky, c - 3);
      } else if (c >= kFarRidge && c < kShore) {
        c = dark_row ? kNearRidge + 2 : std::min(kNearRidge + 2, c + 2);
      }
      pic.Put(x, y, c);
    }
  }
  // Glints of the glow on the water near the far shore.
  for (int i = 0; i < 26; ++i) {
    const int y = kHorizon + 2 + rnd.Below(30);
    const int x = 60 + rnd.Below(110) + rnd.Below(60) - 30;
    const int len = 3 + rnd.Below(14) - (y - kHorizon) / 4;
    pic.HLine(x, x + len, y, y < kHorizon + 16 ? kSkyLast : kSkyLast - 2);
  }
  // The near shore and its pines.
  for (int x = 0; x < 320; ++x) {
    const double shore = 452 + 5 * Sine(x * 0.05) + 3 * Sine(x * 0.13 + 1.0);
    for (int y = static_cast<int>(shore); y < 480; ++y) pic.Put(x, y, y - shore < 1 ? kShore + 2 : kShore);
  }
  const auto pine = [&](int px, int base, int height) {
    for (int y = base - height; y <= base; ++y) {
      const double t = static_cast<double>(y - (base - height)) / height;
      // Tiers: the half-width grows within a tier and starts again narrower.
      const double tier = t * 5.0 - std::floor(t * 5.0);
      const int half = static_cast<int>(1 + t * height * 0.22 * (0.55 + 0.45 * tier));
      for (int x = px - half; x <= px + half; ++x) pic.Put(x, y, x >= px + half - 1 && t > 0.1 ? kShore + 1 : kShore);
    }
    pic.FillRect(px - 1, base, px + 1, base + 6, kShore);
  };
  const int left[][2] = {{8, 96}, {24, 78}, {40, 104}, {58, 70}, {72, 58}, {86, 44}};
  const int right[][2] = {{312, 110}, {296, 88}, {281, 74}, {268, 56}, {256, 40}};
  for (const auto& t : left) pine(t[0], 462, t[1]);
  for (const auto& t : right) pine(t[0], 462, t[1]);
  return pic;
}

const Picture& CachedScene() {
  static const Picture scene = LakeScene();
  return scene;
}

Picture Half(int first_row) {
  Picture pic(240);
  const Picture& scene = CachedScene();
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) pic.Put(x, y, scene.Get(x, first_row + y));
  return pic;
}

}  // namespace

Palette OpeningPalette() {
  Palette p;
  p.Set(0, {0, 0, 0});
  // Dusk: deep blue overhead, violet, rose and a warm glow at the horizon.
  const Rgb stops[] = {{1, 1, 7}, {3, 3, 14}, {8, 5, 22}, {17, 8, 28}, {31, 12, 30}, {46, 20, 28}, {57, 33, 26}, {62, 46, 30}};
  p.Gradient(kSky, 16, stops);
  // Planet: cool shadow to a warm amber light.
  const Rgb planet[] = {{5, 4, 12}, {10, 7, 17}, {18, 11, 20}, {28, 17, 22}, {38, 25, 24}, {47, 34, 28}, {55, 44, 34}, {61, 55, 44}};
  for (int i = 0; i < 8; ++i) p.Set(kPlanet + i, planet[i]);
  p.Set(kLine, {16, 63, 63});
  p.Set(kFarRidge, {30, 14, 30});
  p.Set(kFarRidge + 1, {16, 8, 22});
  p.Set(kFarRidge + 2, {11, 6, 17});
  p.Set(kNearRidge, {9, 5, 14});
  p.Set(kNearRidge + 1, {6, 3, 10});
  p.Set(kNearRidge + 2, {4, 2, 7});
  p.Set(kShore, {1, 2, 3});
  p.Set(kShore + 1, {4, 5, 9});
  p.Set(kShore + 2, {9, 6, 12});
  p.Set(kShore + 3, {2, 4, 5});
  p.Set(kShore + 4, {3, 6, 7});
  p.Set(kStar, {18, 18, 30});
  p.Set(kStar + 1, {30, 30, 42});
  p.Set(kStar + 2, {44, 44, 54});
  p.Set(kStar + 3, {58, 58, 63});
  return p;
}

Picture OpeningSky(const Palette&) { return Half(0); }
Picture OpeningLake(const Palette&) { return Half(240); }

}  // namespace pictures
