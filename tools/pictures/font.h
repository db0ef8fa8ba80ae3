// The show's 11 x 11 text font and the big lettering built from it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "art.h"

namespace pictures {

inline constexpr int kGlyphCount = 40;
inline constexpr int kGlyphSize = 11;

// One glyph as 11 rows of 11 bytes, 1 for ink.
using Glyph = std::array<std::uint8_t, kGlyphSize * kGlyphSize>;

// Glyph number (1..40) of a character as the text writer numbers them, 0
// for characters the font file has no glyph for.
int GlyphNumber(char c);

// The font file's 40 glyphs, glyph 1 first.
const std::array<Glyph, kGlyphCount>& FontGlyphs();
std::vector<std::uint8_t> FontFile();

// Glyph for any character this generator letters with: the font's own, plus
// a few signs used only in pictures (, : - / @ ' and the blank).
const Glyph* LetterGlyph(char c);
// Advance of a character in glyph pixels, as the text writer spaces them.
int LetterAdvance(char c);
int TextWidth(std::string_view text);  // in glyph pixels

// Paints text scaled by (sx, sy): each glyph is resampled with bilinear
// smoothing and a threshold, so diagonals come out clean at any size.
// `paint(x, y)` is called for every covered pixel. x0, y0: top left.
template <typename Paint>
void Letter(std::string_view text, double x0, double y0, double sx, double sy, Paint paint);

double GlyphCoverage(const Glyph& g, double u, double v);

template <typename Paint>
void Letter(std::string_view text, double x0, double y0, double sx, double sy, Paint paint) {
  double pen = x0;
  for (char c : text) {
    const Glyph* g = LetterGlyph(c);
    if (g != nullptr) {
      const int px0 = Round(pen);
      const int py0 = Round(y0);
      const int w = Round(9 * sx);
      const int h = Round(12 * sy);
      for (int y = py0 - 1; y <= py0 + h; ++y) {
        for (int x = px0 - 1; x <= px0 + w; ++x) {
          const double u = (x + 0.5 - pen) / sx;
          const double v = (y + 0.5 - y0) / sy;
          if (GlyphCoverage(*g, u, v) >= 0.5) paint(x, y);
        }
      }
    }
    pen += LetterAdvance(c) * sx;
  }
}

}  // namespace pictures
