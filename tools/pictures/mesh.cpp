// The wire mesh: a tube of 10 rings of 8 points that writhes like a worm,
// spins about its own axis, swells in a wave that runs along it and turns
// and tilts in space. 63 frames (2..64) make one seamless loop; frame 1
// repeats frame 2. Depth z is 0..70, bigger is nearer (drawn brighter).
#include <cmath>

#include "scenes.h"

namespace pictures {

std::vector<std::uint8_t> MeshPoints() {
  std::vector<std::uint8_t> out;
  out.reserve(64 * 80 * 3);
  for (int f = 1; f <= 64; ++f) {
    const int step = f == 1 ? 0 : f - 2;  // 0..62
    const double phi = 2.0 * kPi * step / 63.0;
    const double yaw = 0.55 + 0.22 * Sine(phi);
    const double pitch = 0.22 * Sine(2 * phi + 0.6);
    for (int p = 1; p <= 80; ++p) {
      const int r = (p - 1) / 10;      // place round the ring
      const int k = (p - 1) % 10;      // ring along the tube
      const double s = -1.0 + 2.0 * k / 9.0;
      // The axis: a wave travelling along the tube.
      const double ax = 61.0 * s;
      const double ay = 17.0 * Sine(kPi * s * 1.2 - phi);
      const double az = 14.0 * Cosine(kPi * s - 2 * phi);
      // The ring: swelling where a second wave passes, spinning twice a loop.
      const double radius = 29.0 + 9.0 * Sine(2 * kPi * s * 0.75 - 3 * phi);
      const double theta = 2.0 * kPi * r / 8.0 + 2 * phi;
      const double x0 = ax, y0 = ay + radius * Cosine(theta), z0 = az + radius * Sine(theta);
      // Turn the whole tube: yaw about the vertical, then pitch.
      const double x1 = x0 * Cosine(yaw) - z0 * Sine(yaw);
      const double z1 = x0 * Sine(yaw) + z0 * Cosine(yaw);
      const double y2 = y0 * Cosine(pitch) - z1 * Sine(pitch);
      const double z2 = y0 * Sine(pitch) + z1 * Cosine(pitch);
      out.push_back(static_cast<std::uint8_t>(Clamp(Round(86 + x1), 5, 167)));
      out.push_back(static_cast<std::uint8_t>(Clamp(Round(76 + y2), 2, 150)));
      out.push_back(static_cast<std::uint8_t>(Clamp(Round(35 + z2 * 35.0 / 90.0), 0, 70)));
    }
  }
  return out;
}

}  // namespace pictures
