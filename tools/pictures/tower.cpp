// The tall picture: a space elevator at dusk. Its tether climbs from a
// harbour on the sea through the clouds and the blue of the upper air to a
// station among the stars, 480 rows from the station down to the water.
#include <algorithm>
#include <cmath>

#include "scenes.h"

namespace pictures {
namespace {

constexpr int kSky = 1;       // 1..40 space to the horizon's glow
constexpr int kSkyLast = 40;
constexpr int kCloud = 41;    // 41..56 shadow to the sunlit rims
constexpr int kMetal = 57;    // 57..72 dark to bright
constexpr int kLight = 73;    // 73..80 warm lights, faint to bright
constexpr int kLand = 81;     // 81..88 far hills to the near shore
constexpr int kWater = 97;    // 97..112 the sea, dark to the glow's glints
constexpr int kStar = 113;    // 113..120 faint to bright
constexpr int kHorizon = 418;
constexpr int kTether = 160;  // the tether's column

double SkyLevel(int y) {
  // Position in the sky ramp: black space at the top, the blue and the
  // dusk glow crowded towards the horizon.
  const double t = Clampd(static_cast<double>(y) / kHorizon, 0.0, 1.0);
  return 1.0 + 39.0 * Pow(t, 2.2);
}

}  // namespace

Scene Tower(int detail) {
  Scene s;
  s.picture = Picture(480);
  Palette& p = s.palette;
  p.Set(0, {0, 0, 0});
  const Rgb stops[] = {{0, 0, 2}, {1, 2, 9}, {3, 8, 22}, {8, 20, 38}, {20, 34, 50}, {40, 40, 46}, {58, 42, 34}, {63, 52, 34}};
  p.Gradient(kSky, 40, stops);
  p.Ramp(kCloud, kCloud + 7, {10, 12, 24}, {30, 30, 40});
  p.Ramp(kCloud + 8, kCloud + 15, {40, 34, 40}, {63, 50, 38});
  p.Ramp(kMetal, kMetal + 15, {3, 3, 6}, {52, 54, 58});
  p.Ramp(kLight, kLight + 7, {30, 14, 4}, {63, 58, 36});
  p.Ramp(kLand, kLand + 7, {12, 10, 22}, {2, 2, 5});
  p.Ramp(kWater, kWater + 9, {2, 3, 9}, {22, 22, 34});
  p.Ramp(kWater + 10, kWater + 15, {40, 32, 30}, {63, 54, 36});
  p.Ramp(kStar, kStar + 7, {14, 14, 24}, {63, 63, 63});

  Picture& pic = s.picture;
  Random rnd(0x7011u);
  // The sky: row dithering, with finer dithering over the glow where the
  // ramp is steep (`detail` rows of it).
  const int fine_from = kHorizon - detail * 4;
  for (int y = 0; y < kHorizon; ++y) {
    for (int x = 0; x < 320; ++x) {
      const double glow = 3.5 * Exp(-((x - 230) / 120.0) * ((x - 230) / 120.0)) * Pow(static_cast<double>(y) / kHorizon, 8);
      const double v = SkyLevel(y) + glow;
      const double th = y >= fine_from ? Bayer4(x, y) : RowDither(y);
      pic.Put(x, y, Clamp(static_cast<int>(v + th - 0.5), kSky, kSkyLast));
    }
  }
  // Stars in the black and the deep blue.
  for (int i = 0; i < 700; ++i) {
    const int x = rnd.Below(320), y = rnd.Below(260);
    if (rnd.Below(260) < y) continue;
    const int b = rnd.Below(10);
    pic.Put(x, y, kStar + (b < 6 ? rnd.Below(3) : (b < 9 ? 3 + rnd.Below(2) : 5 + rnd.Below(3))));
  }
  // Clouds: two layers of puffy banks, lit from the glow below right.
  const auto bank = [&](int base, int height, std::uint32_t seed, double scale) {
    for (int y = base - height * 2; y < base + 8; ++y) {
      for (int x = 0; x < 320; ++x) {
        const double n = Fractal(x / (70.0 * scale), 0.37 * seed, seed, 4);
        const double top = base - height * (0.15 + 1.2 * n * n * 1.6);
        if (y < top) continue;
        if (y > base - 4 + 8 * Noise(x / 14.0, 0.5, seed + 3)) continue;
        // Dusk: the tops are grey-blue, the undersides catch the glow.
        const double fade = Clampd((y - top) / (base - top + 1.0), 0.0, 1.0);
        const double puff = Fractal(x / 16.0, y / 7.0, seed + 5, 3);
        const double lit = 0.15 + 0.85 * Pow(fade, 1.4) * (0.55 + 0.45 * (x / 320.0)) + (puff - 0.5) * 0.5;
        pic.Put(x, y, kCloud + Clamp(static_cast<int>(lit * 15 + RowDither(y) - 0.5), 0, 15));
      }
    }
  };
  bank(300, 26, 91u, 1.2);
  bank(372, 34, 93u, 1.0);
  // The far shore: low hills along the horizon, and the sea below.
  for (int x = 0; x < 320; ++x) {
    const double hill = kHorizon - 8 - 7 * Fractal(x / 30.0, 0.3, 99u, 4) * (x < 120 || x > 200 ? 1.6 : 0.6);
    for (int y = static_cast<int>(hill); y < kHorizon; ++y) pic.Put(x, y, kLand + (y - hill < 2 ? 0 : 1));
  }
  for (int y = kHorizon; y < 480; ++y) {
    const double t = static_cast<double>(y - kHorizon) / (480 - kHorizon);
    for (int x = 0; x < 320; ++x) {
      const double wave = Sine(x * (0.09 - 0.05 * t) + y * 1.3 + 3 * Noise(x / 30.0, y / 4.0, 7u));
      int c = kWater + 8 - static_cast<int>(t * 7);
      if (wave > 0.7) c += 1;
      // The glow's path on the water under the brightest part of the sky.
      const double path = Exp(-((x - 230) / (10.0 + 40 * t)) * ((x - 230) / (10.0 + 40 * t)));
      const double glint = path * (1 - 0.7 * t) * (0.6 + 0.8 * Noise(x / 6.0, y / 1.5, 12u));
      if (wave > 0.3 && glint > 0.45) c = kWater + 10 + Clamp(static_cast<int>(glint * 6 * (1 - t)), 0, 5);
      pic.Put(x, y, Clamp(c, kWater, kWater + 15));
    }
  }
  // The harbour: a platform on piles where the tether meets the sea.
  for (int y = 432; y < 452; ++y) {
    const int half = 30 + (y - 432);
    for (int x = kTether - half; x <= kTether + half; ++x) pic.Put(x, y, kLand + 6 + (y < 434 ? -3 : 0));
  }
  for (int k = -3; k <= 3; ++k) pic.FillRect(kTether + k * 14 - 1, 452, kTether + k * 14 + 1, 470, kLand + 7);
  for (int x = kTether - 48; x <= kTether + 48; x += 6) pic.Put(x, 440 + (x / 6) % 3, kLight + 5 + (x / 6) % 3);
  pic.FillRect(kTether - 10, 418, kTether + 10, 432, kMetal + 2);
  pic.FillRect(kTether - 6, 410, kTether + 6, 418, kMetal + 4);
  for (int x = kTether - 8; x <= kTether + 8; x += 4) pic.Put(x, 424, kLight + 7);
  // The lights' reflections in the water under the harbour.
  for (int y = 472; y < 480; y += 2)
    for (int x = kTether - 40; x <= kTether + 40; x += 7) pic.HLine(x, x + 2, y, kLight + 2);

  // The station: a ring round a hub at the top, sunlit from below right;
  // the far half of the ring is drawn before the tether, the near half
  // after it.
  const auto station_ring = [&](bool near_half) {
    for (int y = 10; y < 110; ++y) {
      for (int x = 60; x < 260; ++x) {
        const double dx = (x + 0.5 - kTether) / 92.0, dy = (y + 0.5 - 62) / 26.0;
        if ((dy > 0) != near_half) continue;
        const double d = std::sqrt(dx * dx + dy * dy);
        const bool ring = d > 0.82 && d < 1.0;
        const bool spoke = d < 0.82 && (std::abs(dy * 26) < 2 || std::abs(dx * 92) < 2);
        if (ring) {
          const double lit = 0.5 + 0.5 * (dx * 0.6 + dy * 0.8) + (d > 0.91 ? 0.2 : -0.1);
          int c = kMetal + Clamp(static_cast<int>(lit * 14), 1, 15);
          if (static_cast<int>(Atan2(dy, dx) * 12) % 3 == 0 && d > 0.87 && d < 0.95 && dy > -0.2) c = kLight + 4;
          pic.Put(x, y, c);
        } else if (spoke) {
          pic.Put(x, y, kMetal + 6);
        }
      }
    }
  };
  station_ring(false);
  // The tether: a bright sunlit edge on its right, a dark left edge.
  for (int y = 70; y < 410; ++y) {
    const int w = y < 120 ? 2 : (y > 380 ? 4 : 3);
    const double sky = SkyLevel(y);
    for (int k = -w; k <= w; ++k) {
      int c = kMetal + 5 + k * 2;
      if (k == w) c = kMetal + 9 + static_cast<int>(sky / 8);
      if (k == -w) c = kMetal + 1;
      pic.Put(kTether + k, y, Clamp(c, kMetal, kMetal + 15));
    }
    if (y % 24 == 0) pic.HLine(kTether - w - 1, kTether + w + 1, y, kMetal + 12);
  }
  // Climbers on the tether, their windows lit.
  const int climbers[] = {138, 228, 330};
  for (int cy : climbers) {
    for (int y = cy - 7; y <= cy + 7; ++y) {
      const int half = 7 - std::abs(y - cy) / 3;
      for (int x = kTether - half; x <= kTether + half; ++x) {
        const int c = x > kTether + half - 2 ? kMetal + 13 : (x < kTether - half + 2 ? kMetal + 3 : kMetal + 8);
        pic.Put(x, y, c);
      }
    }
    for (int x = kTether - 4; x <= kTether + 4; x += 2) pic.Put(x, cy, kLight + 6);
    pic.Put(kTether, cy - 9, kLight + 7);
    pic.Put(kTether, cy + 9, kLight + 3);
  }
  station_ring(true);
  for (int y = 46; y <= 78; ++y) {
    const int half = 15 - std::abs(y - 62) / 3;
    for (int x = kTether - half; x <= kTether + half; ++x) {
      const double lit = 0.3 + 0.7 * (x - (kTether - half)) / (2.0 * half) * 0.7 + (y - 46) / 60.0;
      pic.Put(x, y, kMetal + Clamp(static_cast<int>(lit * 12), 1, 15));
    }
  }
  for (int x = kTether - 9; x <= kTether + 9; x += 3) pic.Put(x, 60, kLight + 7);
  pic.FillRect(kTether, 20, kTether, 46, kMetal + 9);
  pic.Put(kTether, 19, kLight + 7);
  return s;
}

}  // namespace pictures
