// The colour tables the modelled video BIOS loads on a mode set: the DAC
// contents for mode 0x13 and for the colour text modes, and the attribute
// controller's palette registers for text.
#pragma once

#include <array>
#include <cstdint>

namespace brenthaly::machine {

// One DAC entry; each component is 0 to 63.
struct Rgb6 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend constexpr bool operator==(const Rgb6&, const Rgb6&) = default;
};

// Mode 0x13: the 16 CGA colours, a 16-step grey ramp, nine rings of 24 hues
// (three brightnesses, each at high, medium and low saturation) and eight
// black entries.
const std::array<Rgb6, 256>& DefaultPalette256();

// Modes 2 and 3: the 64 colours of the EGA's 2-bit-per-primary palette in
// entries 0-63, repeated in 64-127, 128-191 and 192-255.
const std::array<Rgb6, 256>& TextModePalette();

// Attribute controller palette registers 0x00-0x0F for the colour text modes:
// each text colour's index into the 64-entry DAC table (brown is 0x14, the
// bright colours 0x38-0x3F).
const std::array<std::uint8_t, 16>& TextAttributePalette();

}  // namespace brenthaly::machine
