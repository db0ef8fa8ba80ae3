// The retrace model: what the bus costs give the show's loops.
#include "effects/shared.h"
#include "test_support.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly::testing {
namespace {

class TimingTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
  }
  std::uint64_t Frames() const { return machine_->FramesScanned(); }
};

TEST_F(TimingTest, TheThreePageModeRunsAtSixtyHertzWithATwoLineRetrace) {
  const auto& t = Vga().Timing();
  EXPECT_EQ(t.dots_per_line, 800);
  EXPECT_EQ(t.lines_per_frame, 527);
  EXPECT_EQ(t.retrace_lines, 2);
  EXPECT_NEAR(t.RefreshHz(), 59.7, 0.1);
  PollRetrace();
  const auto a = M().Now();
  M().WaitForNextFrame();
  PollRetrace();
  EXPECT_NEAR(static_cast<double>(M().Now() - a) / machine::kPicosPerSecond, 1 / 59.71, 1e-4);
}

TEST_F(TimingTest, FifteenPollsFallIntoOneRetrace) {
  PollRetrace();
  const auto frames = Frames();
  for (int i = 0; i < 15; ++i) PollRetrace();
  EXPECT_EQ(Frames(), frames);
  EXPECT_TRUE(Vga().InVerticalRetrace(M().Now()));
}

TEST_F(TimingTest, AFadePassOutlastsTheRetrace) {
  PollRetrace();
  const auto frames = Frames();
  for (int step = 0; step < 10; ++step) {
    for (int i = 0; i < 256; ++i) WriteDac(static_cast<std::uint8_t>(i), 1, 2, 3);
    PollRetrace();
  }
  EXPECT_EQ(Frames() - frames, 10u);
}

TEST_F(TimingTest, TwentyDacEntriesAndAScrollMakeOnePassPerFrame) {
  PollRetrace();
  const auto frames = Frames();
  for (int pass = 0; pass < 30; ++pass) {
    PollRetrace();
    for (int g = 1; g <= 20; ++g) WriteDac(static_cast<std::uint8_t>(g), 40, 1, 1);
    if (pass >= 10) SetScrollRow(static_cast<std::uint16_t>(pass));
    static_cast<void>(KeyWaiting());
  }
  EXPECT_EQ(Frames() - frames, 30u);
}

TEST_F(TimingTest, PageFlipLoopsAreNotSlowedByTheirDrawing) {
  // A swirl frame: two flips, a page copy and 73,000 byte moves.
  ShowPage(0);
  const auto frames = Frames();
  for (int frame = 0; frame < 5; ++frame) {
    ShowPage(0);
    CopyPage(0, 1);
    ShowPage(1);
    for (int i = 0; i < 36500; ++i) pc::Poke(static_cast<std::uint16_t>(i), pc::Peek(static_cast<std::uint16_t>(i + 80)));
  }
  EXPECT_EQ(Frames() - frames, 10u);
}

TEST_F(TimingTest, TheDisplayStartIsTakenOverAtTheRetrace) {
  host_.keep_frames = true;
  PollRetrace();
  host_.kept.clear();
  SetDacEntry(0, 0, 0, 0);
  M().Advance(machine::kPicosPerMillisecond);  // mid-frame
  pc::OutW(0x3D4, 0x4B0C);                     // start 0x4B00 = 19200
  pc::OutW(0x3D4, 0x000D);
  M().WaitForNextFrame();
  M().WaitForNextFrame();
  ASSERT_EQ(host_.kept.size(), 2u);
  EXPECT_EQ(host_.kept[0].start, 0u) << "the frame in progress keeps its start";
  EXPECT_EQ(host_.kept[1].start, 19200u);
}

TEST_F(TimingTest, RunsAreDeterministic) {
  auto run = [this] {
    Boot();
    host_.frames.clear();
    host_.hash_frames = true;
    SetUnchainedMode(4, 320, 240, 3);
    for (int i = 0; i < 40; ++i) {
      PutPixel(static_cast<std::uint16_t>(i * 7), static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i));
      SetDacEntry(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i), 0, 0);
      PollRetrace();
      PollRetrace();
    }
    return host_.frames;
  };
  const auto a = run();
  const auto b = run();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].time, b[i].time);
    EXPECT_EQ(a[i].hash, b[i].hash);
  }
}

}  // namespace
}  // namespace brenthaly::testing
