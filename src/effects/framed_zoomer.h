// The framed zoomer's tables and its turned, scaled sampling lattice.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace brenthaly {

// 200 signed entries, index i from 1 to 200: 5 × sin(0.1 × i), rounded.
struct WobbleEntries {
  std::array<std::int16_t, 200> entries{};
  std::int16_t& operator[](std::size_t i) {
    assert(i >= 1 && i <= 200);
    return entries[i - 1];
  }
  bool operator==(const WobbleEntries&) const = default;
};

void BuildWobbleTable();

// A texture point, relative to pixel (110, 100) of the texture page.
struct LatticePoint {
  std::int16_t u;
  std::int16_t v;
};

// The texture point that grid cell (y, x) samples in turn step m (0 to 7)
// at blend step z (1 to 19), from ScaleTable row z.
LatticePoint ZoomerLatticePoint(int m, std::uint16_t z, std::int16_t x, std::int16_t y);

}  // namespace brenthaly
