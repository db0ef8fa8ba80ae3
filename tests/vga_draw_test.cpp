// Pixels, lines, page selection and page flips on the unchained pages.
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "test_support.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly::testing {
namespace {

class DrawTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
  }
  // Every pixel of page 0 that is not colour 0.
  std::set<std::pair<int, int>> Lit(int page = 0) {
    std::set<std::pair<int, int>> lit;
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        if (PagePixel(page, x, y) != 0) lit.insert({x, y});
      }
    }
    return lit;
  }
};

struct LineCase {
  int x1, y1, x2, y2;
  std::set<std::pair<int, int>> pixels;
};

TEST_F(DrawTest, LinesWalkTheFixedPointAccumulator) {
  const LineCase cases[] = {
      {10, 5, 13, 7, {{10, 5}, {11, 6}, {12, 6}, {13, 7}}},
      {13, 7, 10, 5, {{10, 5}, {11, 6}, {12, 6}, {13, 7}}},
      {13, 5, 10, 7, {{13, 5}, {12, 6}, {11, 6}, {10, 7}}},
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {3, 3, 6, 6, {{3, 3}, {4, 4}, {5, 5}, {6, 6}}},
      {5, 9, 2, 9, {{2, 9}, {3, 9}, {4, 9}, {5, 9}}},
      {4, 4, 4, 4, {{4, 4}}},
      {7, 8, 7, 5, {{7, 5}, {7, 6}, {7, 7}, {7, 8}}},
      {1, 2, 9, 2, {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2}}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")");
    ClearDrawPage(0);
    DrawLine(static_cast<std::uint16_t>(c.x1), static_cast<std::uint16_t>(c.y1),
             static_cast<std::uint16_t>(c.x2), static_cast<std::uint16_t>(c.y2), 9);
    EXPECT_EQ(Lit(), c.pixels);
  }
}

TEST_F(DrawTest, NothingIsClipped) {
  PutPixel(320, 7, 5);  // lands at the start of the next row
  EXPECT_EQ(PagePixel(0, 0, 8), 5);
  PutPixel(3, 240, 6);  // the first row after page 0 is page 1's top row
  EXPECT_EQ(PagePixel(1, 3, 0), 6);
  // A line stepping left past x = 0 continues in the row above's last byte.
  DrawLine(1, 10, static_cast<std::uint16_t>(-2), 13, 4);
  EXPECT_EQ(PagePixel(0, 319, 11), 4);
}

TEST_F(DrawTest, OperationsLeaveTheRegistersTheyUse) {
  PutPixel(6, 1, 3);
  EXPECT_EQ(Vga().Seq(0x02), 0x04);
  EXPECT_EQ(GetPixel(6, 1), 3);
  EXPECT_EQ(Vga().Gfx(0x04), 2);
  DrawLine(0, 0, 9, 0, 1);
  EXPECT_EQ(Vga().Seq(0x02), RightMask[9 & 3]);
  ClearDrawPage(0);
  EXPECT_EQ(Vga().Seq(0x02), 0x0F);
  EXPECT_EQ(Vga().Gfx(0x04), 2) << "only GetPixel selects the read plane";
}

TEST_F(DrawTest, ClearDrawPageFillsOnlyItsPage) {
  SetDrawPage(1);
  ClearDrawPage(33);
  EXPECT_EQ(PagePixel(1, 0, 0), 33);
  EXPECT_EQ(PagePixel(1, 319, 239), 33);
  EXPECT_EQ(PagePixel(0, 319, 239), 0);
  EXPECT_EQ(PagePixel(2, 0, 0), 0);
  SetDrawPage(3);  // not below PageCount: ignored
  EXPECT_EQ(Graphics().DrawPage, 1);
}

TEST_F(DrawTest, ShowPageFlipsAtTheRetrace) {
  ShowPage(2);
  EXPECT_EQ(Graphics().ShownPage, 2);
  EXPECT_TRUE(Vga().InVerticalRetrace(M().Now())) << "returns once the retrace has begun";
  EXPECT_EQ(Vga().LatchedStart(), 38400u) << "the new start is taken over by that retrace";
  const auto before = M().Now();
  ShowPage(3);
  EXPECT_EQ(M().Now(), before) << "an invalid page returns at once";
  EXPECT_EQ(Graphics().ShownPage, 2);
}

TEST_F(DrawTest, CopyBlockMovesFourPixelsPerByteThroughTheLatches) {
  for (int x = 8; x < 16; ++x) PutPixel(static_cast<std::uint16_t>(x), 2, static_cast<std::uint16_t>(x));
  ASSERT_TRUE(CopyBlock(0, 9, 2, 14, 2, 1, 5, 20));
  EXPECT_EQ(PagePixel(1, 4, 20), 0) << "left edge mask keeps plane 0";
  for (int x = 5; x <= 10; ++x) EXPECT_EQ(PagePixel(1, x, 20), x + 4);
  EXPECT_EQ(PagePixel(1, 11, 20), 0) << "right edge mask";
  EXPECT_EQ(Vga().Gfx(0x08), 0xFF);
  EXPECT_FALSE(CopyBlock(0, 1, 0, 2, 0, 1, 2, 0)) << "x1 and tx must share a plane";
}

// --- The operations of the layer that the show does not call -----------------

TEST_F(DrawTest, FillBlockFillsTheRectangleWithBothCorners) {
  struct Case {
    const char* checks;
    int x1, y1, x2, y2;
  };
  const std::vector<Case> cases{
      {"inside one byte", 5, 2, 6, 3},
      {"one pixel", 7, 7, 7, 7},
      {"whole bytes only", 4, 0, 11, 1},
      {"edge bytes on both sides", 3, 10, 12, 10},
      {"corners in either order", 13, 7, 2, 4},
      {"a left edge and whole bytes", 6, 20, 15, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    ClearDrawPage(0);
    FillBlock(static_cast<std::uint16_t>(c.x1), static_cast<std::uint16_t>(c.y1), static_cast<std::uint16_t>(c.x2),
              static_cast<std::uint16_t>(c.y2), 0x109);
    std::set<std::pair<int, int>> want;
    for (int y = std::min(c.y1, c.y2); y <= std::max(c.y1, c.y2); ++y) {
      for (int x = std::min(c.x1, c.x2); x <= std::max(c.x1, c.x2); ++x) want.insert({x, y});
    }
    EXPECT_EQ(Lit(), want);
    EXPECT_EQ(PagePixel(0, c.x1, c.y1), 9) << "the colour's low 8 bits";
  }
}

TEST_F(DrawTest, GetDrawPageAndGetShownPageGiveThePagesInForce) {
  EXPECT_EQ(GetDrawPage(), 0);
  EXPECT_EQ(GetShownPage(), 0);
  SetDrawPage(2);
  ShowPage(1);
  EXPECT_EQ(GetDrawPage(), 2);
  EXPECT_EQ(GetShownPage(), 1);
  SetDrawPage(3);
  ShowPage(3);
  EXPECT_EQ(GetDrawPage(), 2) << "a page not below the count changes nothing";
  EXPECT_EQ(GetShownPage(), 1);
}

TEST_F(DrawTest, WaitRetraceWaitsForTheNextRetraceEvenDuringOne) {
  PollRetrace();
  const machine::Picos in_retrace = M().Now();
  ASSERT_TRUE(Vga().InVerticalRetrace(in_retrace));
  const machine::Picos next = Vga().NextRetraceStart(in_retrace);
  WaitRetrace();
  EXPECT_TRUE(Vga().InVerticalRetrace(M().Now()));
  EXPECT_GE(M().Now(), next) << "not the retrace it was called in";
  EXPECT_LT(M().Now() - next, 2 * machine::BusCosts::kPortAccess) << "but the start of the next one";
}

TEST_F(DrawTest, SetViewWindowMovesTheViewByBytesAndPelPanning) {
  // A virtual screen of 640 x 400 on one page: 160 bytes a row, windows up to
  // (320, 160).
  ASSERT_TRUE(SetUnchainedMode(4, 640, 400, 1));
  auto planes = Vga().Planes();
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 64; ++x) planes[x & 3][y * 160 + x / 4] = static_cast<std::uint8_t>(16 * y + x);
  }
  Vga().SetPlanes(planes);
  struct Case {
    const char* checks;
    int page, x, y;
    bool moves;
  };
  const std::vector<Case> cases{
      {"a byte and a pixel across, three rows down", 0, 5, 3, true},
      {"the largest window", 0, 320, 160, true},
      {"past the largest x", 0, 321, 0, false},
      {"past the largest y", 0, 0, 161, false},
      {"a page not below the count", 1, 0, 0, false},
      {"back to the top left", 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    const std::uint32_t before = Vga().LatchedStart();
    SetViewWindow(static_cast<std::uint16_t>(c.page), static_cast<std::uint16_t>(c.x),
                  static_cast<std::uint16_t>(c.y));
    if (!c.moves) {
      EXPECT_EQ(Vga().LatchedStart(), before);
      continue;
    }
    EXPECT_EQ(Graphics().WindowOffset, c.y * 160 + c.x / 4);
    EXPECT_EQ(GetShownPage(), c.page);
    EXPECT_TRUE(Vga().InVerticalRetrace(M().Now()));
    EXPECT_EQ(Vga().LatchedStart(), static_cast<std::uint32_t>(c.y * 160 + c.x / 4)) << "taken over at the retrace";
    EXPECT_EQ(Vga().Attr(0x13), 2 * (c.x % 4)) << "pel panning, written after the retrace began";
  }
  // The view words stay as the mode set left them: the window keeps no x or y.
  EXPECT_EQ(GetViewX(), 0);
  EXPECT_EQ(GetViewY(), 0);

  // On screen: the frame after the window moved begins at pixel (5, 3).
  SetViewWindow(0, 5, 3);
  host_.keep_frames = true;
  M().WaitForNextFrame();
  M().WaitForNextFrame();
  ASSERT_FALSE(host_.kept.empty());
  const auto& pixels = host_.kept.back().pixels;
  EXPECT_EQ(std::vector<int>(pixels.begin(), pixels.begin() + 4), (std::vector<int>{16 * 3 + 5, 16 * 3 + 6, 16 * 3 + 7, 16 * 3 + 8}));
}

TEST_F(DrawTest, PutImageCopiesRowsPlaneByPlaneAndTheTransparentOneSkipsZero) {
  struct Case {
    const char* checks;
    int x, y, width, height;
    bool transparent;
  };
  const std::vector<Case> cases{
      {"from plane 0", 8, 1, 6, 2, false},
      {"from plane 3: the later planes start a byte on", 11, 5, 7, 3, false},
      {"narrower than four", 2, 0, 3, 2, false},
      {"transparent: zero bytes leave the page", 9, 2, 6, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    ClearDrawPage(0x55);
    std::vector<std::uint8_t> image(static_cast<std::size_t>(c.width * c.height));
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i % 5 == 0 ? 0 : 100 + i);
    if (c.transparent) {
      PutImageTransparent(image.data(), static_cast<std::uint16_t>(c.x), static_cast<std::uint16_t>(c.y),
                          static_cast<std::uint16_t>(c.width), static_cast<std::uint16_t>(c.height));
    } else {
      PutImage(image.data(), static_cast<std::uint16_t>(c.x), static_cast<std::uint16_t>(c.y),
               static_cast<std::uint16_t>(c.width), static_cast<std::uint16_t>(c.height));
    }
    for (int y = std::max(c.y - 1, 0); y <= c.y + c.height; ++y) {
      for (int x = std::max(c.x - 1, 0); x <= c.x + c.width; ++x) {
        const bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
        int want = 0x55;
        if (inside) {
          const std::uint8_t v = image[static_cast<std::size_t>((y - c.y) * c.width + (x - c.x))];
          if (!(c.transparent && v == 0)) want = v;
        }
        EXPECT_EQ(PagePixel(0, x, y), want) << "(" << x << ", " << y << ")";
      }
    }
  }
}

}  // namespace
}  // namespace brenthaly::testing
