// The third opening picture: a lighthouse on a cliff in a night storm, and
// out on the water something that watches it. Colour 10 is the lamp (held
// white while the picture appears), colour 50 the eyes (they turn red).
#include <cmath>

#include "scenes.h"

namespace pictures {
namespace {

constexpr int kSky = 1;       // 1..9 zenith to horizon
constexpr int kLamp = 10;
constexpr int kHalo = 11;     // 11..18 bright to faint
constexpr int kBeam = 20;     // 20..28: the sky colours 1..9 in the beam
constexpr int kSea = 30;      // 30..37 deep to foam
constexpr int kRock = 40;     // 40..47 dark to lit
constexpr int kEye = 50;
constexpr int kBeast = 51;    // 51..55 the head, dark to its lit rim
constexpr int kWall = 56;     // 56..61 the tower, shadow to light
constexpr int kStripe = 62;   // 62..65 red bands of the tower
constexpr int kIron = 66;     // 66..68 gallery and lantern frame
constexpr int kCloud = 72;    // 72..79 dark to moonlit edges
constexpr int kGlint = 80;    // 80..83 the lamp on the water
constexpr int kHorizon = 150;

constexpr int kLampX = 52, kLampY = 47;

}  // namespace

Scene Watcher() {
  Scene s;
  Palette& p = s.palette;
  p.Set(0, {0, 0, 0});
  p.Ramp(kSky, kSky + 8, {1, 2, 6}, {10, 15, 22});
  p.Set(kLamp, {63, 56, 34});
  p.Ramp(kHalo, kHalo + 7, {58, 50, 30}, {14, 16, 20});
  for (int i = 0; i < 9; ++i) {
    const Rgb c = p.Get(kSky + i);
    p.Set(kBeam + i, {c.r + 17 - i, c.g + 17 - i, c.b + 13 - i / 2});
  }
  p.Ramp(kSea, kSea + 5, {1, 3, 6}, {8, 14, 19});
  p.Set(kSea + 6, {20, 28, 32});
  p.Set(kSea + 7, {40, 46, 48});
  p.Ramp(kRock, kRock + 7, {2, 2, 4}, {22, 20, 24});
  p.Set(kEye, {16, 5, 4});  // dim until the show turns it pure red
  p.Ramp(kBeast, kBeast + 4, {2, 4, 6}, {12, 18, 20});
  p.Ramp(kWall, kWall + 5, {18, 18, 22}, {58, 58, 56});
  p.Ramp(kStripe, kStripe + 3, {18, 3, 4}, {48, 10, 8});
  p.Ramp(kIron, kIron + 2, {3, 3, 5}, {14, 14, 16});
  p.Ramp(kCloud, kCloud + 7, {3, 4, 9}, {26, 30, 38});
  p.Ramp(kGlint, kGlint + 3, {60, 50, 28}, {24, 22, 20});

  Picture& pic = s.picture;
  Random rnd(0x1ee7u);
  // Sky and its clouds, a ragged layer lit from beneath by the lamp.
  for (int y = 0; y < kHorizon; ++y) {
    for (int x = 0; x < 320; ++x) {
      const double t = static_cast<double>(y) / kHorizon;
      int c = kSky + Clamp(static_cast<int>(t * 8.6 + RowDither(y) - 0.3), 0, 8);
      const double n = Fractal(x / 70.0, y / 22.0, 7u, 4);
      const double band = 0.5 + 0.5 * Sine(y * 0.045 + 0.6);
      const double cloud = n * 1.35 * band - 0.48;
      if (cloud > 0) {
        const double lit = cloud * 6.0 + (1.0 - t) * 1.2 + (n - 0.5) * 2.0;
        c = kCloud + Clamp(static_cast<int>(lit + RowDither(y) - 0.5), 0, 7);
      }
      pic.Put(x, y, c);
    }
  }
  // A few stars in the gaps.
  for (int i = 0; i < 90; ++i) {
    const int x = rnd.Below(320), y = rnd.Below(100);
    const int c = pic.Get(x, y);
    if (c >= kSky && c <= kSky + 3) pic.Put(x, y, kCloud + 4 + rnd.Below(3));
  }
  // The beams: two wedges from the lamp, one sweeping right over the sea.
  const auto in_beam = [](double dx, double dy) {
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len < 1) return 0.0;
    const double a1 = Atan2(dy, dx) - (-0.07);  // to the right, slightly up
    const double w1 = 0.05 + 0.00012 * len;
    const double a2 = Atan2(dy, -dx) - (-0.12);  // the short one to the left
    const double w2 = 0.05;
    if (std::abs(a1) < w1) return 1.0 - 0.5 * std::abs(a1) / w1;
    if (std::abs(a2) < w2 && len < 70) return 0.8;
    return 0.0;
  };
  for (int y = 0; y < kHorizon; ++y) {
    for (int x = 0; x < 320; ++x) {
      const double b = in_beam(x - kLampX, y - kLampY);
      if (b <= 0) continue;
      int c = pic.Get(x, y);
      if (c >= kSky && c <= kSky + 8) {
        pic.Put(x, y, kBeam + (c - kSky));
      } else if (c >= kCloud && c <= kCloud + 7) {
        pic.Put(x, y, kCloud + Clamp(c - kCloud + (b > 0.75 ? 4 : 3), 0, 7));
      }
    }
  }
  // The halo round the lamp.
  for (int y = kLampY - 26; y <= kLampY + 26; ++y) {
    for (int x = kLampX - 26; x <= kLampX + 26; ++x) {
      const double d = std::sqrt(double((x - kLampX) * (x - kLampX) + (y - kLampY) * (y - kLampY)));
      if (d > 25) continue;
      const int c = kHalo + Clamp(static_cast<int>(d / 3.2 + RowDither(y) - 0.5), 0, 7);
      if (d < 24 || c < kHalo + 7) pic.Put(x, y, c);
    }
  }
  // The sea: dark swell with wave crests, lighter near the horizon.
  for (int y = kHorizon; y < 240; ++y) {
    const double t = static_cast<double>(y - kHorizon) / (240 - kHorizon);
    for (int x = 0; x < 320; ++x) {
      const double swell = Sine(x * (0.05 + 0.02 * t) + y * 0.9 + 2.0 * Noise(x / 40.0, y / 6.0, 3u));
      int c = kSea + 3 - static_cast<int>(t * 3.0);
      if (swell > 0.82 - 0.1 * t) c += 2;
      else if (swell > 0.55) c += 1;
      pic.Put(x, y, Clamp(c, kSea, kSea + 5));
    }
  }
  // The beam's far end shimmers on the swell near the horizon.
  for (int i = 0; i < 30; ++i) {
    const int y = kHorizon + 1 + rnd.Below(10);
    const int x = 110 + rnd.Below(90);
    pic.HLine(x, x + 1 + rnd.Below(5), y, kGlint + 1 + (y - kHorizon) / 4);
  }
  // The cliff: layered rock, its seaward faces lit by the beam's spill.
  for (int x = 0; x < 150; ++x) {
    const double top = 92 + 0.0075 * x * x + 6.0 * Fractal(x / 18.0, 0.5, 11u, 3) + (x < 20 ? (20 - x) * 0.6 : 0);
    for (int y = static_cast<int>(top); y < 240; ++y) {
      const double n = Fractal(x / 14.0, y / 9.0, 17u, 3);
      double shade = 2.6 * n + (y - top < 3 ? 2.5 : 0) - (y - top) * 0.02 + (x > 100 ? 0.8 : 0);
      if (y > 200 && x > 100) shade -= 1.0;
      pic.Put(x, y, kRock + Clamp(static_cast<int>(shade + RowDither(y) - 0.2), 0, 7));
    }
  }
  // Foam where the sea meets the cliff.
  for (int y = kHorizon + 6; y < 240; ++y) {
    const int edge = static_cast<int>(std::sqrt((y - 92.0) / 0.0075));
    for (int x = edge - 6; x < edge + 10; ++x) {
      if (pic.Get(x, y) >= kRock && Noise(x / 3.0, y / 2.0, 5u) > 0.55) continue;
      if (x >= edge && Noise(x / 4.0, y / 1.5, 9u) > 0.5) pic.Put(x, y, kSea + 6 + (Noise(x / 2.0, y, 4u) > 0.7 ? 1 : 0));
    }
  }
  // The tower, banded, lit from the left by the moonless sky's glow.
  const int base_y = 112, top_y = 62;
  for (int y = top_y; y <= base_y; ++y) {
    const double t = static_cast<double>(y - top_y) / (base_y - top_y);
    const double half = 7.0 + 4.0 * t;
    for (int x = static_cast<int>(kLampX - half); x <= static_cast<int>(kLampX + half); ++x) {
      const double u = (x + 0.5 - kLampX) / half;  // -1 .. 1 across the tower
      const double light = 0.55 + 0.45 * std::sqrt(std::max(0.0, 1 - u * u)) - 0.35 * u;
      const bool stripe = ((y - top_y) / 10) % 2 == 1;
      const int shades = stripe ? 4 : 6;
      const int base = stripe ? kStripe : kWall;
      pic.Put(x, y, base + Clamp(static_cast<int>(light * (shades - 0.2)), 0, shades - 1));
    }
  }
  // Door and a window.
  pic.FillRect(kLampX - 2, base_y - 9, kLampX + 1, base_y, kIron);
  pic.FillRect(kLampX - 1, 80, kLampX, 84, kGlint + 1);
  // Gallery, lantern room with the lamp, the roof and its tip.
  pic.FillRect(kLampX - 11, top_y - 3, kLampX + 11, top_y - 1, kIron + 1);
  pic.HLine(kLampX - 12, kLampX + 12, top_y - 4, kIron + 2);
  for (int x = kLampX - 11; x <= kLampX + 11; x += 3) pic.Put(x, top_y - 5, kIron + 1);
  pic.HLine(kLampX - 11, kLampX + 11, top_y - 6, kIron + 2);
  pic.FillRect(kLampX - 7, kLampY - 8, kLampX + 7, kLampY + 8, kLamp);
  for (int x = kLampX - 7; x <= kLampX + 7; x += 5) pic.FillRect(x, kLampY - 8, x, kLampY + 8, kIron);
  for (int y = 0; y < 9; ++y) pic.HLine(kLampX - 9 + y, kLampX + 9 - y, kLampY - 9 - y, kIron + (y < 2 ? 2 : 0));
  pic.FillRect(kLampX, kLampY - 20, kLampX, kLampY - 17, kIron + 2);

  // The watcher: a broad head just out of the water, its back lit faintly
  // by the beam above, and the two eyes with their reflections.
  const double hx = 238, hy = 194;
  const auto head_top = [&](double x) {
    // A low dome with a brow over each eye and a ridge of knobs behind.
    const double dx = (x - hx) / 62.0;
    if (std::abs(dx) >= 1.0) return 1e9;
    double top = hy - 30 * std::sqrt(1 - dx * dx);
    for (const double ex : {222.0, 254.0}) top -= 6 * Exp(-((x - ex) / 7.0) * ((x - ex) / 7.0));
    top -= 2.0 * std::max(0.0, Sine(x * 0.55)) * (x > 262 ? 1 : 0);
    return top;
  };
  for (int x = 170; x < 310; ++x) {
    const double top = head_top(x);
    if (top > 1e8) continue;
    const int water = 193 + Round(1.5 * Sine(x * 0.3));
    for (int y = static_cast<int>(top); y < water; ++y) {
      const double depth = y - top;
      int c = kBeast + (depth < 1.2 ? 4 : (depth < 3 ? 3 : (depth < 9 ? 1 : 0)));
      if (depth >= 3 && depth < 9 && x < hx - 40) c = kBeast + 2;  // the flank turned to the lamp
      pic.Put(x, y, c);
    }
  }
  // A tentacle tip curls out of the water at the right.
  for (int i = 0; i < 60; ++i) {
    const double t = i / 59.0;
    const double ang = t * 4.2;
    const double rad = 16 * (1 - t) + 3;
    const double cx = 296 + rad * Cosine(ang) - 6 * (1 - t);
    const double cy = 196 - 44 * t + rad * Sine(ang) * 0.6;
    const int w = static_cast<int>(5.5 * (1 - t) + 1.5);
    for (int yy = -w; yy <= w; ++yy)
      for (int xx = -w; xx <= w; ++xx)
        if (xx * xx + yy * yy <= w * w && cy + yy < 197) pic.Put(Round(cx) + xx, Round(cy) + yy, kBeast + (xx < 0 && yy < 0 ? 2 : 1));
  }
  const auto eye = [&](int ex, int ey) {
    pic.HLine(ex - 3, ex + 3, ey, kEye);
    pic.HLine(ex - 2, ex + 2, ey - 1, kEye);
    pic.HLine(ex - 1, ex + 2, ey + 1, kEye);
    pic.HLine(ex - 4, ex + 4, ey - 3, kBeast + 2);
    // Their light trembling on the water below.
    for (int k = 0; k < 4; ++k) pic.HLine(ex - 2 + (k % 2), ex + 1 + (k % 2) - k / 2, 198 + 3 * k, kEye);
  };
  eye(222, 176);
  eye(254, 176);
  return s;
}

}  // namespace pictures
