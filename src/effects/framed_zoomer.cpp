// The framed zoomer: the picture the swirl left on page 2 becomes a texture
// on page 0, sampled every frame along a turned and scaled lattice and shown
// as 4 × 3 blocks in a white border, every block row wobbling sideways.
#include <array>
#include <cmath>
#include <cstdint>

#include "data/buffers.h"
#include "data/files.h"
#include "effects/effects.h"
#include "effects/framed_zoomer.h"
#include "effects/shared.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly {

namespace {

constexpr std::uint8_t kBorderColour = 50;

// Both sides of the border on one screen row: byte columns 75 to 79 of the
// row above and 0 to 4 of the row itself.
constexpr std::array<std::uint8_t, 10> BorderRow{kBorderColour, 0, 0, 0, 0, 0, 0, 0, 0, kBorderColour};

// Writes bytes to the drawing page at a byte offset from its start, with
// whatever planes the map mask enables: the byte loop `for i < count:
// Poke(DrawOffset + offset + i, bytes[i])`, as one run.
void PokeDrawPage(std::int32_t offset, const std::uint8_t* bytes, std::size_t count) {
  pc::PokeRun(static_cast<std::uint16_t>(Graphics().DrawOffset + offset), bytes, static_cast<std::uint32_t>(count));
}

}  // namespace

void BuildWobbleTable() {
  double sum = 0.0;
  for (std::size_t i = 1; i <= 200; ++i) {
    sum += 0.1;
    Effects().WobbleTable[i] = static_cast<std::int16_t>(std::lround(5.0 * std::sin(sum)));
  }
}

LatticePoint ZoomerLatticePoint(int m, std::uint16_t z, std::int16_t x, std::int16_t y) {
  const auto S = [z](int n) -> int { return Buffers().ScaleTable(z, static_cast<std::size_t>(n)); };
  const auto M = [z](int n) -> int { return Buffers().ScaleTable(z, static_cast<std::size_t>(81 - n)); };
  int u = 0;
  int v = 0;
  switch (m) {
    case 0: u = x + S(y);              v = y - S(x);              break;
    case 1: u = x + y - S(x);          v = y - x + M(y);          break;
    case 2: u = y - S(x);              v = 81 - x + M(y);         break;
    case 3: u = y - x + M(y);          v = 162 - x - y - M(x);    break;
    case 4: u = 81 - x - S(y);         v = 81 - y - M(x);         break;
    case 5: u = 81 - x - y + S(x);     v = x - y + S(y);          break;
    case 6: u = 81 - y - M(x);         v = x + S(y);              break;
    case 7: u = x - y + S(y);          v = x + y - S(x);          break;
    default: break;
  }
  return {static_cast<std::int16_t>(u), static_cast<std::int16_t>(v)};
}

void FramedZoomer() {
  CopyPage(2, 0);
  PollRetrace();
  WriteDac(0, 63, 63, 63);
  ShowPage(2);
  SetDrawPage(2);
  ClearDrawPage(0);
  ReadPaletteFile("bren7.pal");
  BuildWobbleTable();
  FillScaleTable();
  ClearDrawPage(0);

  CopyPaletteToSaved();
  for (std::size_t i = 0; i <= 255; ++i) {
    WriteDac(static_cast<std::uint8_t>(i), Graphics().SavedPalette[3 * i], Graphics().SavedPalette[3 * i + 1],
             Graphics().SavedPalette[3 * i + 2]);
  }
  WriteDac(kBorderColour, 63, 63, 63);

  std::uint16_t z = 1;       // blend step, the odd numbers 1 to 19
  std::uint8_t m = 7;        // turn step
  std::uint16_t w = 1;       // wobble phase, 1 to 49
  std::uint16_t cycles = 0;
  std::uint8_t draw_page = 1;
  std::uint8_t shown_page = 2;
  SetDrawPage(1);
  ClearDrawPage(0);

  // Each pass of the loop is one call of pc::RunFrame, which says whether it goes on.
  const auto frame_body = [&] {
    SetDrawPage(0);
    for (std::int16_t y = 1; y <= 80; ++y) {
      std::array<std::uint16_t, 80> us;
      std::array<std::uint16_t, 80> vs;
      for (std::int16_t x = 1; x <= 80; ++x) {
        const LatticePoint point = ZoomerLatticePoint(m, z, x, y);
        us[static_cast<std::size_t>(x - 1)] = static_cast<std::uint16_t>(110 + point.u);
        vs[static_cast<std::size_t>(x - 1)] = static_cast<std::uint16_t>(100 + point.v);
      }
      // WorkGrid(y, x) = GetPixel(110 + u, 100 + v) for x = 1 to 80, as one run
      GetPixels(us.data(), vs.data(), 80, &Buffers().WorkGrid(static_cast<std::size_t>(y), 1));
    }
    if (KeyWaiting()) return false;

    SetDrawPage(draw_page);
    ShowPage(shown_page);
    ClearDrawPage(0);

    for (std::size_t y = 1; y <= 76; ++y) {
      for (std::int32_t r = 0; r <= 2; ++r) {
        const std::int32_t row = 3 * static_cast<std::int32_t>(y) + 2 + r;
        PokeDrawPage(80 * row + Effects().WobbleTable[w + y], Buffers().WorkGridRow(y), 79);
      }
    }

    for (std::int32_t i = 5; i <= 235; ++i) PokeDrawPage(80 * i - 5, BorderRow.data(), BorderRow.size());
    for (std::int32_t b = 4; b <= 75; ++b) PokeDrawPage(80 * 235 + b, &kBorderColour, 1);
    for (std::int32_t b = 4; b <= 75; ++b) PokeDrawPage(80 * 4 + b, &kBorderColour, 1);

    ++w;
    if (w == 50) w = 1;
    z = static_cast<std::uint16_t>(z + 2);
    if (z == 21) {
      ++m;
      z = 1;
    }
    if (m == 8) {
      m = 0;
      ++cycles;
    }
    if (draw_page == 1) {
      draw_page = 2;
      shown_page = 1;
    } else {
      draw_page = 1;
      shown_page = 2;
    }
    if (cycles == 2 * Effects().CpuClass + 2) return false;
    return true;
  };
  while (pc::RunFrame(frame_body)) {
  }
}

}  // namespace brenthaly
