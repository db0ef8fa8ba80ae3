// The dot-grid magnifier: an 80 × 60 window of page 0 shown four times
// enlarged on page 1 as single dots, first gliding over the picture, then
// rippling in place while the updated part of the grid shrinks to nothing.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "data/buffers.h"
#include "effects/dot_grid.h"
#include "effects/effects.h"
#include "effects/shared.h"
#include "vga/draw.h"
#include "vga/palette.h"

namespace brenthaly {

namespace {

// The window's corner moves one pixel per frame and turns at 0 and at
// `turn`; the flag is 0 while it grows and 1 while it shrinks.
void GlideStep(std::uint16_t& position, std::uint8_t& flag, std::uint16_t turn) {
  if (flag == 0) ++position;
  if (position == turn) flag = 1;
  if (flag == 1) --position;
  if (position == 0) flag = 0;
}

// Grabs the 80 × 60 window at (x0 + 1, y0 + 1) of page 0 into WorkGrid; in
// the ripple phase every row is shifted sideways and every column up or
// down by the ripple table from phase `phase` on.
void Grab(std::uint16_t x0, std::uint16_t y0, bool rippled, std::uint16_t phase) {
  for (std::uint16_t r = 1; r <= 60; ++r) {
    std::array<std::uint16_t, 80> xs;
    std::array<std::uint16_t, 80> ys;
    for (std::uint16_t j = 1; j <= 80; ++j) {
      std::uint16_t x = static_cast<std::uint16_t>(x0 + j);
      std::uint16_t y = static_cast<std::uint16_t>(y0 + r);
      if (rippled) {
        x = static_cast<std::uint16_t>(x + Effects().RippleTable[phase + r]);
        y = static_cast<std::uint16_t>(y + Effects().RippleTable[phase + j]);
      }
      xs[j - 1u] = x;
      ys[j - 1u] = y;
    }
    // Buffers().WorkGrid(r, j) = GetPixel(x, y) for j = 1 to 80, as one run
    GetPixels(xs.data(), ys.data(), 80, &Buffers().WorkGrid(r, 1));
  }
}

// Moves grid rows `first` to `last`, `count` bytes each from column s + 1,
// to row 4r, byte column s of page 1. Only plane 0 is enabled for writes, so
// each byte lights the leftmost pixel of its four.
void CopyRows(std::uint16_t first, std::uint16_t last, std::uint16_t s, std::uint16_t count) {
  for (std::uint16_t r = first; r <= last; ++r) {
    const std::uint8_t* source = &Buffers().WorkGrid(r, s + 1u);
    const auto destination = static_cast<std::uint16_t>(19200 + r * 320 + s);
    // for i < count: Poke(destination + i, source[i])
    pc::PokeRun(destination, source, count);
  }
}

}  // namespace

void BuildRippleTable() {
  double angle = 0.0;
  for (std::size_t g = 1; g <= 241; ++g) {
    angle += 0.09;
    Effects().RippleTable[g] = static_cast<std::uint8_t>(std::lround(10.0 + 5.0 * std::sin(angle)));
  }
}

void DotGridMagnifier() {
  SetDrawPage(1);
  ShowPage(1);
  ClearDrawPage(0);
  // Leaves plane 0 as the only plane enabled for processor writes.
  SetDrawPage(0);
  PutPixel(0, 0, 0);

  std::uint16_t x = 145;
  std::uint16_t y = 165;
  Grab(x, y, false, 0);
  BuildRippleTable();
  CopyRows(1, 60, 0, 80);

  for (int k = 1; k <= 63; ++k) pc::RunFrame([&] {
    for (std::size_t i = 0; i <= 255; ++i) {
      WriteDac(static_cast<std::uint8_t>(i),
               static_cast<std::uint8_t>(std::max<int>(Graphics().SavedPalette[3 * i], 63 - k)),
               static_cast<std::uint8_t>(std::max<int>(Graphics().SavedPalette[3 * i + 1], 63 - k)),
               static_cast<std::uint8_t>(std::max<int>(Graphics().SavedPalette[3 * i + 2], 63 - k)));
    }
    PollRetrace();
  });

  // Gliding: X grows, Y shrinks, both bouncing off the picture's edges.
  std::uint8_t x_flag = 0;
  std::uint8_t y_flag = 1;
  for (int frame = 1; frame <= 199; ++frame) pc::RunFrame([&] {
    Grab(x, y, false, 0);
    PollRetrace();
    CopyRows(1, 60, 0, 80);
    GlideStep(x, x_flag, 240);
    GlideStep(y, y_flag, 180);
  });

  // Rippling in place; after the (2 × CpuClass + 2)-th ripple cycle the
  // copied part of the grid shrinks by one row at the top and bottom and
  // one column at the left per frame.
  x = static_cast<std::uint16_t>(x - 14);
  y = static_cast<std::uint16_t>(y - 14);
  std::uint16_t i = 1;
  std::uint16_t m = 0;
  std::uint16_t k = 0;
  // Each pass of the loop is one call of pc::RunFrame, which says whether it goes on.
  const auto frame_body = [&] {
    Grab(x, y, true, i);
    PollRetrace();
    CopyRows(static_cast<std::uint16_t>(k + 1), static_cast<std::uint16_t>(60 - k), k,
             static_cast<std::uint16_t>(80 - k));
    ++i;
    if (i == 70) {
      i = 1;
      ++m;
    }
    if (KeyWaiting()) return false;
    if (m == 2 * Effects().CpuClass + 2) ++k;
    return k != 40;
  };
  while (pc::RunFrame(frame_body)) {
  }
}

}  // namespace brenthaly
