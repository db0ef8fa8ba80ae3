#include "scenes.h"

namespace pictures {

Scene Tursas(int detail) {
  Scene s;
  s.palette.Ramp(0, 55, {0, 0, 4}, {30, 40, 63});
  s.palette.Ramp(56, 255, {10, 0, 10}, {63, 40, 20});
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const bool dithered = y < detail;
      const double t = (x + y) / 560.0 * 55.0;
      const int c = static_cast<int>(t + (dithered ? Bayer4(x, y) : 0.5));
      s.picture.Put(x, y, c);
    }
  }
  s.picture.Disc(160, 128, 50, 150);
  return s;
}

}  // namespace pictures
