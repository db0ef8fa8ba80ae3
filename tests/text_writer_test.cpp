// The font writer: which glyph each character draws, where the characters of
// a line land (the narrow "i"), how colours rise and wrap and come back
// exactly when the line is erased, how long a line takes, and the text-page
// background with its fade from white.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "data/buffers.h"
#include "test_support.h"
#include "text/writer.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly::testing {
namespace {

class TextWriterTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
    SetDrawPage(1);
    ShowPage(1);
  }

  // Every glyph inks only the pixels `inked` gives it.
  template <class Inked>
  static void MakeFont(Inked inked) {
    for (int g = 1; g <= 40; ++g) {
      for (int r = 0; r <= 10; ++r) {
        for (int j = 0; j <= 10; ++j) {
          Buffers().FontGlyphs(static_cast<std::size_t>(g), static_cast<std::size_t>(r * 11 + j + 1)) =
              inked(g, r, j) ? 0xFF : 0;
        }
      }
    }
  }
  std::uint8_t Pixel(int x, int y) { return PagePixel(1, x, y); }
};

TEST_F(TextWriterTest, EachCharacterDrawsItsGlyphInTheFontFileOrder) {
  // Glyph g inks column 0 of the rows where g has a bit set, and columns 8
  // to 10 everywhere, which are never drawn.
  MakeFont([](int g, int r, int j) { return j >= 8 || (j == 0 && r < 6 && ((g >> r) & 1) != 0); });
  const std::pair<std::uint8_t, int> cases[] = {
      {'a', 1},   {'i', 9},   {'t', 20},  {'u', 40},  {'v', 21},  {'x', 23},  {'z', 24},
      {'y', 25},  {132, 26},  {148, 27},  {'.', 28},  {'1', 29},  {'9', 37},  {'0', 38},
      {'!', 39},  {'A', 0},   {' ', 0},   {',', 0},   {':', 0},   {'*', 0},   {'U', 0},
  };
  for (const auto& [ch, glyph] : cases) {
    SCOPED_TRACE(static_cast<int>(ch));
    ClearDrawPage(0);
    DrawGlyph(ch, 10, 20, 1);
    int drawn = 0;
    for (int r = 0; r < 6; ++r) drawn |= (Pixel(11, 20 + r) == 1 ? 1 : 0) << r;
    EXPECT_EQ(drawn, glyph);
    EXPECT_EQ(Pixel(10, 20), 0);
    EXPECT_EQ(Pixel(19, 20), 0);  // column 8 of the glyph
  }
  // Only modes 1 and 0 draw.
  ClearDrawPage(5);
  DrawGlyph('a', 10, 20, 2);
  EXPECT_EQ(Pixel(11, 20), 5);
  DrawGlyph('a', 10, 20, 0);
  EXPECT_EQ(Pixel(11, 20), 4);
}

TEST_F(TextWriterTest, AnIPullsTheRestOfTheLineThreePixelsLeft) {
  // Every glyph inks its top-left pixel only.
  MakeFont([](int, int r, int j) { return r == 0 && j == 0; });
  ClearDrawPage(0);
  // a at cell 0; i one pixel left of cell 1; "." and "A" 3 pixels left of
  // their cells; the second i one more pixel left; "1" 6 pixels left.
  WriteTextLine("aiA.i1*", 10, 20);
  const std::vector<int> expected_columns{11, 17, 29, 35, 40};
  std::vector<int> raised;
  for (int x = 0; x < 320; ++x) {
    if (Pixel(x, 20) != 0) {
      raised.push_back(x);
      EXPECT_EQ(Pixel(x, 20), 4) << x;
    }
  }
  EXPECT_EQ(raised, expected_columns);
  // Positions are not clipped: past column 319 the glyph lands on the next row.
  ClearDrawPage(0);
  WriteTextLine("a*", 318, 30);
  EXPECT_EQ(Pixel(319, 30), 4);
  ClearDrawPage(0);
  WriteTextLine("a*", 319, 30);
  EXPECT_EQ(Pixel(0, 31), 4);
}

TEST_F(TextWriterTest, ColoursRiseByFourOrEightWrapAtTwoFiftyFiveAndEraseExactly) {
  // Full 8-pixel-wide glyphs on a 7-pixel advance share one column.
  MakeFont([](int, int, int j) { return j <= 7; });
  auto background = [](int x, int y) { return static_cast<std::uint8_t>(240 + x + 3 * y); };
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) PutPixel(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), background(x, y));
  }
  WriteTextLine("ab*", 0, 2);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) {
      int raised = 0;
      if (y >= 2 && y <= 12) {
        if (x >= 1 && x <= 8) raised += 4;
        if (x >= 8 && x <= 15) raised += 4;
      }
      ASSERT_EQ(Pixel(x, y), static_cast<std::uint8_t>(background(x, y) + raised)) << x << "," << y;
    }
  }
  // 254 under one glyph ends at 2, under both at 6.
  ASSERT_EQ(background(5, 3), 254);
  EXPECT_EQ(Pixel(5, 3), 2);
  ASSERT_EQ(background(8, 2), 254);
  EXPECT_EQ(Pixel(8, 2), 6);

  EraseTextLine("ab*", 0, 2);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) ASSERT_EQ(Pixel(x, y), background(x, y)) << x << "," << y;
  }
}

TEST_F(TextWriterTest, EveryCharacterTakesFourPassesGlyphOrNot) {
  MakeFont([](int, int, int) { return true; });
  // A pass that draws a full glyph outlasts the retrace, so each of its four
  // passes takes one frame. A character without a glyph makes the same polls
  // but draws nothing, so several of its passes can fall into one retrace:
  // its 60 polls take at least the one retrace they start in.
  struct Case {
    const char* text;
    bool erase;
    std::uint64_t min_frames;
    std::uint64_t max_frames;
  };
  const Case cases[] = {
      {"abcde*", false, 20, 20}, {"abcde*", true, 20, 20}, {"     *", false, 5, 20},
      {"A,:Z?*", false, 5, 20},  {"*", false, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.erase ? " erased" : " written"));
    M().WaitForNextFrame();
    M().Advance(5 * machine::kPicosPerMillisecond);
    const std::uint64_t before = M().FramesScanned();
    if (c.erase) {
      EraseTextLine(c.text, 40, 40);
    } else {
      WriteTextLine(c.text, 40, 40);
    }
    const std::uint64_t frames = M().FramesScanned() - before;
    EXPECT_GE(frames, c.min_frames);
    EXPECT_LE(frames, c.max_frames);
  }
}

TEST_F(TextWriterTest, BackgroundComesDownFromWhiteOntoPageOne) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("brenthaly_writer_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // A picture of rows in colour 3 (row 0 in colour 7), and a palette with
  // one black entry, one dark entry and one bright one.
  std::vector<std::uint8_t> picture(128, 0);
  AppendRuns(picture, 320, 7);
  AppendRuns(picture, 239 * 320, 3);
  std::vector<std::uint8_t> palette(768, 0);
  palette[3 * 3] = 2;
  palette[3 * 3 + 1] = 0;
  palette[3 * 3 + 2] = 30;
  palette[3 * 7] = 63;
  palette[3 * 7 + 1] = 50;
  palette[3 * 7 + 2] = 40;
  WriteBinaryFile(dir / "bren11.qvx", picture);
  WriteBinaryFile(dir / "bren5.pal", palette);
  Boot(dir);
  ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
  SetDrawPage(2);
  host_.keep_frames = true;

  ShowTextBackground();
  std::filesystem::remove_all(dir);

  EXPECT_EQ(Graphics().DrawPage, 1);
  EXPECT_EQ(Graphics().ShownPage, 1);
  EXPECT_EQ(PagePixel(1, 0, 0), 7);
  EXPECT_EQ(PagePixel(1, 319, 0), 7);
  EXPECT_EQ(PagePixel(1, 0, 1), 3);
  EXPECT_EQ(PagePixel(1, 319, 239), 3);
  EXPECT_EQ(PagePixel(2, 0, 0), 0);
  for (std::size_t i = 0; i < 768; ++i) ASSERT_EQ(Graphics().SavedPalette[i], palette[i]) << i;
  // Every component ends at least 1: black shows as (1, 1, 1).
  const auto& dac = Vga().Dac();
  EXPECT_EQ((std::vector<int>{dac[0], dac[1], dac[2]}), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ((std::vector<int>{dac[9], dac[10], dac[11]}), (std::vector<int>{2, 1, 30}));
  EXPECT_EQ((std::vector<int>{dac[21], dac[22], dac[23]}), (std::vector<int>{63, 50, 40}));
  // White at once, then one step down per frame: the floor seen on entry 0
  // falls by one each frame from 60 to 1.
  ASSERT_GE(host_.kept.size(), 60u);
  std::vector<int> floors;
  for (const machine::Frame& f : host_.kept) floors.push_back(f.palette[0]);
  EXPECT_EQ(floors.front(), 255);
  const std::size_t n = floors.size();
  for (int s = 1; s <= 60; ++s) {
    EXPECT_EQ(floors[n - 61 + static_cast<std::size_t>(s)], machine::Frame::Expand6(static_cast<std::uint8_t>(61 - s)))
        << s;
  }
}

}  // namespace
}  // namespace brenthaly::testing
