// Pixels, lines, page selection and page flips on the unchained pages.
#include <set>
#include <utility>

#include "test_support.h"
#include "vga/draw.h"
#include "vga/modes.h"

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
  EXPECT_EQ(DrawPage, 1);
}

TEST_F(DrawTest, ShowPageFlipsAtTheRetrace) {
  ShowPage(2);
  EXPECT_EQ(ShownPage, 2);
  EXPECT_TRUE(Vga().InVerticalRetrace(M().Now())) << "returns once the retrace has begun";
  EXPECT_EQ(Vga().LatchedStart(), 38400u) << "the new start is taken over by that retrace";
  const auto before = M().Now();
  ShowPage(3);
  EXPECT_EQ(M().Now(), before) << "an invalid page returns at once";
  EXPECT_EQ(ShownPage, 2);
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

}  // namespace
}  // namespace brenthaly::testing
