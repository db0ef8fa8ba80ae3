#include "scenes.h"

namespace pictures {

std::vector<std::uint8_t> MeshPoints() {
  std::vector<std::uint8_t> out;
  out.reserve(64 * 80 * 3);
  for (int f = 1; f <= 64; ++f) {
    const double phase = 2.0 * kPi * ((f - 2 + 63) % 63) / 63.0;
    for (int p = 1; p <= 80; ++p) {
      const int r = (p - 1) / 10;  // place around the ring
      const int k = (p - 1) % 10;  // ring along the axis
      const double theta = 2.0 * kPi * r / 8.0 + phase;
      const double x = 20 + k * 14;
      const double y = 76 + 40 * Cosine(theta);
      const double z = 35 + 34 * Sine(theta);
      out.push_back(static_cast<std::uint8_t>(Clamp(Round(x), 5, 167)));
      out.push_back(static_cast<std::uint8_t>(Clamp(Round(y), 2, 150)));
      out.push_back(static_cast<std::uint8_t>(Clamp(Round(z), 0, 70)));
    }
  }
  return out;
}

}  // namespace pictures
