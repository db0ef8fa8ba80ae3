// The swirling picture: "bren13.qvx" rises out of white, stands still, and is
// then twisted apart anticlockwise around its centre while the lower 56
// colours wash out to white.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "data/buffers.h"
#include "data/files.h"
#include "data/picture.h"
#include "effects/effects.h"
#include "effects/shared.h"
#include "effects/swirl.h"
#include "vga/draw.h"
#include "vga/palette.h"

namespace brenthaly {

namespace {

constexpr std::uint16_t kRow = 80;

std::uint8_t Brighter(std::uint8_t saved, int floor) {
  return static_cast<std::uint8_t>(std::max<int>(saved, floor));
}

// Nearest whole number, halves away from zero.
std::uint8_t RoundedByte(double value) { return static_cast<std::uint8_t>(std::lround(value)); }

// The running sum of 0.1 per row, as a real with a 40-bit mantissa adds it
// up, rounded at each g: the first g of each value and the value itself.
struct RowShiftRun {
  std::uint8_t first_g;
  std::uint8_t value;
};
constexpr std::array<RowShiftRun, 13> kRowShiftRuns{{
    {1, 0}, {5, 1}, {15, 2}, {26, 3}, {36, 4}, {46, 5}, {56, 6},
    {66, 7}, {76, 8}, {86, 9}, {95, 10}, {105, 11}, {115, 12},
}};

}  // namespace

void BuildSwirlTables() {
  double sum = 0.0;
  for (std::size_t g = 1; g <= 120; ++g) {
    if (g <= 5) {
      sum += 0.23;
    } else if (g <= 10) {
      sum += 0.33;
    } else if (g <= 15) {
      sum += 0.93;
    } else if (g <= 20) {
      sum += 1.33;
    }
    Effects().ColumnShift[g] = RoundedByte(sum);
  }
  std::size_t run = 0;
  for (std::size_t g = 1; g <= 120; ++g) {
    if (run + 1 < kRowShiftRuns.size() && g == kRowShiftRuns[run + 1].first_g) ++run;
    Effects().RowShift[g] = kRowShiftRuns[run].value;
  }
}

void SwirlFrames() {
  std::uint16_t frame = 0;  // F
  // Each pass of the loop is one call of pc::RunFrame, which says whether it goes on.
  const auto frame_body = [&] {
    ShowPage(0);
    CopyPage(0, 1);
    ShowPage(1);

    // The left half moves down, the right half (with byte column 0 of the
    // row below) moves up; each byte is read from one plane and written to
    // all four.
    for (std::uint16_t j = 1; j <= 40; ++j) {
      for (std::uint16_t r = 1; r <= 219; ++r) {
        MoveVideoBytes(static_cast<std::uint16_t>((219 - r) * kRow + j),
                       static_cast<std::uint16_t>((219 - r + Effects().ColumnShift[41 - j]) * kRow + j), 1);
        MoveVideoBytes(static_cast<std::uint16_t>(r * kRow + 40 + j),
                       static_cast<std::uint16_t>((r - Effects().ColumnShift[j]) * kRow + 40 + j), 1);
      }
    }

    // The upper half moves left, the lower half right.
    for (std::uint16_t r = 1; r <= 120; ++r) {
      MoveVideoBytes(static_cast<std::uint16_t>(r * kRow),
                     static_cast<std::uint16_t>(r * kRow - Effects().RowShift[121 - r]), 79);
    }
    for (std::uint16_t r = 1; r <= 120; ++r) {
      MoveVideoBytes(static_cast<std::uint16_t>((r + 120) * kRow),
                     static_cast<std::uint16_t>((r + 120) * kRow + Effects().RowShift[r]), 79);
    }

    ++frame;
    for (std::size_t i = 0; i <= 55; ++i) {
      WriteDac(static_cast<std::uint8_t>(i), Brighter(Graphics().SavedPalette[3 * i], frame),
               Brighter(Graphics().SavedPalette[3 * i + 1], frame),
               Brighter(Graphics().SavedPalette[3 * i + 2], frame));
    }
    return frame != 63;
  };
  while (pc::RunFrame(frame_body)) {
  }
}

void SwirlingPicture() {
  for (std::size_t i = 0; i <= 255; ++i) WriteDac(static_cast<std::uint8_t>(i), 63, 63, 63);

  SetDrawPage(0);
  ShowPage(0);
  ClearDrawPage(0);
  DecodePictureInPieces("bren13.qvx", 240, 10599, false);

  ReadPaletteFile("bren7.pal");
  CopyPaletteToSaved();

  // Down from white: the last step shows the saved palette exactly.
  for (int k = 1; k <= 63; ++k) pc::RunFrame([&] {
    for (std::size_t i = 0; i <= 255; ++i) {
      WriteDac(static_cast<std::uint8_t>(i), Brighter(Graphics().SavedPalette[3 * i], 63 - k),
               Brighter(Graphics().SavedPalette[3 * i + 1], 63 - k),
               Brighter(Graphics().SavedPalette[3 * i + 2], 63 - k));
    }
    PollRetrace();
  });

  for (int pause = 1; pause <= 2000; ++pause) PollRetrace();

  BuildSwirlTables();

  // Page 2 keeps the untouched picture for the framed zoomer.
  SetDrawPage(2);
  ClearDrawPage(0);
  CopyPage(0, 2);

  SwirlFrames();
}

}  // namespace brenthaly
