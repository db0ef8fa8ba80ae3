// The text pages' background: an aurora over a frozen shore, in 16 bands of
// 16 colours. A band's entries 0..3 are the picture (silhouette, sky,
// aurora, star); 4..7 are the text over each of them (one glyph raises a
// colour by 4), 8..11 brighter text where two glyphs share a column or two
// lines overlap, 12..15 white.
#include <cmath>

#include "scenes.h"

namespace pictures {
namespace {

constexpr int kShadow = 0, kAir = 1, kGlow = 2, kStar = 3;

int Colour(int band, int shade) { return Clamp(band, 0, 15) * 16 + shade; }

}  // namespace

Scene TextBackground() {
  Scene s;
  for (int band = 0; band < 16; ++band) {
    const double t = band / 15.0;
    const Rgb air = {Round(1 + 5 * t), Round(2 + 8 * t), Round(7 + 9 * t)};
    const int base = band * 16;
    s.palette.Set(base + kShadow, {air.r / 3, air.g / 3, air.b / 2});
    s.palette.Set(base + kAir, air);
    s.palette.Set(base + kGlow, {air.r + 2, air.g + 9 - band / 4, air.b + 4});
    s.palette.Set(base + kStar, {air.r + 8, air.g + 20 - band / 3, air.b + 10});
    // Text: pale ice blue at the top of the page to pale gold at the bottom.
    const Rgb text = {Round(46 + 17 * t), Round(58 - 2 * t), Round(63 - 24 * t)};
    for (int o = 4; o <= 7; ++o) s.palette.Set(base + o, text);
    for (int o = 8; o <= 11; ++o) s.palette.Set(base + o, {(text.r + 63 * 2) / 3, (text.g + 63 * 2) / 3, (text.b + 63 * 2) / 3});
    for (int o = 12; o <= 15; ++o) s.palette.Set(base + o, {63, 63, 63});
  }

  Picture& pic = s.picture;
  Random rnd(0xa0a0u);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const double band = y * 15.0 / 239.0;
      const int b = static_cast<int>(band + RowDither(y) - 0.25);
      // Two curtains of the aurora, folding slowly across the sky.
      const double fold = 24 * Sine(x * 0.021 + 0.7) + 10 * Sine(x * 0.057 + 2.0);
      const double c1 = 62 + fold - y;           // lower edge of the first curtain
      const double c2 = 108 + 0.6 * fold - y + 18 * Sine(x * 0.013);
      const double rays = 0.7 * Noise(x / 9.0, 0.0, 21u) + 0.3 * Noise(x / 3.0, 0.0, 22u);
      int shade = kAir;
      const auto curtain = [&](double d, double height) {
        if (d <= 0 || d >= height) return;
        if (d < 3.5) {
          shade = kStar;  // the bright lower hem
        } else if (d < height * 0.55 || RowDither(y) > (d - height * 0.55) / (height * 0.45)) {
          shade = kGlow;
        }
      };
      curtain(c1, 22 + 38 * rays);
      if (x > 80) curtain(c2, (12 + 24 * rays) * Clampd((x - 80) / 60.0, 0.0, 1.0));
      pic.Put(x, y, Colour(b, shade));
    }
  }
  for (int i = 0; i < 260; ++i) {
    const int x = rnd.Below(320), y = rnd.Below(190);
    if (pic.Get(x, y) % 16 == kAir) pic.Put(x, y, (pic.Get(x, y) / 16) * 16 + kStar);
  }
  // Hills and the frozen shore: silhouettes, with a glow of the aurora on
  // the ice.
  for (int x = 0; x < 320; ++x) {
    const double hill = 196 + 10 * Sine(x * 0.018 + 1.0) + 5 * Sine(x * 0.061) + 3 * Noise(x / 6.0, 1.0, 8u);
    for (int y = static_cast<int>(hill); y < 240; ++y) {
      const int b = pic.Get(x, y) / 16;
      pic.Put(x, y, Colour(b, kShadow));
    }
  }
  for (int y = 222; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const double n = Noise(x / 24.0, y / 2.0, 31u);
      if (n > 0.62 - (y - 222) * 0.004) pic.Put(x, y, Colour(pic.Get(x, y) / 16, kGlow));
    }
  }
  return s;
}

}  // namespace pictures
