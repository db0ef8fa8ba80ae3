#include "text/writer.h"

namespace brenthaly {

void DrawGlyph(std::uint8_t, std::int16_t, std::int16_t, std::uint8_t) {}
void WriteTextLine(std::string_view, std::int16_t, std::int16_t) {}
void EraseTextLine(std::string_view, std::int16_t, std::int16_t) {}
void ShowTextBackground() {}

}  // namespace brenthaly
