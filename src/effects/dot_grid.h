// The dot-grid magnifier's ripple table.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace brenthaly {

// 241 bytes, index g from 1 to 241: 10 + 5 × sin(0.09 × g), rounded, 5 to 15.
struct RippleEntries {
  std::array<std::uint8_t, 241> entries{};
  std::uint8_t& operator[](std::size_t g) {
    assert(g >= 1 && g <= 241);
    return entries[g - 1];
  }
  bool operator==(const RippleEntries&) const = default;
};

void BuildRippleTable();

}  // namespace brenthaly
