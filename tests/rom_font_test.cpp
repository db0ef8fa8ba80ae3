// The machine's ROM font and the colour tables of its video BIOS.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <ostream>
#include <string>

#include "machine/bios_palettes.h"
#include "machine/rom_font.h"

namespace brenthaly::machine {

// Checks the 256 glyphs of an 8x16 font by where their ink falls, and two 256-entry colour tables
// by their entries. A glyph is 16 bytes, top line first, with bit 0x80 as the leftmost dot; a
// colour has three components of 0 to 63. The font tests read these bytes directly, and small
// helpers turn them into blankness, a name for failure messages or the arms of a line character.
// The tests share no state, so they run in any order. The colour printer stays outside the unnamed
// namespace because GoogleTest finds it by argument-dependent lookup in the colour type's own
// namespace.
static void PrintTo(const Rgb6& colour, std::ostream* out) {
  *out << '(' << int{colour.r} << ", " << int{colour.g} << ", " << int{colour.b} << ')';
}

namespace {

bool IsBlank(const RomGlyph& glyph) {
  for (std::uint8_t line : glyph) {
    if (line != 0) return false;
  }
  return true;
}

// Quotes a code only where ASCII has a visible character: 65 gives 'A', while the space, control
// codes and everything from 127 up give their number, as in "code 132".
std::string GlyphName(int code) {
  if (code > 32 && code < 127) return std::string("'") + static_cast<char>(code) + "'";
  return "code " + std::to_string(code);
}

TEST(RomFont, DrawsExactlyThePrintableAsciiUmlautsBlocksAndLines) {
  const auto& font = RomFont8x16();
  for (int code = 0; code < 256; ++code) {
    // The comparison works both ways: a missing glyph fails, and so does ink in a code outside
    // these ranges, such as the space (32), 127 or 224 to 255.
    const bool drawn = (code >= 33 && code <= 126) || code == 132 || code == 148 ||
                       (code >= 176 && code <= 223);
    EXPECT_EQ(!IsBlank(font[static_cast<std::size_t>(code)]), drawn) << GlyphName(code);
  }
}

TEST(RomFont, PrintableGlyphsKeepClearOfTheNextTextRowAndTheNextCell) {
  const auto& font = RomFont8x16();
  for (int code = 33; code <= 126; ++code) {
    const RomGlyph& glyph = font[static_cast<std::size_t>(code)];
    EXPECT_EQ(glyph[0], 0) << GlyphName(code) << " touches the row above";
    EXPECT_EQ(glyph[15], 0) << GlyphName(code) << " touches the row below";
    const bool alphanumeric = (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') ||
                              (code >= 'a' && code <= 'z');
    // Punctuation may use the rightmost column; only letters and digits must leave it empty, so
    // that two of them side by side have a gap.
    if (!alphanumeric) continue;
    for (std::uint8_t line : glyph) {
      EXPECT_EQ(line & 0x01, 0) << GlyphName(code) << " runs into the next cell";
    }
  }
}

TEST(RomFont, LettersAndDigitsAreAllDistinct) {
  const auto& font = RomFont8x16();
  std::string symbols;
  for (char c = '0'; c <= '9'; ++c) symbols += c;
  for (char c = 'A'; c <= 'Z'; ++c) symbols += c;
  for (char c = 'a'; c <= 'z'; ++c) symbols += c;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    // Starting at i + 1 compares each pair once and never a symbol with itself: 62 symbols make
    // 1,891 pairs.
    for (std::size_t j = i + 1; j < symbols.size(); ++j) {
      EXPECT_NE(font[static_cast<unsigned char>(symbols[i])],
                font[static_cast<unsigned char>(symbols[j])])
          << symbols[i] << " and " << symbols[j] << " look the same";
    }
  }
}

TEST(RomFont, LowercaseLettersShareOneXHeightAndCapitalsOneBaseline) {
  const auto& font = RomFont8x16();
  // Line 11 is the baseline: every letter has ink on it, and letters without
  // descenders have none below it.
  const std::string descenders = "gjpqy";
  for (int code = 'a'; code <= 'z'; ++code) {
    const RomGlyph& glyph = font[static_cast<std::size_t>(code)];
    EXPECT_NE(glyph[11], 0) << GlyphName(code);
    EXPECT_NE(glyph[5], 0) << GlyphName(code) << " does not reach the x-height";
    const bool descends = descenders.find(static_cast<char>(code)) != std::string::npos;
    EXPECT_EQ(glyph[12] != 0, descends) << GlyphName(code);
  }
  for (int code = 'A'; code <= 'Z'; ++code) {
    const RomGlyph& glyph = font[static_cast<std::size_t>(code)];
    EXPECT_NE(glyph[2], 0) << GlyphName(code) << " does not reach the cap height";
    EXPECT_EQ(glyph[1], 0) << GlyphName(code);
    EXPECT_NE(glyph[11], 0) << GlyphName(code);
    if (code != 'Q') {
      EXPECT_EQ(glyph[12], 0) << GlyphName(code);
    }
  }
}

TEST(RomFont, UmlautsAreTheirLettersWithDotsAbove) {
  const auto& font = RomFont8x16();
  const std::array<std::array<int, 2>, 2> pairs = {{{132, 'a'}, {148, 'o'}}};
  for (const auto& [umlaut, letter] : pairs) {
    const RomGlyph& with_dots = font[static_cast<std::size_t>(umlaut)];
    const RomGlyph& plain = font[static_cast<std::size_t>(letter)];
    for (std::size_t line = 5; line < 16; ++line) {
      EXPECT_EQ(with_dots[line], plain[line]) << GlyphName(umlaut) << " line " << line;
    }
    int dots = 0;
    for (std::size_t line = 0; line < 5; ++line) dots += std::popcount(with_dots[line]);
    EXPECT_GT(dots, 0) << GlyphName(umlaut);
  }
}

TEST(RomFont, ShadesAndBlocksCoverTheirShareOfTheCell) {
  const auto& font = RomFont8x16();
  struct Case {
    int code;
    int lit_dots;  // of 128
  };
  const Case cases[] = {{176, 32}, {177, 64}, {178, 96}, {219, 128},
                        {220, 64}, {221, 64}, {222, 64}, {223, 64}};
  for (const Case& c : cases) {
    int lit = 0;
    for (std::uint8_t line : font[static_cast<std::size_t>(c.code)]) lit += std::popcount(line);
    EXPECT_EQ(lit, c.lit_dots) << GlyphName(c.code);
  }
  // The dot counts can't tell one half block from another, as all four light 64 dots; these lines
  // pin down which half is lit.
  for (std::size_t line = 0; line < 16; ++line) {
    EXPECT_EQ(font[220][line], line >= 8 ? 0xFF : 0x00) << "lower half, line " << line;
    EXPECT_EQ(font[223][line], line < 8 ? 0xFF : 0x00) << "upper half, line " << line;
    EXPECT_EQ(font[221][line], 0xF0) << "left half, line " << line;
    EXPECT_EQ(font[222][line], 0x0F) << "right half, line " << line;
  }
}

// The arms of a box-drawing character, read off its edges: 0 none, 1 single,
// 2 double. Any other edge pattern would not join its neighbour.
struct Arms {
  int up, down, left, right;
  friend bool operator==(const Arms&, const Arms&) = default;
};

// Reads a glyph's top or bottom line whole. 0x18 is one stroke on the middle two dots, 0x66 two
// strokes with a two-dot gap; -1 stands in no expected entry, so any other pattern fails the
// comparison.
int VerticalArm(std::uint8_t edge_line) {
  switch (edge_line) {
    case 0x00: return 0;
    case 0x18: return 1;
    case 0x66: return 2;
    default: return -1;
  }
}

int HorizontalArm(const RomGlyph& glyph, std::uint8_t column_bit) {
  unsigned rows = 0;
  for (std::size_t line = 0; line < 16; ++line) {
    if (glyph[line] & column_bit) rows |= 1u << line;
  }
  switch (rows) {
    case 0: return 0;
    case 1u << 8: return 1;
    case (1u << 7) | (1u << 9): return 2;
    default: return -1;
  }
}

TEST(RomFont, BoxDrawingCharactersJoinAtTheirEdgesInCodePage437Order) {
  const auto& font = RomFont8x16();
  // Up, down, left, right for 0xB3-0xDA.
  const std::array<Arms, 40> expected = {{
      {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0}, {0, 2, 1, 0},  // B3-B7
      {0, 1, 2, 0}, {2, 2, 2, 0}, {2, 2, 0, 0}, {0, 2, 2, 0}, {2, 0, 2, 0},  // B8-BC
      {2, 0, 1, 0}, {1, 0, 2, 0}, {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 0, 1, 1},  // BD-C1
      {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 0, 2},  // C2-C6
      {2, 2, 0, 1}, {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2}, {0, 2, 2, 2},  // C7-CB
      {2, 2, 0, 2}, {0, 0, 2, 2}, {2, 2, 2, 2}, {1, 0, 2, 2}, {2, 0, 1, 1},  // CC-D0
      {0, 1, 2, 2}, {0, 2, 1, 1}, {2, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 2},  // D1-D5
      {0, 2, 0, 1}, {2, 2, 1, 1}, {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1},  // D6-DA
  }};
  // Entry i belongs to code 0xB3 + i, so the 40 entries end at 0xDA. Only the edges are compared;
  // the strokes inside the cell are not looked at.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int code = 0xB3 + static_cast<int>(i);
    const RomGlyph& glyph = font[static_cast<std::size_t>(code)];
    const Arms arms = {VerticalArm(glyph[0]), VerticalArm(glyph[15]), HorizontalArm(glyph, 0x80),
                       HorizontalArm(glyph, 0x01)};
    EXPECT_EQ(arms, expected[i]) << GlyphName(code) << " has arms " << arms.up << arms.down
                                 << arms.left << arms.right;
  }
}

TEST(BiosPalettes, Mode13StartsWithTheSixteenColoursAndTheGreyRamp) {
  const auto& palette = DefaultPalette256();
  const std::array<Rgb6, 16> colours = {{
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
      {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
      {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
      {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
  }};
  // The ramp is not linear: its steps vary from 3 to 7, so no single multiplier gives these
  // values.
  const std::array<std::uint8_t, 16> greys = {0, 5, 8, 11, 14, 17, 20, 24,
                                              28, 32, 36, 40, 45, 50, 56, 63};
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(palette[i], colours[i]) << "entry " << i;
    EXPECT_EQ(palette[16 + i], (Rgb6{greys[i], greys[i], greys[i]})) << "entry " << 16 + i;
  }
  // These eight entries follow the last hue ring, which ends at 32 + 9 * 24 - 1 = 247.
  for (std::size_t i = 248; i < 256; ++i) EXPECT_EQ(palette[i], Rgb6{}) << "entry " << i;
}

TEST(BiosPalettes, Mode13HueRingsRunFromBlueRoundToBlue) {
  const auto& palette = DefaultPalette256();
  // Each side of the ring takes four steps and moves one component while the other two hold: blue
  // to magenta raises red through 16, 31 and 47 to 63. Red therefore falls on entry 8 and green on
  // entry 16.
  const std::array<Rgb6, 24> first_ring = {{
      {0, 0, 63},  {16, 0, 63}, {31, 0, 63}, {47, 0, 63}, {63, 0, 63}, {63, 0, 47},
      {63, 0, 31}, {63, 0, 16}, {63, 0, 0},  {63, 16, 0}, {63, 31, 0}, {63, 47, 0},
      {63, 63, 0}, {47, 63, 0}, {31, 63, 0}, {16, 63, 0}, {0, 63, 0},  {0, 63, 16},
      {0, 63, 31}, {0, 63, 47}, {0, 63, 63}, {0, 47, 63}, {0, 31, 63}, {0, 16, 63},
  }};
  for (std::size_t i = 0; i < first_ring.size(); ++i) {
    EXPECT_EQ(palette[32 + i], first_ring[i]) << "entry " << 32 + i;
  }
  // Each later ring starts at its own pure blue and passes red and green at
  // its middle entries.
  struct Ring {
    std::uint8_t low, high;
  };
  // Three peaks (63, 28, 16), each with three floors; a higher floor gives a paler ring. Ring 2 is
  // {45, 63} and starts at 32 + 24 * 2 = 80, the entry checked by number below.
  const std::array<Ring, 9> rings = {
      {{0, 63}, {31, 63}, {45, 63}, {0, 28}, {14, 28}, {20, 28}, {0, 16}, {8, 16}, {11, 16}}};
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const std::size_t base = 32 + 24 * k;
    const auto [low, high] = rings[k];
    EXPECT_EQ(palette[base], (Rgb6{low, low, high})) << "ring " << k << " blue";
    EXPECT_EQ(palette[base + 8], (Rgb6{high, low, low})) << "ring " << k << " red";
    EXPECT_EQ(palette[base + 16], (Rgb6{low, high, low})) << "ring " << k << " green";
  }
  EXPECT_EQ(palette[80], (Rgb6{45, 45, 63}));   // third ring's blue
  EXPECT_EQ(palette[81], (Rgb6{49, 45, 63}));
  // One step short of blue again: green has come down from 16 to 12, just above the ring's floor
  // of 11.
  EXPECT_EQ(palette[247], (Rgb6{11, 12, 16}));  // the last hue
}

TEST(BiosPalettes, TextModeColoursAreTheSixteenColoursThroughTheAttributePalette) {
  const auto& dac = TextModePalette();
  const auto& attribute = TextAttributePalette();
  const std::array<std::uint8_t, 16> registers = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                                  0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
  EXPECT_EQ(attribute, registers);
  for (std::size_t colour = 0; colour < 16; ++colour) {
    // A text colour takes two lookups, first the attribute register and then the DAC entry it
    // names. Colour 6 goes through 0x14 to {42, 21, 0}, and colour 8 through 0x38 to {21, 21, 21},
    // so changing either table alone breaks the match.
    EXPECT_EQ(dac[attribute[colour]], DefaultPalette256()[colour]) << "text colour " << colour;
  }
}

TEST(BiosPalettes, TextModeDacHoldsTheSixtyFourEgaColours) {
  const auto& dac = TextModePalette();
  struct Case {
    std::size_t index;
    Rgb6 colour;
  };
  // Each index bit adds to one component: bits 0 to 2 add 42 to blue, green and red, bits 3 to 5
  // add 21 in the same order. 0x35 is 0x20 + 0x10 + 0x04 + 0x01, which makes red 21 + 42 = 63,
  // green 21 and blue 42.
  const Case cases[] = {
      {0x00, {0, 0, 0}},    {0x01, {0, 0, 42}},  {0x02, {0, 42, 0}},   {0x04, {42, 0, 0}},
      {0x08, {0, 0, 21}},   {0x10, {0, 21, 0}},  {0x20, {21, 0, 0}},   {0x24, {63, 0, 0}},
      {0x2A, {21, 42, 21}}, {0x3F, {63, 63, 63}}, {0x1B, {0, 63, 63}}, {0x35, {63, 21, 42}},
  };
  for (const Case& c : cases) EXPECT_EQ(dac[c.index], c.colour) << "entry " << c.index;
  // The 64 colours repeat through the rest of the table, so entry 64 equals entry 0 and entry 255
  // equals entry 63.
  for (std::size_t i = 64; i < 256; ++i) EXPECT_EQ(dac[i], dac[i % 64]) << "entry " << i;
}

}  // namespace
}  // namespace brenthaly::machine
