// The last effect: red stripes on pages 1 and 2 that stand still on screen
// while the view scrolls down through both pages and the ramp rotates just as
// fast, two overlay pictures rising over them, a third picture rising part of
// the way, and the switch-off: a dissolve, two white lines closing to one and
// that line shrinking to nothing.
#include <cstdint>

#include "data/buffers.h"
#include "data/files.h"
#include "data/picture.h"
#include "effects/effects.h"
#include "effects/scroller.h"
#include "effects/shared.h"
#include "machine/pc.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly {

namespace {

constexpr std::uint8_t kTransparent = 3;
constexpr std::uint8_t kTint = 2;
constexpr std::uint8_t kTintOffset = 40;
constexpr std::uint8_t kLineColour = 60;
constexpr int kScrollRows = 720;
constexpr int kRiseRows = 200;
constexpr int kPausePolls = 2500;
constexpr int kDissolvePicks = 32000;

void SetSaved(int entry, int red, int green, int blue) {
  Graphics().SavedPalette[3 * entry] = static_cast<std::uint8_t>(red);
  Graphics().SavedPalette[3 * entry + 1] = static_cast<std::uint8_t>(green);
  Graphics().SavedPalette[3 * entry + 2] = static_cast<std::uint8_t>(blue);
}

// DAC entry `index` := SavedPalette entry `entry`.
void WriteDacFromSaved(int index, int entry) {
  WriteDac(static_cast<std::uint8_t>(index), Graphics().SavedPalette[3 * entry], Graphics().SavedPalette[3 * entry + 1],
           Graphics().SavedPalette[3 * entry + 2]);
}

// One step of a 21-entry ramp from `first`: the entry after the ramp takes
// the first one, then every entry takes its successor.
void RotateRamp(int first) {
  const int spare = first + 21;
  for (int c = 0; c < 3; ++c) Graphics().SavedPalette[3 * spare + c] = Graphics().SavedPalette[3 * first + c];
  for (int n = first; n <= first + 20; ++n) {
    for (int c = 0; c < 3; ++c) Graphics().SavedPalette[3 * n + c] = Graphics().SavedPalette[3 * (n + 1) + c];
  }
}

// 240 horizontal lines from the bottom row up, colours running from `k`
// through 30 and round again from 10.
void DrawStripes(std::uint16_t k) {
  for (int n = 1; n <= 240; ++n) {
    const auto row = static_cast<std::uint16_t>(240 - n);
    DrawLine(0, row, 319, row, k);
    k = static_cast<std::uint16_t>(k + 1);
    if (k == 31) k = 10;
  }
}

void PaintOverlay(std::int16_t x, std::int16_t y, const PictureCode& code) {
  if (code.value == kTransparent) return;
  const auto row = static_cast<std::uint16_t>(y);
  for (int i = 0; i < code.count; ++i) {
    const auto column = static_cast<std::uint16_t>(x + i);
    if (code.value == kTint) {
      PutPixel(column, row, static_cast<std::uint8_t>(GetPixel(column, row) + kTintOffset));
    } else {
      PutPixel(column, row, code.value);
    }
  }
}

void LoadOverlay(const char* name) { DecodeOverlay(ReadWholeFile(name)); }

}  // namespace

void DecodeOverlay(std::uint32_t bytes) {
  PictureCodes codes;
  codes.Start(bytes);
  DecodeCodes(codes, 240, PaintOverlay);
}

void FinalScroller() {
  SetUnchainedModeByType(4);
  SetDrawPage(0);
  ClearDrawPage(0);
  ShowPage(0);
  SetDrawPage(1);

  // The stripe ramp, 10 to 31, and its partner for tinted pixels, 50 to 71.
  for (int n = 10; n <= 20; ++n) {
    SetSaved(n, n + 30, n - 5, n - 5);
    SetSaved(41 - n, n + 30, n - 5, n - 5);
  }
  for (int n = 0; n <= 10; ++n) {
    SetSaved(50 + n, n + 40, n, n);
    SetSaved(70 - n, n + 40, n, n);
  }
  for (int n = 10; n <= 20; ++n) {
    WriteDacFromSaved(n, n);
    WriteDacFromSaved(41 - n, n);
  }
  for (int n = 0; n <= 10; ++n) {
    WriteDacFromSaved(50 + n, 50 + n);
    WriteDacFromSaved(70 - n, 50 + n);
  }

  // Page 2 starts at colour 22 so that its stripes continue page 1's: 240
  // rows are 9 more than a multiple of 21.
  DrawStripes(10);
  SetDrawPage(2);
  DrawStripes(22);

  SetDrawPage(1);
  LoadOverlay("bren18.qvx");
  WriteDac(1, 60, 60, 60);
  SetDrawPage(2);
  ShowPage(0);
  LoadOverlay("bren19.qvx");

  // One row per step, one ramp position per step: the stripes keep their
  // place on screen while the pictures rise over them.
  for (int t = 1; t <= kScrollRows; ++t) pc::RunFrame([&] {
    PollRetrace();
    RotateRamp(10);
    RotateRamp(50);
    for (int n = 10; n <= 30; ++n) WriteDacFromSaved(n, n);
    for (int n = 50; n <= 70; ++n) WriteDacFromSaved(n, n);
    SetScrollRow(static_cast<std::uint16_t>(t));
    if (KeyWaiting()) {
      // An extended key gives two codes and is swallowed whole; after an
      // ordinary key the second read waits for another key.
      pc::ReadKey();
      pc::ReadKey();
    }
  });

  SetDrawPage(0);
  ClearDrawPage(0);
  ShowPage(0);
  SetDrawPage(1);
  LoadPicture("bren20.qvx");  // over all of page 1, not cleared first

  ReadPaletteFile("bren6.pal");
  for (int n = 0; n <= 40; ++n) {
    const auto i = static_cast<std::size_t>(3 * n);
    WriteDac(static_cast<std::uint8_t>(n), Buffers().WorkBuffer[i + 1], Buffers().WorkBuffer[i + 2],
             Buffers().WorkBuffer[i + 3]);
  }

  for (int n = 1; n <= kRiseRows; ++n) SetScrollRow(static_cast<std::uint16_t>(n));
  for (int i = 1; i <= kPausePolls; ++i) PollRetrace();

  SwitchOff();
}

// Works on drawing page 1 with the view at row 200: page row r is on screen
// row r + 40, and the rows above page 1 are the bottom rows of page 0.
void SwitchOff() {
  machine::Rng& random = pc::Random();
  random.Seed(pc::TimeOfDay());

  for (int i = 1; i <= kDissolvePicks; ++i) {
    const auto x = static_cast<std::uint16_t>(random.Draw(320));
    const auto y = static_cast<std::uint16_t>(random.Draw(240));
    if (GetPixel(x, y) != 0) PutPixel(x, y, 0);
  }

  WriteDac(kLineColour, 63, 63, 63);

  // Two white lines close in from the top and the bottom, each painting the
  // row it has just left black, until only row 80 is white.
  for (int n = 2; n <= 120; ++n) pc::RunFrame([&] {
    const auto top = static_cast<std::uint16_t>(n - 40);
    const auto bottom = static_cast<std::uint16_t>(200 - n);
    DrawLine(0, top, 319, top, kLineColour);
    DrawLine(0, bottom, 319, bottom, kLineColour);
    DrawLine(0, static_cast<std::uint16_t>(n - 41), 319, static_cast<std::uint16_t>(n - 41), 0);
    DrawLine(0, static_cast<std::uint16_t>(201 - n), 319, static_cast<std::uint16_t>(201 - n), 0);
    PollRetrace();
  });

  // The last line is eaten from both ends towards column 160.
  for (int n = 0; n <= 160; ++n) pc::RunFrame([&] {
    PutPixel(static_cast<std::uint16_t>(n), 80, 0);
    PutPixel(static_cast<std::uint16_t>(320 - n), 80, 0);
    PollRetrace();
  });
}

}  // namespace brenthaly
