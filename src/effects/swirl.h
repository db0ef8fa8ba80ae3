// The swirl's shift tables and the byte move it twists a page with. The
// swirling end page twists its picture with the same tables and frames.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "machine/pc.h"

namespace brenthaly {

// 120 bytes, index g from 1 to 120.
struct ShiftTable {
  std::array<std::uint8_t, 120> bytes{};
  std::uint8_t& operator[](std::size_t g) {
    assert(g >= 1 && g <= 120);
    return bytes[g - 1];
  }
  bool operator==(const ShiftTable&) const = default;
};

// Moves `count` bytes inside the video window from `source` to
// `destination`, forwards when the source address is not below the
// destination, else backwards, so that overlapping moves copy the source as
// it was. Every address is a 16-bit offset and wraps at 65,536. A byte read
// gives the pixel of the read plane; a byte written goes to every plane the
// map mask enables.
// The byte loops `Poke(destination + i, Peek(source + i))`, i up from 0 or
// down from count - 1, each as one run.
inline void MoveVideoBytes(std::uint16_t source, std::uint16_t destination, std::uint16_t count) {
  if (source >= destination) {
    pc::MoveVideo(source, destination, count);
  } else {
    pc::MoveVideoBackward(source, destination, count);
  }
}

}  // namespace brenthaly
