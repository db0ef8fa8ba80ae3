// Mode set-up: the checks, the state it leaves, and what the display shows.
#include <algorithm>

#include "test_support.h"
#include "vga/draw.h"
#include "vga/modes.h"

namespace brenthaly::testing {
namespace {

class ModeTest : public MachineTest {};

struct ModeCase {
  std::uint16_t type, width, height;
  std::uint8_t pages;
  bool accepted;
  std::uint16_t row_bytes;
  std::uint32_t page_size;
};

TEST_F(ModeTest, ChecksArgumentsAndSetsPageModel) {
  const ModeCase cases[] = {
      {4, 320, 240, 3, true, 80, 19200},   // the show's mode
      {5, 320, 480, 1, true, 80, 38400},   // the tall picture's mode
      {4, 327, 240, 3, true, 80, 19200},   // width rounded down to 320
      {4, 319, 240, 3, false, 0, 0},       // rounded to 312: below the screen
      {0, 320, 200, 4, true, 80, 16000},   // 64000 bytes per plane
      {0, 320, 205, 4, false, 0, 0},       // 65600 bytes per plane
      {0, 512, 512, 1, true, 128, 65536},  // exactly one full plane
      {4, 320, 240, 0, false, 0, 0},
      {5, 320, 240, 3, false, 0, 0},       // type 5 allows one page
      {8, 320, 240, 1, false, 0, 0},
      {6, 1100, 240, 1, false, 0, 0},      // wider than type 6 allows
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " " << c.width << "x" << c.height
                                      << " pages " << int{c.pages});
    Boot();
    ASSERT_EQ(SetUnchainedMode(c.type, c.width, c.height, c.pages), c.accepted);
    if (!c.accepted) {
      EXPECT_TRUE(Vga().TextMode()) << "a rejected call changes nothing";
      continue;
    }
    EXPECT_EQ(Graphics().RowBytes, c.row_bytes);
    EXPECT_EQ(Graphics().PageSize, c.page_size);
    EXPECT_EQ(Graphics().PageCount, c.pages);
    for (int k = 0; k < c.pages; ++k) EXPECT_EQ(Graphics().PageOffset[k], static_cast<std::uint16_t>(k * c.page_size));
    EXPECT_EQ(Graphics().DrawPage, 0);
    EXPECT_EQ(Graphics().ShownPage, 0);
  }
  EXPECT_FALSE(SetUnchainedModeByType(8));
}

TEST_F(ModeTest, RejectedCallLeavesTheModeInForce) {
  ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
  PutPixel(5, 5, 77);
  const auto timing = Vga().Timing();
  EXPECT_FALSE(SetUnchainedMode(5, 320, 240, 3));
  EXPECT_EQ(Vga().Timing(), timing);
  EXPECT_EQ(PagePixel(0, 5, 5), 77);
  EXPECT_EQ(Graphics().PageCount, 3);
}

TEST_F(ModeTest, ModeSetClearsAllMemoryAndRepeatsExactly) {
  ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
  auto& planes = Vga().PlanesToWrite();
  std::fill(planes.begin(), planes.end(), machine::EveryPlane(9));
  SetDrawPage(2);
  ASSERT_TRUE(SetUnchainedModeByType(4));
  for (const auto& plane : Vga().Planes()) {
    EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](std::uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(Graphics().DrawPage, 0);
  EXPECT_EQ(Graphics().DrawOffset, 0);
  EXPECT_EQ(Vga().Seq(0x04), 0x06);
  EXPECT_EQ(Vga().Crtc(0x13), 40);
  EXPECT_EQ(Vga().Crtc(0x11) & 0x80, 0x80) << "the vertical list sets the lock again";
}

TEST_F(ModeTest, EveryTypeDisplaysAtItsOwnSize) {
  host_.keep_frames = true;
  for (std::uint16_t type = 0; type < 8; ++type) {
    SCOPED_TRACE(::testing::Message() << "type " << type);
    ASSERT_TRUE(SetUnchainedModeByType(type));
    const ModeRecord& mode = ModeTable[type];
    // A marker in the first byte column of the second visible row.
    SetMapMask(0x0F);
    pc::Poke(Graphics().RowBytes, 42);
    host_.kept.clear();
    M().WaitForNextFrame();
    M().WaitForNextFrame();
    ASSERT_FALSE(host_.kept.empty());
    const machine::Frame& frame = host_.kept.back();
    EXPECT_EQ(frame.width, mode.screen_width);
    EXPECT_EQ(frame.height, mode.screen_height);
    EXPECT_FALSE(frame.text_mode);
    const double expected_hz = mode.vertical_list == 1 ? 59.7 : 70.1;
    EXPECT_NEAR(frame.rate.Value(), expected_hz, 0.6);
    EXPECT_EQ(frame.pixels[static_cast<std::size_t>(frame.width)], 42);
    EXPECT_EQ(frame.pixels[static_cast<std::size_t>(frame.width) + 3], 42);
    EXPECT_EQ(frame.pixels[0], 0);
  }
}

TEST_F(ModeTest, TextScreenShowsTheConsoleThroughTheDac) {
  host_.keep_frames = true;
  pc::WriteLine("AB");
  M().WaitForNextFrame();
  const machine::Frame& frame = host_.kept.back();
  EXPECT_TRUE(frame.text_mode);
  EXPECT_EQ(frame.width, 720);
  EXPECT_EQ(frame.height, 400);
  EXPECT_NEAR(frame.rate.Value(), 70.1, 0.2);
  // Glyph pixels of "A" use attribute 7, the light grey of the text palette.
  const auto lit = std::count_if(frame.pixels.begin(), frame.pixels.begin() + 720 * 16,
                                 [](std::uint8_t p) { return p == 7; });
  EXPECT_GT(lit, 20);
  EXPECT_EQ(frame.palette[7 * 3], machine::Frame::Expand6(42));
}

}  // namespace
}  // namespace brenthaly::testing
