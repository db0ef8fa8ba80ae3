#include "scenes.h"

namespace pictures {

Scene Tower(int detail) {
  Scene s;
  s.picture = Picture(480);
  s.palette.Ramp(0, 63, {0, 0, 0}, {20, 30, 63});
  s.palette.Ramp(64, 127, {10, 10, 10}, {63, 63, 63});
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 320; ++x) {
      const double t = y / 480.0 * 63.0;
      const bool dithered = y < detail;
      s.picture.Put(x, y, static_cast<int>(t + (dithered ? Bayer4(x, y) : 0.5)));
    }
  }
  s.picture.FillRect(140, 40, 180, 479, 100);
  return s;
}

}  // namespace pictures
