#include "scenes.h"

namespace pictures {

Palette OpeningPalette() {
  Palette p;
  p.Set(0, {0, 0, 2});
  p.Ramp(1, 24, {2, 2, 12}, {50, 24, 30});
  p.Set(25, {0, 63, 63});
  p.Ramp(26, 40, {4, 4, 10}, {30, 34, 44});
  return p;
}

Picture OpeningSky(const Palette&) {
  Picture pic(240);
  for (int y = 0; y < 240; ++y) {
    const double t = y / 480.0 * 23.0;
    pic.HLine(0, 319, y, 1 + static_cast<int>(t + RowDither(y)));
  }
  pic.Disc(170, 100, 40, 38);
  return pic;
}

Picture OpeningLake(const Palette&) {
  Picture pic(240);
  for (int y = 0; y < 240; ++y) {
    const double t = (y + 240) / 480.0 * 23.0;
    pic.HLine(0, 319, y, 1 + static_cast<int>(t + RowDither(y)));
  }
  pic.FillRect(0, 120, 319, 239, 28);
  return pic;
}

Scene Watcher() {
  Scene s;
  s.palette.Ramp(0, 9, {0, 0, 0}, {20, 10, 30});
  s.palette.Set(10, {50, 50, 40});
  s.palette.Ramp(11, 49, {4, 4, 8}, {30, 30, 40});
  s.palette.Set(50, {20, 4, 4});
  for (int y = 0; y < 240; ++y) s.picture.HLine(0, 319, y, 11 + y / 8);
  s.picture.Disc(160, 120, 20, 10);
  s.picture.Disc(240, 60, 4, 50);
  return s;
}

}  // namespace pictures
