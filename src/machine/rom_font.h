// The character generator of the modelled VGA: the 8 x 16 font of the 80 x 25
// text modes, in the code page 437 layout. The text scan-out draws from it
// directly, as from a character ROM; no plane holds a copy. The font is this
// machine's own design.
#pragma once

#include <array>
#include <cstdint>

namespace brenthaly::machine {

// One glyph: 16 scan lines, top first; bit 7 of a line is its leftmost dot.
using RomGlyph = std::array<std::uint8_t, 16>;

// All 256 character codes. Printable ASCII, the a and o umlauts (0x84, 0x94),
// the shades and blocks (0xB0-0xB2, 0xDB-0xDF) and the single and double
// box-drawing lines (0xB3-0xDA) are drawn; every other code is blank.
const std::array<RomGlyph, 256>& RomFont8x16();

}  // namespace brenthaly::machine
