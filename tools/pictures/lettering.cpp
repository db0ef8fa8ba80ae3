#include "font.h"
#include "scenes.h"

namespace pictures {

Picture LogoMask() {
  Picture pic(240);
  Letter("quorvaxe", 20, 70, 5, 7, [&](int x, int y) { pic.Put(x, y, 1); });
  return pic;
}

Picture EndTextOne() {
  Picture pic(240, 3);
  pic.FillRect(0, 90, 319, 130, 2);
  Letter("thanks for watching", 10, 100, 2, 2, [&](int x, int y) { pic.Put(x, y, 1); });
  return pic;
}

Picture EndTextTwo() {
  Picture pic(240, 3);
  pic.FillRect(0, 90, 319, 150, 2);
  Letter("quorvaxe", 60, 100, 3, 3, [&](int x, int y) { pic.Put(x, y, 1); });
  return pic;
}

Palette DefaultVgaPalette() {
  Palette p;
  static constexpr Rgb kEga[16] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                   {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                   {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                   {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  for (int i = 0; i < 16; ++i) p.Set(i, kEga[i]);
  static constexpr int kGrey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) p.Set(16 + i, {kGrey[i], kGrey[i], kGrey[i]});
  // Three brightnesses, three saturations, 24 hues each.
  static constexpr int kLevels[3][3][5] = {
      {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}},
      {{0, 7, 14, 21, 28}, {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28}},
      {{0, 4, 8, 12, 16}, {8, 10, 12, 14, 16}, {11, 12, 13, 15, 16}}};
  int index = 32;
  for (const auto& bright : kLevels) {
    for (const auto& lv : bright) {
      // Hue wheel: blue, magenta, red, yellow, green, cyan and back.
      for (int h = 0; h < 24; ++h) {
        const int seg = h / 4;
        const int k = h % 4;
        int r = 0, g = 0, b = 0;
        switch (seg) {
          case 0: r = lv[k]; g = lv[0]; b = lv[4]; break;
          case 1: r = lv[4]; g = lv[0]; b = lv[4 - k]; break;
          case 2: r = lv[4]; g = lv[k]; b = lv[0]; break;
          case 3: r = lv[4 - k]; g = lv[4]; b = lv[0]; break;
          case 4: r = lv[0]; g = lv[4]; b = lv[k]; break;
          default: r = lv[0]; g = lv[4 - k]; b = lv[4]; break;
        }
        p.Set(index++, {r, g, b});
      }
    }
  }
  p.Set(1, {60, 60, 60});
  return p;
}

}  // namespace pictures
