#include "text/writer.h"

#include <algorithm>
#include <array>

#include "data/buffers.h"
#include "data/files.h"
#include "data/picture.h"
#include "vga/draw.h"
#include "vga/palette.h"

namespace brenthaly {

namespace {

constexpr char kTerminator = '*';
constexpr int kAdvance = 7;
constexpr int kNarrowShift = 3;  // an "i" takes 4 pixels of advance, not 7
constexpr int kPasses = 4;
constexpr int kWritePolls = 15;
constexpr int kErasePolls = 1;

// Character code to glyph number, in the order of the font file; 0 is no
// glyph.
constexpr std::array<std::uint8_t, 256> MakeGlyphIndex() {
  std::array<std::uint8_t, 256> index{};
  const char* letters = "abcdefghijklmnopqrst";
  for (int i = 0; i < 20; ++i) index[static_cast<std::uint8_t>(letters[i])] = static_cast<std::uint8_t>(i + 1);
  index['v'] = 21;
  index['w'] = 22;
  index['x'] = 23;
  index['z'] = 24;
  index['y'] = 25;
  index[132] = 26;  // a-umlaut
  index[148] = 27;  // o-umlaut
  index['.'] = 28;
  for (int d = 1; d <= 9; ++d) index[static_cast<std::uint8_t>('0' + d)] = static_cast<std::uint8_t>(28 + d);
  index['0'] = 38;
  index['!'] = 39;
  index['u'] = 40;
  return index;
}
constexpr std::array<std::uint8_t, 256> GlyphIndex = MakeGlyphIndex();

// Character k of a line; past the end of a line without its "*", the end
// stands for the terminator.
char CharacterAt(std::string_view text, int k) {
  return static_cast<std::size_t>(k) < text.size() ? text[static_cast<std::size_t>(k)] : kTerminator;
}

// Both the write and the erase: every character takes four passes, each
// followed by `polls` retrace polls. An "i" is drawn one pixel left of its
// cell and pulls everything after it 3 pixels to the left.
void FadeTextLine(std::string_view text, std::int16_t x, std::int16_t y, std::uint8_t mode, int polls) {
  int k = 0;
  // Each pass of the loop is one call of pc::RunFrame, which says whether it goes on.
  const auto frame_body = [&] {
    for (int pass = 1; pass <= kPasses; ++pass) {
      const auto ch = static_cast<std::uint8_t>(CharacterAt(text, k));
      if (ch == 'i') {
        DrawGlyph(ch, static_cast<std::int16_t>(x + kAdvance * k - 1), y, mode);
        if (pass == kPasses) x = static_cast<std::int16_t>(x - kNarrowShift);
      } else {
        DrawGlyph(ch, static_cast<std::int16_t>(x + kAdvance * k), y, mode);
      }
      for (int i = 1; i <= polls; ++i) PollRetrace();
    }
    k = k + 1;
    if (CharacterAt(text, k) == kTerminator) return false;
    return true;
  };
  while (pc::RunFrame(frame_body)) {
  }
}

}  // namespace

void DrawGlyph(std::uint8_t ch, std::int16_t x, std::int16_t y, std::uint8_t mode) {
  const std::uint8_t g = GlyphIndex[ch];
  if (g == 0) return;
  if (mode != 0 && mode != 1) return;
  for (int r = 0; r <= 10; ++r) {
    for (int j = 0; j <= 7; ++j) {
      if (Buffers().FontGlyphs.At(g, static_cast<std::size_t>(r), static_cast<std::size_t>(j)) == 0) continue;
      const auto px = static_cast<std::uint16_t>(x + 1 + j);
      const auto py = static_cast<std::uint16_t>(y + r);
      const std::uint8_t colour = GetPixel(px, py);
      PutPixel(px, py, static_cast<std::uint8_t>(mode == 1 ? colour + 1 : colour - 1));
    }
  }
}

void WriteTextLine(std::string_view text, std::int16_t x, std::int16_t y) {
  FadeTextLine(text, x, y, 1, kWritePolls);
}

void EraseTextLine(std::string_view text, std::int16_t x, std::int16_t y) {
  FadeTextLine(text, x, y, 0, kErasePolls);
}

void ShowTextBackground() {
  // White at once.
  for (int i = 0; i <= 255; ++i) WriteDac(static_cast<std::uint8_t>(i), 63, 63, 63);
  SetDrawPage(1);
  ShowPage(1);
  ClearDrawPage(0);
  LoadPicture("bren11.qvx", 240);
  ReadPaletteFile("bren5.pal");
  CopyPaletteToSaved();
  // Down from white to a floor of 1 in 60 steps.
  for (int s = 1; s <= 60; ++s) pc::RunFrame([&] {
    const auto floor = static_cast<std::uint8_t>(61 - s);
    for (int i = 0; i <= 255; ++i) {
      WriteDac(static_cast<std::uint8_t>(i), std::max(Graphics().SavedPalette[3 * i], floor),
               std::max(Graphics().SavedPalette[3 * i + 1], floor),
               std::max(Graphics().SavedPalette[3 * i + 2], floor));
    }
    PollRetrace();
  });
}

}  // namespace brenthaly
