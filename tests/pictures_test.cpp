// Checks the generated pictures, palettes, font and mesh against the rules
// the show reads them by: run-length codes behind a 128-byte header, whole
// files within the 20,000-byte work buffer, the piece ends of the two
// pictures read in pieces, colour ranges, mask and overlay values, the font
// shape and the mesh's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/buffers.h"
#include "data/picture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kWorkBuffer = 20000;

Bytes ReadData(const std::string& name) {
  std::ifstream in(std::string(BRENTHALY_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A page of 320-pixel rows with spare rows below, so that a picture that
// ran past its last row shows up instead of writing outside the buffer.
struct Page {
  explicit Page(int row_count) : rows(row_count), pixels(static_cast<std::size_t>((row_count + 4) * 320), 0) {}
  int rows;
  std::vector<std::uint8_t> pixels;
  int At(int x, int y) const { return pixels[static_cast<std::size_t>(y * 320 + x)]; }
};

// The decoder's state, carried from piece to piece.
struct Decoder {
  int x = 0;
  int y = 0;
  bool overran = false;  // a run's value byte lay past the end of the data

  void Put(Page& page, int px, std::uint8_t v) {
    const long at = static_cast<long>(y) * 320 + px;
    if (at >= 0 && at < static_cast<long>(page.pixels.size())) page.pixels[static_cast<std::size_t>(at)] = v;
  }

  // Decodes one code at data[p] (0-based); returns the position after it.
  std::size_t Step(const Bytes& data, std::size_t p, Page& page) {
    const std::uint8_t b = data[p++];
    if (b < 192) {
      Put(page, x, b);
      x += 1;
    } else if (b > 192) {
      const int n = b - 192;
      if (p >= data.size()) {
        overran = true;
        return p;
      }
      const std::uint8_t v = data[p++];
      for (int i = 0; i < n; ++i) Put(page, x + i, v);
      x += n;
    }
    if (x >= 320) {
      y += 1;
      x -= 320;
    }
    return p;
  }
};

// Decodes a file read whole: from after the header until `rows` rows are
// complete. Empty when the data ends first.
std::optional<Page> DecodeWhole(const Bytes& file, int rows = 240) {
  Page page(rows);
  Decoder d;
  std::size_t p = 128;
  while (d.y < rows) {
    if (p >= file.size()) return std::nullopt;
    p = d.Step(file, p, page);
    if (d.overran) return std::nullopt;
  }
  return page;
}

struct PieceReport {
  Page page{240};
  bool piece_ends_on_code_end[2] = {false, false};
  int row_at_last_piece = 0;      // row being drawn when the last piece starts
  int column_after_second = -1;   // column where the second piece stopped
  bool complete = false;          // the last row was completed inside the last piece
};

// Reads a file in pieces as the show does. Pieces 1 and 2 decode until the
// read position reaches their end (tested after each whole code); with
// `step_back`, the column then moves back by one before the last piece.
PieceReport DecodePieces(const Bytes& file, const std::array<std::size_t, 3>& sizes, int rows, bool step_back) {
  PieceReport r;
  r.page = Page(rows);
  Decoder d;
  std::size_t start = 0;
  for (int piece = 0; piece < 3; ++piece) {
    const std::size_t size = sizes[static_cast<std::size_t>(piece)];
    const Bytes chunk(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(start + size));
    std::size_t p = piece == 0 ? 128 : 0;
    if (piece < 2) {
      while (p < size) p = d.Step(chunk, p, r.page);
      r.piece_ends_on_code_end[piece] = !d.overran && p == size;
      d.overran = false;
      if (piece == 1) {
        r.column_after_second = d.x;
        if (step_back) d.x -= 1;
      }
    } else {
      r.row_at_last_piece = d.y;
      while (d.y < rows && p < size && !d.overran) p = d.Step(chunk, p, r.page);
      r.complete = d.y == rows && !d.overran;
    }
    start += size;
  }
  return r;
}

Page MustDecode(const std::string& name, int rows = 240) {
  const Bytes file = ReadData(name);
  auto page = DecodeWhole(file, rows);
  if (!page) {
    ADD_FAILURE() << name << ": code stream ends before row " << rows;
    return Page(rows);
  }
  return *page;
}

std::set<int> ColoursUsed(const Page& page) {
  std::set<int> used;
  for (int y = 0; y < page.rows; ++y)
    for (int x = 0; x < 320; ++x) used.insert(page.At(x, y));
  return used;
}

long Count(const Page& page, int colour) {
  return std::count(page.pixels.begin(), page.pixels.begin() + page.rows * 320, colour);
}

struct Colour {
  int r, g, b;
};

Colour PaletteEntry(const Bytes& pal, int i) {
  const auto k = static_cast<std::size_t>(i) * 3;
  return {pal[k], pal[k + 1], pal[k + 2]};
}

double Luma(Colour c) { return 0.30 * c.r + 0.59 * c.g + 0.11 * c.b; }

double Distance(Colour a, Colour c) {
  return std::sqrt(double((a.r - c.r) * (a.r - c.r) + (a.g - c.g) * (a.g - c.g) + (a.b - c.b) * (a.b - c.b)));
}

int Le16(const Bytes& f, std::size_t at) { return f[at] | (f[at + 1] << 8); }

// ---------------------------------------------------------------- files

TEST(PicturesFiles, SizesAndHeaders) {
  struct Case {
    const char* name;
    std::size_t min, max;
    int rows;  // 0: not a picture
  };
  const Case cases[] = {
      {"bren0.qvx", 4840, 4840, 0},        {"bren1.pal", 768, 768, 0},
      {"bren2.pal", 768, 768, 0},          {"bren5.pal", 768, 768, 0},
      {"bren6.pal", 768, 768, 0},          {"bren7.pal", 768, 768, 0},
      {"bren8.pal", 768, 768, 0},          {"bren17.qvx", 15360, 15360, 0},
      {"bren9.qvx", 129, kWorkBuffer, 240}, {"bren10.qvx", 129, kWorkBuffer, 240},
      {"bren11.qvx", 129, kWorkBuffer, 240}, {"bren15.qvx", 129, kWorkBuffer, 240},
      {"bren16.qvx", 129, kWorkBuffer, 240}, {"bren18.qvx", 129, kWorkBuffer, 240},
      {"bren19.qvx", 129, kWorkBuffer, 240}, {"bren20.qvx", 129, kWorkBuffer, 240},
      {"bren13.qvx", 50599, 1u << 20, 240}, {"bren14.qvx", 44113, 1u << 20, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes f = ReadData(c.name);
    EXPECT_GE(f.size(), c.min);
    EXPECT_LE(f.size(), c.max);
    if (c.rows == 0 || f.size() < 128) continue;
    // A valid 8-bit PCX header, so that picture tools open the files too.
    EXPECT_EQ(f[0], 0x0a);
    EXPECT_EQ(f[2], 1);
    EXPECT_EQ(f[3], 8);
    EXPECT_EQ(Le16(f, 8) - Le16(f, 4) + 1, 320);
    EXPECT_EQ(Le16(f, 10) - Le16(f, 6) + 1, c.rows);
    EXPECT_EQ(f[65], 1);
    EXPECT_EQ(Le16(f, 66), 320);
  }
}

TEST(PicturesFiles, PalettesAreSixBitWithDarkFrameBackgrounds) {
  for (const char* name : {"bren1.pal", "bren2.pal", "bren5.pal", "bren6.pal", "bren7.pal", "bren8.pal"}) {
    SCOPED_TRACE(name);
    const Bytes pal = ReadData(name);
    ASSERT_EQ(pal.size(), 768u);
    EXPECT_LE(*std::max_element(pal.begin(), pal.end()), 63);
  }
  // Entry 0 shows around the effects' frames.
  for (const char* name : {"bren2.pal", "bren6.pal", "bren7.pal"}) {
    SCOPED_TRACE(name);
    const Colour c = PaletteEntry(ReadData(name), 0);
    EXPECT_LE(c.r + c.g + c.b, 9);
  }
}

// ------------------------------------------------------- whole pictures

TEST(PicturesWhole, DecodeWithinRowsAndColourRanges) {
  struct Case {
    const char* name;
    int max_colour;
  };
  for (const Case& c : {Case{"bren9.qvx", 40}, Case{"bren10.qvx", 40}, Case{"bren20.qvx", 40},
                        Case{"bren11.qvx", 255}, Case{"bren15.qvx", 255}}) {
    SCOPED_TRACE(c.name);
    const Page page = MustDecode(c.name);
    EXPECT_LE(*ColoursUsed(page).rbegin(), c.max_colour);
  }
}

TEST(PicturesWhole, ShowsCodeReaderAgrees) {
  auto buffers = std::make_unique<brenthaly::SharedBuffers>();
  brenthaly::bound_buffers = buffers.get();
  // The show's own code reader, fed the file as the show reads it, paints
  // the same picture as the decoder here.
  for (const char* name : {"bren9.qvx", "bren10.qvx", "bren11.qvx", "bren15.qvx", "bren16.qvx", "bren18.qvx",
                           "bren19.qvx", "bren20.qvx"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadData(name);
    ASSERT_LE(file.size(), kWorkBuffer);
    std::copy(file.begin(), file.end(), brenthaly::Buffers().WorkBuffer.Data());
    Page shown(240);
    brenthaly::PictureCodes codes;
    codes.Start(static_cast<std::uint32_t>(file.size()));
    brenthaly::DecodeCodes(codes, 240, [&](std::int16_t x, std::int16_t y, const brenthaly::PictureCode& code) {
      for (int i = 0; i < code.count; ++i) {
        const long at = static_cast<long>(y) * 320 + x + i;
        if (at >= 0 && at < static_cast<long>(shown.pixels.size())) shown.pixels[static_cast<std::size_t>(at)] = code.value;
      }
    });
    EXPECT_EQ(codes.y, 240);
    EXPECT_EQ(shown.pixels, MustDecode(name).pixels);
  }
  brenthaly::bound_buffers = nullptr;
}

TEST(PicturesWhole, OpeningLineColourStandsOut) {
  const Bytes pal = ReadData("bren2.pal");
  const Colour line = PaletteEntry(pal, 25);
  for (int i = 0; i <= 40; ++i) {
    if (i == 25) continue;
    EXPECT_GE(Distance(line, PaletteEntry(pal, i)), 18.0) << "colour " << i;
  }
  // The growing lines are drawn in it; the pictures hardly use it.
  for (const char* name : {"bren9.qvx", "bren10.qvx"}) {
    EXPECT_LE(Count(MustDecode(name), 25), 320 * 240 / 100) << name;
  }
}

TEST(PicturesWhole, OpeningPagesJoinSeamlessly) {
  // The view scrolls from the first picture into the second: the last row
  // of one and the first row of the other should look alike.
  const Bytes pal = ReadData("bren2.pal");
  const Page top = MustDecode("bren9.qvx");
  const Page bottom = MustDecode("bren10.qvx");
  double total = 0;
  for (int x = 0; x < 320; ++x) total += std::abs(Luma(PaletteEntry(pal, top.At(x, 239))) - Luma(PaletteEntry(pal, bottom.At(x, 0))));
  EXPECT_LE(total / 320, 6.0);
}

TEST(PicturesWhole, WatcherGivesItsLightAndEyeARole) {
  const Page page = MustDecode("bren15.qvx");
  EXPECT_GT(Count(page, 10), 20);
  EXPECT_GT(Count(page, 50), 4);
}

TEST(PicturesWhole, TextBackgroundLeavesRoomForRaisedText) {
  const Page page = MustDecode("bren11.qvx");
  const Bytes pal = ReadData("bren5.pal");
  for (int c : ColoursUsed(page)) {
    SCOPED_TRACE(c);
    EXPECT_LE(c % 16, 3) << "base colours keep 4 entries of their band for text";
    // One glyph raises by 4, two glyphs sharing a column by 8.
    EXPECT_GE(Luma(PaletteEntry(pal, c + 4)) - Luma(PaletteEntry(pal, c)), 20.0);
    EXPECT_GE(Luma(PaletteEntry(pal, c + 8)), Luma(PaletteEntry(pal, c + 4)) - 1.0);
  }
}

TEST(PicturesWhole, MaskHoldsTheLogoInView) {
  const Page page = MustDecode("bren16.qvx");
  long ones = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int v = page.At(x, y);
      EXPECT_TRUE(v == 0 || v == 1) << x << "," << y;
      if (v == 1) {
        ++ones;
        EXPECT_LE(y, 238) << "row 239 of the mask is never on screen";
      }
    }
  }
  EXPECT_GT(ones, 3000);
  EXPECT_LT(ones, 320 * 240 / 2);
}

TEST(PicturesWhole, OverlaysAvoidTheRotatingRamps) {
  for (const char* name : {"bren18.qvx", "bren19.qvx"}) {
    SCOPED_TRACE(name);
    const Page page = MustDecode(name);
    const std::set<int> used = ColoursUsed(page);
    for (int c : used) {
      EXPECT_FALSE(c >= 10 && c <= 31) << c;
      EXPECT_FALSE(c >= 50 && c <= 71) << c;
    }
    EXPECT_TRUE(used.count(3)) << "transparent background";
    EXPECT_TRUE(used.count(2)) << "tinted shadows";
    EXPECT_TRUE(used.count(1)) << "white text";
    EXPECT_GT(Count(page, 3), 320 * 240 / 4) << "mostly stripes showing through";
  }
}

// --------------------------------------------------- pictures in pieces

TEST(PicturesPieces, SwirledPictureMeetsItsPieceEnds) {
  const Bytes file = ReadData("bren13.qvx");
  ASSERT_GE(file.size(), 50599u);
  const PieceReport r = DecodePieces(file, {20000, 20000, 10599}, 240, false);
  EXPECT_TRUE(r.piece_ends_on_code_end[0]);
  EXPECT_TRUE(r.piece_ends_on_code_end[1]);
  EXPECT_LT(r.row_at_last_piece, 240) << "row 240 must be completed by the last piece";
  EXPECT_TRUE(r.complete);
  // In pieces or whole, the same picture.
  const auto whole = DecodeWhole(file);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::vector(r.page.pixels.begin(), r.page.pixels.begin() + 240 * 320),
            std::vector(whole->pixels.begin(), whole->pixels.begin() + 240 * 320));
  // Both the washing colours and the lasting ones carry the picture.
  long low = 0, high = 0;
  for (int i = 0; i < 240 * 320; ++i) (r.page.pixels[static_cast<std::size_t>(i)] <= 55 ? low : high)++;
  EXPECT_GT(low, 320 * 240 / 10);
  EXPECT_GT(high, 320 * 240 / 10);
}

TEST(PicturesPieces, TallPictureSurvivesTheStepBack) {
  const Bytes file = ReadData("bren14.qvx");
  ASSERT_GE(file.size(), 44113u);
  const PieceReport r = DecodePieces(file, {20000, 20000, 4113}, 480, true);
  EXPECT_TRUE(r.piece_ends_on_code_end[0]);
  EXPECT_TRUE(r.piece_ends_on_code_end[1]) << "the second piece ends exactly at its end";
  EXPECT_NE(r.column_after_second, 0);
  EXPECT_LT(r.row_at_last_piece, 480);
  EXPECT_TRUE(r.complete);
  // The third piece starts by drawing the second piece's last pixel again:
  // one pixel, the same colour.
  const std::uint8_t first = file[40000];
  const int repeated = first < 192 ? first : (first == 193 ? file[40001] : -1);
  ASSERT_NE(repeated, -1) << "the third piece must start with a single pixel";
  const Page& page = r.page;
  // Decoding the stream straight through without that pixel gives the same
  // picture as the show's stepped-back reading.
  Bytes straight(file.begin(), file.begin() + 40000);
  straight.insert(straight.end(), file.begin() + (first < 192 ? 40001 : 40002), file.end());
  const auto whole = DecodeWhole(straight, 480);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::vector(page.pixels.begin(), page.pixels.begin() + 480 * 320),
            std::vector(whole->pixels.begin(), whole->pixels.begin() + 480 * 320));
}

// ------------------------------------------------------------------ font

int GlyphInk(const Bytes& font, int glyph, int row, int col) {
  return font[static_cast<std::size_t>((glyph - 1) * 121 + row * 11 + col)] != 0;
}

TEST(PicturesFont, GlyphShapes) {
  const Bytes font = ReadData("bren0.qvx");
  ASSERT_EQ(font.size(), 4840u);
  std::set<std::string> shapes;
  for (int g = 1; g <= 40; ++g) {
    SCOPED_TRACE(g);
    int ink = 0;
    for (int r = 0; r < 11; ++r)
      for (int j = 0; j < 11; ++j) {
        ink += GlyphInk(font, g, r, j);
        if (j >= 8) {
          EXPECT_FALSE(GlyphInk(font, g, r, j)) << "columns 8..10 are never drawn";
        }
      }
    EXPECT_GE(ink, 4);
    shapes.insert(std::string(font.begin() + (g - 1) * 121, font.begin() + g * 121));
  }
  EXPECT_EQ(shapes.size(), 40u) << "every glyph differs";

  // "i" (glyph 9) advances only 4 and is drawn one pixel left.
  for (int r = 0; r < 11; ++r)
    for (int j = 0; j < 8; ++j)
      if (GlyphInk(font, 9, r, j)) {
        EXPECT_TRUE(j >= 1 && j <= 3) << "i inks column " << j;
      }

  // Only g, j, p, q and y reach below the baseline, and they fit the cell.
  const std::set<int> descenders = {7, 10, 16, 17, 25};
  for (int g = 1; g <= 40; ++g) {
    bool below = false;
    for (int r = 9; r < 11; ++r)
      for (int j = 0; j < 8; ++j) below |= GlyphInk(font, g, r, j) != 0;
    EXPECT_EQ(below, descenders.count(g) == 1) << "glyph " << g;
  }
}

// ------------------------------------------------------------------ mesh

TEST(PicturesMesh, PointsStayInBoundsAndLoopSmoothly) {
  const Bytes pts = ReadData("bren17.qvx");
  ASSERT_EQ(pts.size(), 15360u);
  const auto at = [&](int f, int p, int k) { return int(pts[static_cast<std::size_t>(((f - 1) * 80 + p - 1) * 3 + k)]); };
  for (int f = 1; f <= 64; ++f)
    for (int p = 1; p <= 80; ++p) {
      EXPECT_TRUE(at(f, p, 0) >= 5 && at(f, p, 0) <= 167) << f << "/" << p;
      EXPECT_TRUE(at(f, p, 1) >= 2 && at(f, p, 1) <= 150) << f << "/" << p;
      EXPECT_LE(at(f, p, 2), 70) << f << "/" << p;
    }
  // Frames 2..64 play in a loop: every step, including 64 back to 2, moves
  // each point a little, and the shape does move.
  int largest = 0;
  long total = 0;
  for (int i = 0; i < 63; ++i) {
    const int f = 2 + i, g = i == 62 ? 2 : f + 1;
    for (int p = 1; p <= 80; ++p) {
      const int d = std::abs(at(f, p, 0) - at(g, p, 0)) + std::abs(at(f, p, 1) - at(g, p, 1));
      largest = std::max(largest, d);
      total += d;
    }
  }
  EXPECT_LE(largest, 16);
  EXPECT_GT(total, 63 * 80);
}

}  // namespace
