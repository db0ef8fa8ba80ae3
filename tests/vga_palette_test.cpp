// The fades, the retrace poll, scrolling by display start and page copies.
#include "data/buffers.h"
#include "test_support.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly::testing {
namespace {

class PaletteTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
    host_.keep_frames = true;
    host_.kept.clear();
  }
  // DAC entry i as the frame that ended at the k-th retrace after the start.
  std::array<int, 3> Shown(std::size_t k, int i) {
    const auto& p = host_.kept.at(k).palette;
    return {p[static_cast<std::size_t>(3 * i)], p[static_cast<std::size_t>(3 * i + 1)],
            p[static_cast<std::size_t>(3 * i + 2)]};
  }
  static std::array<int, 3> Rgb(int r, int g, int b) {
    return {machine::Frame::Expand6(static_cast<std::uint8_t>(r)), machine::Frame::Expand6(static_cast<std::uint8_t>(g)),
            machine::Frame::Expand6(static_cast<std::uint8_t>(b))};
  }
};

TEST_F(PaletteTest, FadesTakeOneStepPerFrame) {
  Graphics().SavedPalette.fill(0);
  FadeToWhite();
  ASSERT_EQ(host_.kept.size(), 63u);
  EXPECT_EQ(Shown(0, 0), Rgb(1, 1, 1));
  EXPECT_EQ(Shown(9, 200), Rgb(10, 10, 10));
  EXPECT_EQ(Shown(62, 255), Rgb(63, 63, 63));

  host_.kept.clear();
  Graphics().SavedPalette[3 * 5] = 40;
  Graphics().SavedPalette[3 * 5 + 1] = 0;
  Graphics().SavedPalette[3 * 5 + 2] = 63;
  FadeToBlack();
  ASSERT_EQ(host_.kept.size(), 63u);
  EXPECT_EQ(Shown(0, 5), Rgb(40, 0, 63));
  EXPECT_EQ(Shown(23, 5), Rgb(40, 0, 40));
  EXPECT_EQ(Shown(62, 5), Rgb(1, 0, 1));

  host_.kept.clear();
  FadeWhiteToBlack();
  ASSERT_EQ(host_.kept.size(), 64u);
  EXPECT_EQ(Shown(0, 9), Rgb(63, 63, 63));
  EXPECT_EQ(Shown(63, 9), Rgb(0, 0, 0));
}

TEST_F(PaletteTest, SavePaletteReadsTheDacBack) {
  SetDacEntry(17, 1, 2, 3);
  SetDacEntry(255, 63, 64 + 5, 0);  // only 6 bits reach the DAC
  SavePalette();
  EXPECT_EQ(Graphics().SavedPalette[51], 1);
  EXPECT_EQ(Graphics().SavedPalette[52], 2);
  EXPECT_EQ(Graphics().SavedPalette[53], 3);
  EXPECT_EQ(Graphics().SavedPalette[766], 5);
  const DacColour c = GetDacEntry(17);
  EXPECT_EQ(c.blue, 3);
}

struct ScrollCase {
  bool by_rows;
  int argument;
  std::uint32_t start;
  std::size_t frames;
};

TEST_F(PaletteTest, ScrollingMovesTheDisplayStartByRows) {
  const ScrollCase cases[] = {
      {false, 240, 19200, 0}, {false, 820, 64, 0}, {false, 0, 0, 0},
      {true, 240, 19200, 240}, {true, -1, 65456, 1},
  };
  for (const ScrollCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.by_rows ? "ScrollByRows " : "SetScrollRow ") << c.argument);
    M().WaitForNextFrame();
    host_.kept.clear();
    if (c.by_rows) {
      ScrollByRows(static_cast<std::int16_t>(c.argument));
    } else {
      SetScrollRow(static_cast<std::uint16_t>(c.argument));
    }
    const std::uint32_t start = static_cast<std::uint32_t>(Vga().Crtc(0x0C) << 8 | Vga().Crtc(0x0D));
    EXPECT_EQ(start, c.start);
    if (c.by_rows) {
      // Each step polls the retrace and writes two registers, about 3 us,
      // so some twenty steps fall into one 64 us retrace.
      EXPECT_GE(host_.kept.size(), c.frames / 30);
      EXPECT_LE(host_.kept.size(), (c.frames + 9) / 10);
    }
  }
}

TEST_F(PaletteTest, CopyPageCopiesAllPlanesThroughTheLatches) {
  SetDrawPage(1);
  for (int x = 0; x < 8; ++x) PutPixel(static_cast<std::uint16_t>(x), 239, static_cast<std::uint16_t>(x + 1));
  CopyPage(1, 2);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(PagePixel(2, x, 239), x + 1);
  EXPECT_EQ(Vga().Gfx(0x08), 0xFF);
  EXPECT_EQ(Vga().Seq(0x02), 0x0F);
  CopyPage(1, 1);
  CopyPage(1, 3);
  CopyPage(3, 0);
  EXPECT_EQ(PagePixel(0, 0, 239), 0);
}

}  // namespace
}  // namespace brenthaly::testing
