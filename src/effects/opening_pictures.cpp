// The opening: three pictures on the three pages. The first fades in from
// black, a line grows up its column 60, the view scrolls down onto the second
// picture where a line grows across row 90, the screen washes out to white,
// and the third picture comes down from white, gets its red and shakes.
#include <algorithm>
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

constexpr std::uint16_t kLineColour = 25;
constexpr std::uint8_t kHeldWhite = 10;
constexpr std::uint8_t kRedColour = 50;

// n polls of the retrace flag in a row. The counts are signed 16-bit loop
// bounds: a count that comes out negative makes no poll at all.
void Pause(std::int16_t n) {
  for (int i = 1; i <= n; ++i) PollRetrace();
}

// The pause counts, computed in 16 bits from the processor class.
std::int16_t LinePause() { return static_cast<std::int16_t>(2 * Effects().CpuClass + 1); }
std::int16_t LongPause() {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(500 + 200 * Effects().CpuClass));
}
std::int16_t LastPause() {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(1000 + 100 * Effects().CpuClass));
}

// The whole picture file, decoded onto the drawing page cleared before it.
void LoadOpeningPicture(const char* name) { LoadPicture(name, 240); }

void LoadOpeningPalette(const char* name) {
  ReadPaletteFile(name);
  CopyPaletteToSaved();
}

// Components are bytes compared with the 16-bit step; the low byte of the
// result goes to the DAC.
std::uint8_t Lower(std::uint8_t saved, std::uint16_t k) {
  return static_cast<std::uint8_t>(std::min<std::uint16_t>(saved, k));
}
std::uint8_t Higher(std::uint8_t saved, std::uint16_t k) {
  return static_cast<std::uint8_t>(std::max<std::uint16_t>(saved, k));
}

}  // namespace

void OpeningPictures() {
  // 1. Black before anything is drawn.
  for (int i = 0; i <= 255; ++i) WriteDac(static_cast<std::uint8_t>(i), 0, 0, 0);

  // 2. The first picture on page 0, shown while black.
  SetDrawPage(0);
  ShowPage(0);
  ClearDrawPage(0);
  LoadOpeningPicture("bren9.qvx");

  // 3. The palette of the first two pictures, not yet shown.
  LoadOpeningPalette("bren2.pal");

  // 4. Fade in from black: nothing changes after step 63, the rest is time.
  for (std::uint16_t k = 1; k <= 100; ++k) pc::RunFrame([&] {
    for (int i = 0; i <= 255; ++i) {
      WriteDac(static_cast<std::uint8_t>(i), Lower(Graphics().SavedPalette[3 * i], k),
               Lower(Graphics().SavedPalette[3 * i + 1], k), Lower(Graphics().SavedPalette[3 * i + 2], k));
    }
    PollRetrace();
  });

  // 5. The second picture on page 1, with its whole vertical line.
  SetDrawPage(1);
  ShowPage(0);
  ClearDrawPage(0);
  LoadOpeningPicture("bren10.qvx");
  DrawLine(60, 0, 60, 240, kLineColour);

  // 6. The third picture on page 2.
  SetDrawPage(2);
  ShowPage(0);
  ClearDrawPage(0);
  LoadOpeningPicture("bren15.qvx");

  // 7. The line grows up the shown page from row 240 to row 1.
  SetDrawPage(0);
  ShowPage(0);
  for (int g = 1; g <= 240; ++g) pc::RunFrame([&] {
    Pause(LinePause());
    PutPixel(60, static_cast<std::uint16_t>(241 - g), kLineColour);
  });

  // 8. Down onto the second picture, where the line goes on.
  ScrollByRows(240);

  // 9. The horizontal line grows from the right edge to column 1.
  SetDrawPage(1);
  ShowPage(1);
  for (int g = 1; g <= 319; ++g) pc::RunFrame([&] {
    Pause(LinePause());
    PutPixel(static_cast<std::uint16_t>(320 - g), 90, kLineColour);
  });

  // 10. A look at both lines.
  Pause(LongPause());

  // 11. Wash out to white: every component below 60 ends at 60.
  for (std::uint16_t k = 1; k <= 60; ++k) pc::RunFrame([&] {
    for (int i = 0; i <= 255; ++i) {
      WriteDac(static_cast<std::uint8_t>(i), Higher(Graphics().SavedPalette[3 * i], k),
               Higher(Graphics().SavedPalette[3 * i + 1], k), Higher(Graphics().SavedPalette[3 * i + 2], k));
    }
    PollRetrace();
  });

  // 12. The third picture's palette; the screen still shows the white.
  LoadOpeningPalette("bren1.pal");

  // 13. The jump to the third picture, colour 10 pure white.
  SetDrawPage(2);
  ShowPage(2);
  WriteDac(kHeldWhite, 63, 63, 63);

  // 14. Down from white to a floor of 4, colour 10 left alone.
  for (std::uint16_t k = 1; k <= 60; ++k) {
    const auto floor = static_cast<std::uint16_t>(64 - k);
    for (int i = 0; i <= 255; ++i) {
      if (i == kHeldWhite) continue;
      WriteDac(static_cast<std::uint8_t>(i), Higher(Graphics().SavedPalette[3 * i], floor),
               Higher(Graphics().SavedPalette[3 * i + 1], floor), Higher(Graphics().SavedPalette[3 * i + 2], floor));
    }
    PollRetrace();
  }

  // 15. Colour 50 turns pure red.
  WriteDac(kRedColour, 63, 0, 0);

  // 16. A look at the third picture.
  Pause(LongPause());

  // 17. Colour 10 gets its own colour back.
  WriteDac(kHeldWhite, Graphics().SavedPalette[3 * kHeldWhite], Graphics().SavedPalette[3 * kHeldWhite + 1],
           Graphics().SavedPalette[3 * kHeldWhite + 2]);

  // 18. The shake: one row down and back, ten times.
  for (int round = 1; round <= 10; ++round) pc::RunFrame([&] {
    PollRetrace();
    SetScrollRow(479);
    PollRetrace();
    SetScrollRow(480);
  });

  // 19. A last look.
  Pause(LastPause());
}

}  // namespace brenthaly
