// The adapter's ports and register indices, by the names the adapter itself
// uses, and the word write that sets an indexed register in one bus cycle.
#pragma once

#include <cstdint>

#include "machine/vga_registers.h"

namespace brenthaly::vga {

namespace port = machine::port;
namespace seq = machine::seq;
namespace gfx = machine::gfx;
namespace crtc = machine::crtc;
namespace attr = machine::attr;
namespace status = machine::status;

// One word write: the index in the low byte, the value in the high byte.
constexpr std::uint16_t IndexValue(std::uint8_t index, std::uint8_t value) {
  return static_cast<std::uint16_t>(index | (value << 8));
}

}  // namespace brenthaly::vga
