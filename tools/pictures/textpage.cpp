#include "scenes.h"

namespace pictures {

Scene TextBackground() {
  Scene s;
  for (int band = 0; band < 16; ++band) {
    const int base = band * 16;
    for (int o = 0; o < 4; ++o) {
      const int step = band * 4 + o;
      s.palette.Set(base + o, {step / 8, step / 6, 6 + step / 4});
    }
    s.palette.Ramp(base + 4, base + 7, {40, 46, 56}, {48, 54, 63});
    s.palette.Ramp(base + 8, base + 11, {56, 60, 63}, {63, 63, 63});
    s.palette.Ramp(base + 12, base + 15, {63, 63, 63}, {63, 63, 63});
  }
  for (int y = 0; y < 240; ++y) {
    const int step = Clamp(y * 64 / 240, 0, 63);
    s.picture.HLine(0, 319, y, (step / 4) * 16 + step % 4);
  }
  return s;
}

}  // namespace pictures
