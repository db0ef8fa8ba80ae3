// The dot-grid magnifier: its ripple table, its length, the single plane it
// writes, the key test after the first ripple frame and the frozen grid it
// leaves, on a texture of our own on page 0.
#include <cmath>
#include <cstdint>

#include "data/buffers.h"
#include "effects/dot_grid.h"
#include "effects/effects.h"
#include "effects/shared.h"
#include "test_support.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly::testing {
namespace {

std::uint8_t Texture(int x, int y) { return static_cast<std::uint8_t>(x * 5 + y * 17 + 3); }

TEST(DotGridTables, RippleIsARoundedSineFromFiveToFifteen) {
  ScopedShowState show;
  BuildRippleTable();
  const std::pair<std::size_t, int> cases[] = {{1, 10}, {17, 15}, {35, 10}, {52, 5}, {149, 14}};
  for (const auto& [g, value] : cases) EXPECT_EQ(Effects().RippleTable[g], value) << "g = " << g;
  for (std::size_t g = 1; g <= 241; ++g) {
    EXPECT_EQ(Effects().RippleTable[g], std::lround(10.0 + 5.0 * std::sin(0.09 * static_cast<double>(g)))) << g;
  }
}

class DotGridTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Prepare();
  }
  void Prepare() {
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
    auto planes = Vga().Planes();
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        const auto a = static_cast<std::size_t>(y * 80 + x / 4);
        planes[static_cast<std::size_t>(x & 3)][a] = Texture(x, y);
        planes[static_cast<std::size_t>(x & 3)][a + 19200] = 0x33;
      }
    }
    Vga().SetPlanes(planes);
    for (int i = 0; i < 256; ++i) {
      Vga().SetDacEntry(i, 63, 63, 63);
      for (std::size_t c = 0; c < 3; ++c)
        Graphics().SavedPalette[3 * static_cast<std::size_t>(i) + c] = static_cast<std::uint8_t>((i + 20 * c) % 64);
    }
  }

  std::uint64_t RunFrames(std::uint8_t cpu_class) {
    Effects().CpuClass = cpu_class;
    const std::uint64_t before = M().FramesScanned();
    DotGridMagnifier();
    return M().FramesScanned() - before;
  }

  // Dot (j, r) of the grid: plane 0 of page 1, row 4r, byte column j - 1.
  std::uint8_t Dot(int j, int r) {
    return Vga().PlaneByte(0, static_cast<std::size_t>(19200 + r * 320 + j - 1));
  }
  // What the rippled grab at the window (121, 20) reads for dot (j, r) in
  // phase i.
  std::uint8_t Rippled(int j, int r, int i) {
    return Texture(121 + j + Effects().RippleTable[static_cast<std::size_t>(i + r)],
                   20 + r + Effects().RippleTable[static_cast<std::size_t>(i + j)]);
  }
};

TEST_F(DotGridTest, GlidesRipplesAndShrinksForItsFrameCount) {
  const std::uint64_t frames_386 = RunFrames(0);
  // The fade, 199 gliding frames and 69 × 2 + 39 ripple frames.
  EXPECT_GE(frames_386, 63u + 199 + 177);
  EXPECT_LE(frames_386, 63u + 199 + 177 + 4);
  EXPECT_FALSE(KeyWaiting());
  ResetShowState();
  Prepare();
  EXPECT_EQ(RunFrames(1), frames_386 + 69 * 2);
}

TEST_F(DotGridTest, AKeyEndsItAfterTheFirstRippleFrame) {
  M().Keys().Push(machine::kKeySpace);
  const std::uint64_t frames = RunFrames(0);
  EXPECT_GE(frames, 63u + 199 + 1);
  EXPECT_LE(frames, 63u + 199 + 1 + 4);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(Graphics().ShownPage, 1);
  EXPECT_EQ(Graphics().DrawPage, 0);

  // The glide ended at (135, 34); the ripple stands 14 pixels up and left.
  for (int r = 1; r <= 60; ++r) {
    for (int j = 1; j <= 80; ++j) ASSERT_EQ(Dot(j, r), Rippled(j, r, 1)) << "dot " << j << "," << r;
  }
  // Only the leftmost pixel of every fourth row is ever written.
  const auto& planes = Vga().Planes();
  for (std::size_t a = 19200; a < 38400; ++a) {
    const bool dot = (a - 19200) % 320 < 80;
    if (!dot) {
      ASSERT_EQ(planes[0][a], 0) << a;
    }
    for (std::size_t plane = 1; plane < 4; ++plane) ASSERT_EQ(planes[plane][a], 0) << a;
  }
  // Page 0 keeps the picture but for pixel (0, 0), and only plane 0 is
  // left enabled for processor writes.
  EXPECT_EQ(PagePixel(0, 0, 0), 0);
  for (int x = 1; x < 320; ++x) ASSERT_EQ(PagePixel(0, x, 0), Texture(x, 0));
  pc::Poke(60000, 0x77);
  EXPECT_EQ(Vga().PlaneByte(0, 60000), 0x77);
  EXPECT_EQ(Vga().PlaneByte(1, 60000), 0);
  // The fade ended on the saved palette.
  const auto& dac = Vga().Dac();
  for (std::size_t i = 0; i < 768; ++i) EXPECT_EQ(dac[i], Graphics().SavedPalette[i]) << i;
}

TEST_F(DotGridTest, TheGridFreezesFromTheEdgesInward) {
  RunFrames(0);
  // A dot is last copied with shrink step k = min(r - 1, 60 - r, j - 1, 29):
  // in the last frame with k = 0 (ripple phase 69) or in the frame that
  // copies with k, whose phase is k.
  struct Case {
    int j, r, phase;
  };
  const Case cases[] = {{80, 1, 69}, {1, 30, 69}, {80, 60, 69}, {80, 30, 29},
                        {30, 29, 28}, {50, 10, 9}, {70, 45, 15}, {2, 2, 1}};
  for (const Case& c : cases) EXPECT_EQ(Dot(c.j, c.r), Rippled(c.j, c.r, c.phase)) << c.j << "," << c.r;
}

}  // namespace
}  // namespace brenthaly::testing
