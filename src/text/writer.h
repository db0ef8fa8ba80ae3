// The bitmap font writer: glyphs that rise out of the picture by raising the
// colour numbers under them, and the text-page background.
#pragma once

#include <cstdint>
#include <string_view>

namespace brenthaly {

void DrawGlyph(std::uint8_t ch, std::int16_t x, std::int16_t y, std::uint8_t mode);
void WriteTextLine(std::string_view text, std::int16_t x, std::int16_t y);
void EraseTextLine(std::string_view text, std::int16_t x, std::int16_t y);
void ShowTextBackground();

}  // namespace brenthaly
