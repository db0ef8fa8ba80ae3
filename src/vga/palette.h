// The retrace poll, the whole-palette fades, single DAC entries, scrolling by
// display start and page copies through the latches.
#pragma once

#include <array>
#include <cstdint>

#include "vga/graphics_state.h"

namespace brenthaly {

// The shared palette that the fades work from is the graphics state's
// SavedPalette.

struct DacColour {
  std::uint16_t red;
  std::uint16_t green;
  std::uint16_t blue;
};

void PollRetrace();
void SavePalette();
void FadeToWhite();
void FadeToBlack();
void FadeWhiteToBlack();
void SetDacEntry(std::uint16_t index, std::uint16_t red, std::uint16_t green, std::uint16_t blue);
DacColour GetDacEntry(std::uint16_t index);
void SetScrollRow(std::uint16_t row);
void ScrollByRows(std::int16_t n);
void CopyPage(std::uint16_t source, std::uint16_t destination);

// One DAC entry written directly: index, then red, green and blue.
inline void WriteDac(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// WriteDac(first + i, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]) for each
// i < count, the entries wrapping at 256, as one run on the bus.
inline void WriteDacBlock(std::uint8_t first, const std::uint8_t* rgb, std::uint32_t count);

}  // namespace brenthaly

#include "machine/pc.h"
#include "vga/registers.h"

namespace brenthaly {
inline void WriteDac(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  pc::Out(vga::port::kDacWriteIndex, index);
  pc::Out(vga::port::kDacData, red);
  pc::Out(vga::port::kDacData, green);
  pc::Out(vga::port::kDacData, blue);
}
inline void WriteDacBlock(std::uint8_t first, const std::uint8_t* rgb, std::uint32_t count) {
  pc::OutDacRun(first, rgb, count);
}
}  // namespace brenthaly
