#include "scenes.h"

namespace pictures {

Scene Farewell() {
  Scene s;
  s.palette.Set(0, {0, 0, 0});
  s.palette.Ramp(1, 40, {2, 2, 8}, {50, 40, 30});
  for (int y = 0; y < 240; ++y) s.picture.HLine(0, 319, y, 1 + y / 6);
  return s;
}

}  // namespace pictures
