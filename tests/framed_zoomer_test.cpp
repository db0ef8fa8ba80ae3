// The framed zoomer: its wobble table and lattice, its length, its key test
// and the last frame it draws, on a texture and palette of our own.
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "data/buffers.h"
#include "effects/effects.h"
#include "effects/framed_zoomer.h"
#include "effects/shared.h"
#include "test_support.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly::testing {
namespace {

std::uint8_t Texture(int x, int y) { return static_cast<std::uint8_t>(x * 7 + y * 3); }

std::array<std::uint8_t, 768> TestPalette() {
  std::array<std::uint8_t, 768> palette{};
  for (std::size_t i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>((i * 5) % 60);
  return palette;
}

TEST(ZoomerTables, WobbleIsARoundedSine) {
  ScopedShowState show;
  BuildWobbleTable();
  const std::pair<std::size_t, int> cases[] = {{1, 0}, {2, 1}, {11, 4}, {16, 5}, {32, 0}, {47, -5}, {200, 5}};
  for (const auto& [i, value] : cases) EXPECT_EQ(Effects().WobbleTable[i], value) << "i = " << i;
  // The running sum of 0.1 never lands near a rounding boundary.
  for (std::size_t i = 1; i <= 200; ++i) {
    EXPECT_EQ(Effects().WobbleTable[i], std::lround(5.0 * std::sin(0.1 * static_cast<double>(i)))) << i;
  }
}

TEST(ZoomerTables, LatticeTurnsStepByStep) {
  ScopedShowState show;
  FillScaleTable();
  // Cell (y 40, x 20) at blend step 1: S(20) = 1, S(40) = 2, M(20) = 3, M(40) = 2.
  const std::array<LatticePoint, 8> expected{{
      {22, 39}, {59, 22}, {39, 63}, {22, 99}, {59, 38}, {22, -18}, {38, 22}, {-18, 59}}};
  for (int m = 0; m < 8; ++m) {
    const LatticePoint p = ZoomerLatticePoint(m, 1, 20, 40);
    EXPECT_EQ(p.u, expected[static_cast<std::size_t>(m)].u) << "m = " << m;
    EXPECT_EQ(p.v, expected[static_cast<std::size_t>(m)].v) << "m = " << m;
  }
  // Each step ends close to where the next one starts (the blend steps 19
  // and 1 are two blend steps apart), so the turn never jumps; the odd
  // steps end near a quarter turn of the grid.
  for (int m = 0; m < 8; ++m) {
    for (std::int16_t y = 1; y <= 80; ++y) {
      for (std::int16_t x = 1; x <= 80; ++x) {
        const LatticePoint end = ZoomerLatticePoint(m, 19, x, y);
        const LatticePoint next = ZoomerLatticePoint((m + 1) % 8, 1, x, y);
        ASSERT_LE(std::abs(end.u - next.u), 9) << "m = " << m << " x = " << x << " y = " << y;
        ASSERT_LE(std::abs(end.v - next.v), 9) << "m = " << m << " x = " << x << " y = " << y;
      }
    }
  }
  const LatticePoint quarter = ZoomerLatticePoint(1, 19, 10, 30);
  EXPECT_NEAR(quarter.u, 30, 4);
  EXPECT_NEAR(quarter.v, 81 - 10, 4);
}

class FramedZoomerTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("brenthaly_zoomer_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    const auto palette = TestPalette();
    std::ofstream(dir_ / "bren7.pal", std::ios::binary)
        .write(reinterpret_cast<const char*>(palette.data()), static_cast<std::streamsize>(palette.size()));
    Boot(dir_);
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
    // The swirl's untouched picture on page 2, other things on pages 0 and 1.
    auto planes = Vga().Planes();
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        const auto a = static_cast<std::size_t>(y * 80 + x / 4);
        planes[static_cast<std::size_t>(x & 3)][a] = 0xAB;
        planes[static_cast<std::size_t>(x & 3)][a + 19200] = 0x11;
        planes[static_cast<std::size_t>(x & 3)][a + 38400] = Texture(x, y);
      }
    }
    Vga().SetPlanes(planes);
    for (int i = 0; i < 256; ++i) Vga().SetDacEntry(i, 63, 63, 63);
  }
  void TearDown() override {
    MachineTest::TearDown();
    std::filesystem::remove_all(dir_);
  }

  std::uint64_t RunFrames(std::uint8_t cpu_class) {
    Effects().CpuClass = cpu_class;
    const std::uint64_t before = M().FramesScanned();
    FramedZoomer();
    return M().FramesScanned() - before;
  }

  void ExpectPaletteWithWhiteBorder() {
    const auto palette = TestPalette();
    EXPECT_EQ(Graphics().SavedPalette, palette);
    const auto& dac = Vga().Dac();
    for (std::size_t i = 0; i < 768; ++i) EXPECT_EQ(dac[i], i / 3 == 50 ? 63 : palette[i]) << i;
  }

  std::filesystem::path dir_;
};

TEST_F(FramedZoomerTest, RunsTenFramesAndEightyPerTurn) {
  const std::uint64_t frames_386 = RunFrames(0);
  EXPECT_GE(frames_386, 90u);
  EXPECT_LE(frames_386, 96u);
  EXPECT_EQ(Graphics().ShownPage, 1);
  EXPECT_EQ(Graphics().DrawPage, 2);
  Boot(dir_);
  ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
  EXPECT_EQ(RunFrames(1), frames_386 + 160);
}

TEST_F(FramedZoomerTest, LastFrameShowsTheTurnedTextureInsideTheBorder) {
  RunFrames(0);
  ExpectPaletteWithWhiteBorder();
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) ASSERT_EQ(PagePixel(0, x, y), Texture(x, y)) << "texture " << x << "," << y;
  }

  // Frame 90, the last one, is drawn on page 2 and never shown: turn step
  // 7, blend step 19, wobble phase 41. Samples below row 239 of the texture
  // come from page 1, the frame before.
  BuildWobbleTable();
  int checked = 0;
  for (std::int16_t y = 1; y <= 76; ++y) {
    for (std::int16_t x = 1; x <= 79; ++x) {
      const int column = x - 1 + Effects().WobbleTable[41 + static_cast<std::size_t>(y)];
      if (column < 5 || column > 74) continue;
      const LatticePoint p = ZoomerLatticePoint(7, 19, x, y);
      const int tx = 110 + p.u;
      const int ty = 100 + p.v;
      const std::uint8_t sample = ty < 240 ? Texture(tx, ty) : PagePixel(1, tx, ty - 240);
      for (int row = 3 * y + 2; row <= 3 * y + 4; ++row) {
        for (int px = 4 * column; px < 4 * column + 4; ++px) {
          ASSERT_EQ(PagePixel(2, px, row), sample) << "cell " << x << "," << y;
        }
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 76 * 65);

  auto expect_rows = [&](int y1, int y2, int x1, int x2, int colour) {
    for (int y = y1; y <= y2; ++y) {
      for (int x = x1; x <= x2; ++x) ASSERT_EQ(PagePixel(2, x, y), colour) << x << "," << y;
    }
  };
  expect_rows(0, 3, 0, 319, 0);
  expect_rows(4, 4, 16, 303, 50);
  expect_rows(235, 235, 16, 303, 50);
  expect_rows(5, 235, 0, 15, 0);
  expect_rows(5, 235, 16, 19, 50);
  expect_rows(4, 234, 300, 303, 50);
  expect_rows(4, 234, 304, 319, 0);
  expect_rows(233, 234, 20, 299, 0);
  expect_rows(236, 239, 0, 319, 0);
}

TEST_F(FramedZoomerTest, KeyWaitingOnEntryEndsAfterTheFirstSampling) {
  M().Keys().Push(machine::kKeySpace);
  EXPECT_LE(RunFrames(0), 3u);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(Graphics().ShownPage, 2);
  EXPECT_EQ(Graphics().DrawPage, 0);
  ExpectPaletteWithWhiteBorder();
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(PagePixel(2, x, y), 0) << x << "," << y;
      ASSERT_EQ(PagePixel(1, x, y), 0) << x << "," << y;
    }
  }
  // The grid holds the first samples: turn step 7, blend step 1; page 1 is
  // still blank where the lattice reaches below the texture.
  FillScaleTable();
  for (std::int16_t y = 1; y <= 80; ++y) {
    for (std::int16_t x = 1; x <= 80; ++x) {
      const LatticePoint p = ZoomerLatticePoint(7, 1, x, y);
      const int ty = 100 + p.v;
      EXPECT_EQ(Buffers().WorkGrid(static_cast<std::size_t>(y), static_cast<std::size_t>(x)),
                ty < 240 ? Texture(110 + p.u, ty) : 0)
          << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace brenthaly::testing
