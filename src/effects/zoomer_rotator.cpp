// The rotating zoomer: a picture on page 2 is sampled every frame on a turned
// and scaled lattice of 80 × 49 points and shown three times, large in 4 × 4
// blocks, small in a box at the upper left and as eight stretched stripes in
// a box at the bottom. The lattice turns the picture clockwise in eight steps
// of 45 degrees, then pans, and the cycle starts again.
#include <array>
#include <cstdint>

#include "data/buffers.h"
#include "data/files.h"
#include "data/picture.h"
#include "effects/effects.h"
#include "effects/shared.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly {

namespace {

constexpr std::uint8_t kLoadingColour = 100;
constexpr std::uint8_t kFrameColour = 101;
constexpr std::uint8_t kFrameGrey = 40;
constexpr int kGridRows = 49;
constexpr int kGridColumns = 80;
constexpr int kStepsPerTurn = 20;  // frames of one turn step
constexpr int kTurnSteps = 9;      // eight turns of 45 degrees and the pan

// One byte straight into the frame page: with all four planes enabled it
// paints four neighbouring pixels.
void PutByte(std::uint16_t offset, std::uint8_t colour) {
  pc::Poke(static_cast<std::uint16_t>(Graphics().DrawOffset + offset), colour);
}

// `count` bytes of WorkBuffer from its byte `first` to `offset` of the page.
// The byte loop `for i < count: PutByte(offset + i, WorkBuffer[first + i])`,
// as one run.
void CopyBytes(std::size_t first, std::size_t count, std::uint16_t offset) {
  pc::PokeRun(static_cast<std::uint16_t>(Graphics().DrawOffset + offset), &Buffers().WorkBuffer[first],
              static_cast<std::uint32_t>(count));
}

// Where the lattice point (r, j) falls on the picture during turn step m.
struct TexturePoint {
  int x;
  int y;
};

TexturePoint Lattice(int m, int t, int r, int j) {
  auto s = [t](int n) -> int { return Buffers().ScaleTable(static_cast<std::size_t>(t), static_cast<std::size_t>(n)); };
  switch (m) {
    case 0: return {150 + j + s(r), 110 + r - s(j)};
    case 1: return {150 + r + j - s(j), 110 + r - j + s(50 - r)};
    case 2: return {150 + r - s(j), 160 - j + s(50 - r)};
    case 3: return {150 + r - j + s(50 - r), 210 - r - j - s(81 - j)};
    case 4: return {200 - j - s(r), 129 - r - s(81 - j)};
    case 5: return {200 - r - j + s(j), 48 + j - r + s(r)};
    case 6: return {200 - r - s(81 - j), 48 + j + s(r)};
    case 7: return {119 + j - r + s(r), 48 + r + j - s(j)};
    default: return {119 + j + 2 * (t - 1), 48 + r + 3 * (t - 1)};
  }
}

void SampleTexture(int m, int t) {
  for (int r = 1; r <= kGridRows; ++r) {
    std::array<std::uint16_t, kGridColumns> xs;
    std::array<std::uint16_t, kGridColumns> ys;
    for (int j = 1; j <= kGridColumns; ++j) {
      const TexturePoint point = Lattice(m, t, r, j);
      xs[static_cast<std::size_t>(j - 1)] = static_cast<std::uint16_t>(point.x);
      ys[static_cast<std::size_t>(j - 1)] = static_cast<std::uint16_t>(point.y);
    }
    // WorkGrid(r, j) = GetPixel(x, y) of each lattice point of the row, as one run
    GetPixels(xs.data(), ys.data(), kGridColumns, &Buffers().WorkGrid(static_cast<std::size_t>(r), 1));
  }
}

std::uint16_t RowOffset(int row) { return static_cast<std::uint16_t>(80 * row); }

// The byte loop `for c = first_column to last_column: PutByte(RowOffset(row)
// + c, kFrameColour)`, as one run.
void HorizontalFrame(int row, int first_column, int last_column) {
  if (last_column < first_column) return;
  pc::FillVideo(static_cast<std::uint16_t>(Graphics().DrawOffset + RowOffset(row) + first_column),
                static_cast<std::uint32_t>(last_column - first_column + 1), kFrameColour);
}

void VerticalFrame(int column, int first_row, int last_row) {
  for (int row = first_row; row <= last_row; ++row) {
    PutByte(static_cast<std::uint16_t>(RowOffset(row) + column), kFrameColour);
  }
}

void ComposeFrame() {
  // The large view: each grid row four times, pixel rows 4 to 199.
  for (int r = 1; r <= kGridRows; ++r) {
    for (int k = 0; k <= 3; ++k) {
      CopyBytes(80 * static_cast<std::size_t>(r) + 1, 80, RowOffset(4 * r + k));
    }
  }
  // The grey line across row 199.
  HorizontalFrame(199, 0, 79);
  // The small view: the left half of each grid row once, rows 21 to 69.
  for (int r = 1; r <= kGridRows; ++r) {
    CopyBytes(80 * static_cast<std::size_t>(r) + 1, 40, RowOffset(20 + r));
  }
  // The stripes: grid rows 18 down to 11, ten pixel rows each, starting one
  // cell early at the last cell of the row above.
  for (int r = 1; r <= 8; ++r) {
    for (int k = 0; k <= 9; ++k) {
      CopyBytes(80 * static_cast<std::size_t>(19 - r), 70,
                static_cast<std::uint16_t>(RowOffset(150 + 10 * r + k) + 9));
    }
  }
  // The box frames.
  HorizontalFrame(20, 1, 40);
  HorizontalFrame(70, 1, 40);
  VerticalFrame(0, 20, 70);
  VerticalFrame(40, 20, 70);
  HorizontalFrame(160, 10, 79);
  HorizontalFrame(239, 10, 79);
  VerticalFrame(9, 160, 239);
  VerticalFrame(79, 160, 239);
}

}  // namespace

void LoadZoomerPicture() {
  // Page 0 in the black of colour 100 on view while the picture loads.
  SetDrawPage(0);
  ClearDrawPage(kLoadingColour);
  SetDrawPage(2);
  ShowPage(0);
  ClearDrawPage(kLoadingColour);
  LoadPicture("bren9.qvx", 240);
  // Only the picture's own colours 0 to 40 of its palette.
  ReadPaletteFile("bren2.pal");
  for (std::size_t i = 0; i < 3 * 41; ++i) Graphics().SavedPalette[i] = Buffers().WorkBuffer[i + 1];
  for (int i = 0; i <= 99; ++i) {
    WriteDac(static_cast<std::uint8_t>(i), Graphics().SavedPalette[3 * i], Graphics().SavedPalette[3 * i + 1],
             Graphics().SavedPalette[3 * i + 2]);
  }
}

void ZoomerRotator() {
  WriteDac(kLoadingColour, 0, 0, 0);
  WriteDac(kFrameColour, kFrameGrey, kFrameGrey, kFrameGrey);
  LoadZoomerPicture();
  SetDrawPage(1);
  ClearDrawPage(0);
  std::uint8_t cycle_count = 0;
  SetDrawPage(0);
  ClearDrawPage(0);
  std::uint8_t p = 1;  // the page being drawn
  std::uint8_t q = 0;  // the page on view
  FillScaleTable();
  int t = 1;  // blend step within a turn step, 1 to 20
  int m = 0;  // turn step, 0 to 8

  // Each pass of the loop is one call of pc::RunFrame, which says whether it goes on.
  const auto frame_body = [&] {
    if (KeyWaiting()) return false;
    SetDrawPage(2);
    SampleTexture(m, t);
    // The page drawn in the pass before goes on view.
    SetDrawPage(p);
    ShowPage(q);
    ComposeFrame();

    t = t + 1;
    if (t == kStepsPerTurn + 1) {
      m = m + 1;
      t = 1;
    }
    if (m == kTurnSteps) {
      m = 0;
      cycle_count = static_cast<std::uint8_t>(cycle_count + 1);
    }
    if (p == 1) {
      p = 0;
      q = 1;
    } else {
      p = 1;
      q = 0;
    }
    if (static_cast<std::uint16_t>(cycle_count) == static_cast<std::uint16_t>(Effects().CpuClass + 1)) return false;
    return true;
  };
  while (pc::RunFrame(frame_body)) {
  }
}

}  // namespace brenthaly
