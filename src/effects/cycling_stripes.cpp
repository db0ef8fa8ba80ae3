// Slanted stripes in colours 1 to 20 on pages 0 and 1, a shape in colour 50
// over page 1, and a red ramp that rotates one place per frame while the view
// scrolls down until the shape has risen into sight.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "data/buffers.h"
#include "data/files.h"
#include "data/picture.h"
#include "effects/effects.h"
#include "effects/shared.h"
#include "vga/draw.h"
#include "vga/palette.h"

namespace brenthaly {

namespace {

constexpr std::uint16_t kShapeColour = 50;
constexpr std::uint8_t kShapeShade = 60;
constexpr int kRampColours = 20;
constexpr int kSpareSlot = 21;

// g / 4 and g / 2 rounded to the nearest whole number, halves away from zero.
std::int32_t Quarter(int g) { return static_cast<std::int32_t>(std::lround(g / 4.0)); }
std::int32_t Half(int g) { return static_cast<std::int32_t>(std::lround(g / 2.0)); }

void Pause(int n) {
  for (int i = 1; i <= n; ++i) PollRetrace();
}

// One stripe from column 0 to column 319; the colour then moves on through
// 1 to 20.
void Stripe(std::int32_t left, std::int32_t right, std::uint16_t& k) {
  DrawLine(0, static_cast<std::uint16_t>(left), 319, static_cast<std::uint16_t>(right), k);
  k = static_cast<std::uint16_t>(k + 1 == kRampColours + 1 ? 1 : k + 1);
}

// Four groups of 160 lines fill the drawing page from the bottom up, each
// group with its own slant. The first group's left end starts at row
// `first_left` (240 on page 0, 239 on page 1).
void DrawStripes(std::int32_t first_left) {
  std::uint16_t k = 1;
  for (int g = 1; g <= 160; ++g) Stripe(first_left - Quarter(g), 240 - Half(g), k);
  for (int g = 1; g <= 160; ++g) Stripe(200 - Half(g), 160 - Quarter(g), k);
  for (int g = 1; g <= 160; ++g) Stripe(120 - Quarter(g), 120 - Half(g), k);
  for (int g = 1; g <= 160; ++g) Stripe(80 - Half(g), 40 - Quarter(g), k);
}

// The mask rule: only pixels of value 1 are drawn, in colour 50; every other
// value leaves the stripes under it.
void PaintShape(std::int16_t x, std::int16_t y, const PictureCode& code) {
  if (code.value != 1) return;
  for (int i = 0; i < code.count; ++i) {
    PutPixel(static_cast<std::uint16_t>(x + i), static_cast<std::uint16_t>(y), kShapeColour);
  }
}

void WriteSavedEntry(int entry) {
  WriteDac(static_cast<std::uint8_t>(entry), Graphics().SavedPalette[3 * entry], Graphics().SavedPalette[3 * entry + 1],
           Graphics().SavedPalette[3 * entry + 2]);
}

void CopySavedEntry(int to, int from) {
  for (int c = 0; c < 3; ++c) Graphics().SavedPalette[3 * to + c] = Graphics().SavedPalette[3 * from + c];
}

}  // namespace

void CyclingStripes() {
  // 1.-3. The stripes on the hidden pages 0 and 1, the old picture on view.
  SetDrawPage(0);
  ShowPage(2);
  DrawStripes(240);
  SetDrawPage(1);
  ShowPage(2);
  DrawStripes(239);

  // 4. The shape over page 1.
  const std::uint32_t mask_bytes = ReadWholeFile("bren16.qvx");
  SetDrawPage(1);
  PictureCodes codes;
  codes.Start(mask_bytes);
  DecodeCodes(codes, 240, PaintShape);

  // 5. The old picture fades to black.
  for (int k = 1; k <= 63; ++k) pc::RunFrame([&] {
    const auto ceiling = static_cast<std::uint8_t>(64 - k);
    for (int i = 0; i <= 255; ++i) {
      WriteDac(static_cast<std::uint8_t>(i), std::min(Graphics().SavedPalette[3 * i], ceiling),
               std::min(Graphics().SavedPalette[3 * i + 1], ceiling),
               std::min(Graphics().SavedPalette[3 * i + 2], ceiling));
    }
    Pause(5);
  });

  // 6. The stripes go on view, still black.
  ShowPage(0);

  // 7. The ramp: (41, 1, 1) up to (50, 10, 10) and back down.
  for (int g = 1; g <= 10; ++g) {
    for (const int entry : {g, 21 - g}) {
      Graphics().SavedPalette[3 * entry] = static_cast<std::uint8_t>(40 + g);
      Graphics().SavedPalette[3 * entry + 1] = static_cast<std::uint8_t>(g);
      Graphics().SavedPalette[3 * entry + 2] = static_cast<std::uint8_t>(g);
    }
  }

  // 8. Fade in, every entry but 0.
  for (int k = 1; k <= 60; ++k) pc::RunFrame([&] {
    const auto ceiling = static_cast<std::uint8_t>(k);
    for (int i = 1; i <= 255; ++i) {
      WriteDac(static_cast<std::uint8_t>(i), std::min(Graphics().SavedPalette[3 * i], ceiling),
               std::min(Graphics().SavedPalette[3 * i + 1], ceiling),
               std::min(Graphics().SavedPalette[3 * i + 2], ceiling));
    }
    Pause(5);
  });

  // 9. The ramp in full and the shape's grey.
  for (int g = 1; g <= 10; ++g) {
    WriteSavedEntry(g);
    WriteDac(static_cast<std::uint8_t>(21 - g), Graphics().SavedPalette[3 * g], Graphics().SavedPalette[3 * g + 1],
             Graphics().SavedPalette[3 * g + 2]);
  }
  WriteDac(static_cast<std::uint8_t>(kShapeColour), kShapeShade, kShapeShade, kShapeShade);

  // 10. The frames: the ramp turns, the view slides down from row 2 to 239.
  double p = -100.0;
  // Each pass of the loop is one call of pc::RunFrame, which says whether it goes on.
  const auto frame_body = [&] {
    CopySavedEntry(kSpareSlot, 1);
    for (int g = 1; g <= kRampColours; ++g) CopySavedEntry(g, g + 1);
    PollRetrace();
    for (int g = 1; g <= 10; ++g) {
      WriteSavedEntry(g);
      WriteSavedEntry(g + 10);
    }
    if (1.0 < p && p < 240.0) SetScrollRow(static_cast<std::uint16_t>(std::lround(p)));
    p = p + 1.0;
    if (KeyWaiting()) return false;
    if (p >= 480.0) return false;
    return true;
  };
  while (pc::RunFrame(frame_body)) {
  }
}

}  // namespace brenthaly
