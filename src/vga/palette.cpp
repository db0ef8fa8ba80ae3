#include "vga/palette.h"

#include <algorithm>
#include <array>

#include "vga/modes.h"

namespace brenthaly {

namespace {
void SetDisplayStart(std::uint16_t start) {
  pc::OutW(vga::port::kCrtcIndex, vga::IndexValue(vga::crtc::kStartAddressHigh, static_cast<std::uint8_t>(start >> 8)));
  pc::OutW(vga::port::kCrtcIndex, vga::IndexValue(vga::crtc::kStartAddressLow, static_cast<std::uint8_t>(start & 0xFF)));
}
}  // namespace

void PollRetrace() { pc::WaitInputStatus(vga::status::kVerticalRetrace, vga::status::kVerticalRetrace); }

void SavePalette() {
  for (int i = 0; i < 256; ++i) {
    pc::Out(vga::port::kDacReadIndex, static_cast<std::uint8_t>(i));
    Graphics().SavedPalette[3 * i] = pc::In(vga::port::kDacData);
    Graphics().SavedPalette[3 * i + 1] = pc::In(vga::port::kDacData);
    Graphics().SavedPalette[3 * i + 2] = pc::In(vga::port::kDacData);
  }
}

void FadeToWhite() {
  pc::Operation operation("FadeToWhite");
  for (int k = 1; k <= 63; ++k) pc::RunFrame([&] {
    const auto floor = static_cast<std::uint8_t>(k);
    std::array<std::uint8_t, 768> rgb;
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::max(Graphics().SavedPalette[i], floor);
    WriteDacBlock(0, rgb.data(), 256);
    PollRetrace();
  });
}

void FadeToBlack() {
  pc::Operation operation("FadeToBlack");
  for (int k = 1; k <= 63; ++k) pc::RunFrame([&] {
    const auto ceiling = static_cast<std::uint8_t>(64 - k);
    std::array<std::uint8_t, 768> rgb;
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::min(Graphics().SavedPalette[i], ceiling);
    WriteDacBlock(0, rgb.data(), 256);
    PollRetrace();
  });
}

void FadeWhiteToBlack() {
  pc::Operation operation("FadeWhiteToBlack");
  for (int k = 1; k <= 64; ++k) pc::RunFrame([&] {
    const auto grey = static_cast<std::uint8_t>(64 - k);
    std::array<std::uint8_t, 768> rgb;
    rgb.fill(grey);
    WriteDacBlock(0, rgb.data(), 256);
    PollRetrace();
  });
}

void SetDacEntry(std::uint16_t index, std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
  WriteDac(static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(red),
           static_cast<std::uint8_t>(green), static_cast<std::uint8_t>(blue));
}

DacColour GetDacEntry(std::uint16_t index) {
  pc::Out(vga::port::kDacReadIndex, static_cast<std::uint8_t>(index));
  DacColour colour{};
  colour.red = pc::In(vga::port::kDacData);
  colour.green = pc::In(vga::port::kDacData);
  colour.blue = pc::In(vga::port::kDacData);
  return colour;
}

void SetScrollRow(std::uint16_t row) {
  pc::Operation operation("SetScrollRow");
  PollRetrace();
  SetDisplayStart(static_cast<std::uint16_t>(80 * row));
}

void ScrollByRows(std::int16_t n) {
  pc::Operation operation("ScrollByRows");
  if (n > 0) {
    for (int i = 1; i <= n; ++i) pc::RunFrame([&] {
      const auto start = static_cast<std::uint16_t>(80 * i);
      PollRetrace();
      SetDisplayStart(start);
    });
  } else if (n < 0) {
    for (int i = 1; i <= -n; ++i) pc::RunFrame([&] {
      const auto start = static_cast<std::uint16_t>(65536 - 80 * i);
      PollRetrace();
      SetDisplayStart(start);
    });
  }
}

void CopyPage(std::uint16_t source, std::uint16_t destination) {
  pc::Operation operation("CopyPage");
  if (source >= Graphics().PageCount || destination >= Graphics().PageCount || source == destination) return;
  pc::OutW(vga::port::kGfxIndex, vga::IndexValue(vga::gfx::kBitMask, 0x00));
  pc::OutW(vga::port::kSeqIndex, vga::IndexValue(vga::seq::kMapMask, 0x0F));
  // The byte loop `for i < PageSize: Peek(from + i); Poke(to + i, 0)`
  // through the latches, as one run.
  pc::LatchCopy(Graphics().PageOffset[source], Graphics().PageOffset[destination], Graphics().PageSize, 0);
  pc::OutW(vga::port::kGfxIndex, vga::IndexValue(vga::gfx::kBitMask, 0xFF));
}

}  // namespace brenthaly
