// The sine plasma band: 15 rows of 80 cells whose colours are a sine across
// the columns plus a cosine down the rows, read off a diagonal gradient on
// page 2; every cell row waves up and down, and four red ramps slide back
// and forth through the palette.
#include <array>
#include <cmath>
#include <cstdint>

#include "data/buffers.h"
#include "effects/effects.h"
#include "effects/plasma.h"
#include "effects/shared.h"
#include "effects/swirl.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly {

namespace {

constexpr std::uint8_t kLineColour = 29;

std::int16_t Rounded(double value) { return static_cast<std::int16_t>(std::lround(value)); }

// Byte offset of a row of the drawing page, in 16 bits: rows above row 0
// land below the page before, or at the end of the video window.
std::uint16_t DrawRowOffset(int row) { return static_cast<std::uint16_t>(Graphics().DrawOffset + 80 * row); }

}  // namespace

void BuildWaveTables() {
  for (std::size_t s = 1; s <= kWaveSteps; ++s) {
    double angle = 0.0;
    for (std::size_t h = 1; h <= kWaveColumns; ++h) {
      angle += 0.2;
      const auto step = static_cast<double>(s);
      Effects().SineWave(s, h) = Rounded(3.8 * step * std::sin(angle));
      Effects().CosineWave(s, h) = Rounded(3.0 * step * std::cos(angle));
      Effects().RampShift[h] = Rounded(13.0 * std::cos(angle));
    }
  }
}

void SinePlasma() {
  SetDrawPage(0);
  ClearDrawPage(0);
  SetDrawPage(1);
  ClearDrawPage(0);

  for (int g = 0; g <= 3; ++g) {
    for (int h = 1; h <= 30; ++h) {
      const auto level = static_cast<std::uint8_t>(h);
      WriteDac(static_cast<std::uint8_t>(60 * g + h), 60, level, level);
      WriteDac(static_cast<std::uint8_t>(60 * g + 61 - h), 60, level, level);
    }
  }

  SetDrawPage(2);
  for (std::uint16_t y = 1; y <= 100; ++y) {
    for (std::uint16_t x = 1; x <= 180; ++x) {
      PutPixel(static_cast<std::uint16_t>(x + 100), static_cast<std::uint16_t>(y + 30),
               static_cast<std::uint16_t>((x + y) & 0xFF));
    }
  }

  std::uint8_t s = 1;        // amplitude step
  std::uint16_t p = 1;       // horizontal phase, 1 to 31
  std::uint16_t q = 0;       // vertical phase, 0 to 30
  std::uint8_t draw_page = 1;
  std::uint8_t shown_page = 0;
  BuildWaveTables();

  // Each pass of the loop is one call of pc::RunFrame, which says whether it goes on.
  const auto frame_body = [&] {
    SetDrawPage(2);
    if (s <= 5) {
      for (std::size_t r = 1; r <= 15; ++r) {
        std::array<std::uint16_t, 80> xs;
        std::array<std::uint16_t, 80> ys;
        for (std::size_t j = 1; j <= 80; ++j) {
          xs[j - 1] = static_cast<std::uint16_t>(150 + 2 * Effects().SineWave(s, p + j));
          ys[j - 1] = static_cast<std::uint16_t>(60 + Effects().CosineWave(s, p + r));
        }
        // Buffers().WorkGrid(r, j) = GetPixel(xs[j - 1], ys[j - 1]) for j = 1 to 80, as one run
        GetPixels(xs.data(), ys.data(), 80, &Buffers().WorkGrid(r, 1));
      }
    }

    SetDrawPage(draw_page);
    ShowPage(shown_page);
    SetMapMask(0x0F);

    const auto offset = [s, q](std::size_t r) -> int { return Effects().SineWave(s, q + r); };
    for (std::size_t r = 1; r <= 15; ++r) {
      for (int k = 0; k <= 12; ++k) {
        const std::uint16_t row = DrawRowOffset(9 * static_cast<int>(r) + 23 + k + offset(r));
        const std::uint8_t* cells = Buffers().WorkGridRow(r);
        // for b < 80: Poke(row + b, cells[b])
        pc::PokeRun(row, cells, 80);
      }
    }
    // The erasers copy row 0 of page 0, colour 0, over the strips above and
    // below the band that earlier frames may have painted.
    for (int t = 0; t <= 15; ++t) MoveVideoBytes(0, DrawRowOffset(32 - t + offset(1)), 80);
    for (int t = 0; t <= 15; ++t) MoveVideoBytes(0, DrawRowOffset(171 + t + offset(15)), 80);

    const auto bottom = static_cast<std::uint16_t>(171 + offset(15));
    const auto top = static_cast<std::uint16_t>(32 + offset(1));
    DrawLine(0, bottom, 319, bottom, kLineColour);
    DrawLine(0, top, 319, top, kLineColour);

    // Colour i shows ramp position i + e.
    const int e = Effects().RampShift[q + 1u];
    for (int g = 0; g <= 3; ++g) {
      for (int h = 1; h <= 30; ++h) {
        const auto red = static_cast<std::uint8_t>(2 * s + h);
        WriteDac(static_cast<std::uint8_t>((60 * g + h - e) & 0xFF), red, 0, 10);
        WriteDac(static_cast<std::uint8_t>((60 * g + 61 - h - e) & 0xFF), red, 0, 10);
      }
    }

    if (KeyWaiting()) return false;

    ++p;
    if (p == 32) p = 1;
    ++q;
    if (q == 31) {
      q = 0;
      ++s;
    }
    if (draw_page == 1) {
      draw_page = 0;
      shown_page = 1;
    } else {
      draw_page = 1;
      shown_page = 0;
    }
    // The wave tables hold amplitude steps 1 to 10 only: the show ends after
    // step 10 even where its length rule would go on.
    if (s == 3 * Effects().CpuClass + 9 || s == kWaveSteps + 1) return false;
    return true;
  };
  while (pc::RunFrame(frame_body)) {
  }
}

}  // namespace brenthaly
