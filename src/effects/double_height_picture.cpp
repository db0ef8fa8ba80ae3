// The tall picture: the one-page 320 × 480 mode, a 480-row picture that fades
// in from black, and the loading of the mesh's point tables while it is shown.
#include <algorithm>
#include <cstdint>

#include "data/buffers.h"
#include "data/files.h"
#include "data/picture.h"
#include "effects/effects.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly {

namespace {

constexpr std::int16_t kTallPictureRows = 480;
constexpr std::uint32_t kTallLastPieceBytes = 4113;
constexpr int kFadeInSteps = 100;
constexpr int kPausePolls = 1500;

}  // namespace

void DoubleHeightPicture() {
  // The three pages of the 320 × 240 mode, all cleared, then white to black.
  SetDrawPage(0);
  ClearDrawPage(0);
  SetDrawPage(1);
  ClearDrawPage(0);
  SetDrawPage(2);
  ClearDrawPage(0);
  FadeWhiteToBlack();

  // Type 5 allows a single page, so the first call is refused and changes
  // nothing; the second sets 320 × 480 with its one page of 480 rows.
  SetUnchainedMode(5, 320, 240, 3);
  SetUnchainedModeByType(5);
  SetDrawPage(0);
  ShowPage(0);
  ClearDrawPage(0);

  for (int i = 0; i <= 255; ++i) WriteDac(static_cast<std::uint8_t>(i), 0, 0, 0);

  // Larger than WorkBuffer: three pieces. The column steps back by one
  // before the last piece.
  DecodePictureInPieces("bren14.qvx", kTallPictureRows, kTallLastPieceBytes, true);

  ReadPaletteFile("bren8.pal");
  CopyPaletteToSaved();

  // From black: a component reaches its saved value at step k = value, so
  // the picture is complete at step 63; the rest of the steps only take time.
  for (int k = 1; k <= kFadeInSteps; ++k) pc::RunFrame([&] {
    const auto ceiling = static_cast<std::uint8_t>(k);
    for (int i = 0; i <= 255; ++i) {
      WriteDac(static_cast<std::uint8_t>(i), std::min(Graphics().SavedPalette[3 * i], ceiling),
               std::min(Graphics().SavedPalette[3 * i + 1], ceiling),
               std::min(Graphics().SavedPalette[3 * i + 2], ceiling));
    }
    PollRetrace();
  });

  // One byte per read: the loading time adds to the time the picture is shown.
  LoadPointTables();

  for (int i = 1; i <= kPausePolls; ++i) PollRetrace();
}

}  // namespace brenthaly
