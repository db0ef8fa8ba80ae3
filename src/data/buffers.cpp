#include "data/buffers.h"

namespace brenthaly {

void FillScaleTable() {
  // The running sum grows by a/20 per column. It is kept in twentieths, so it
  // is exact and every half rounds up, as the nearest-whole rounding with
  // halves away from zero gives for these positive values.
  for (std::size_t a = 1; a <= 80; ++a) {
    std::uint32_t twentieths = 0;
    for (std::size_t b = 1; b <= 80; ++b) {
      twentieths += static_cast<std::uint32_t>(a);
      Buffers().ScaleTable(a, b) = static_cast<std::uint8_t>((twentieths + 10) / 20);
    }
  }
}

}  // namespace brenthaly
