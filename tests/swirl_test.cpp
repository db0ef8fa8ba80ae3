// The swirl: its shift tables, one frame of byte moves on a known page, and
// the whole effect on a small picture and palette of our own.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/buffers.h"
#include "data/run_time_error.h"
#include "effects/effects.h"
#include "effects/swirl.h"
#include "test_support.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly::testing {
namespace {

using Planes = std::array<std::array<std::uint8_t, machine::kPlaneBytes>, 4>;

// Lets the show run until it has seen `limit` frames, then asks it to stop.
class StopAfter : public machine::Host {
 public:
  explicit StopAfter(int limit) : limit_(limit) {}
  bool OnFrame(const machine::Frame&, const machine::AudioBlock&) override { return ++seen_ < limit_; }

 private:
  int limit_;
  int seen_ = 0;
};

// Pixel colours of the test picture: single-pixel codes on even rows, runs
// of eight on odd rows, so that the four planes of a byte differ.
std::uint8_t PictureColour(int x, int y) {
  if (y % 2 == 0) return static_cast<std::uint8_t>((x + 2 * y) % 190);
  return static_cast<std::uint8_t>((x / 8 * 5 + y) % 190);
}

std::array<std::uint8_t, 768> TestPalette() {
  std::array<std::uint8_t, 768> palette{};
  for (int i = 0; i < 256; ++i) {
    palette[static_cast<std::size_t>(3 * i)] = static_cast<std::uint8_t>(i % 50);
    palette[static_cast<std::size_t>(3 * i + 1)] = static_cast<std::uint8_t>((3 * i) % 41);
    palette[static_cast<std::size_t>(3 * i + 2)] = static_cast<std::uint8_t>((7 * i) % 61);
  }
  return palette;
}

// "bren13.qvx" of `size` bytes (the picture itself takes 48,128) and
// "bren7.pal" in `dir`.
std::filesystem::path SwirlData(const std::filesystem::path& dir, std::size_t size = 50599) {
  std::vector<std::uint8_t> picture(128, 0xAA);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; x += (y % 2 == 0) ? 1 : 8) {
      if (y % 2 == 1) picture.push_back(192 + 8);
      picture.push_back(PictureColour(x, y));
    }
  }
  picture.resize(size, 0);
  WriteBinaryFile(dir / "bren13.qvx", picture);
  const auto palette = TestPalette();
  WriteBinaryFile(dir / "bren7.pal", std::vector<std::uint8_t>(palette.begin(), palette.end()));
  return dir;
}

TEST(SwirlTables, ShiftTablesHoldTheirListedValues) {
  ScopedShowState show;
  BuildSwirlTables();
  const std::array<int, 20> column_start{0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 4, 5, 6, 7, 7, 9, 10, 11, 13, 14};
  for (std::size_t g = 1; g <= 120; ++g) {
    EXPECT_EQ(Effects().ColumnShift[g], g <= 20 ? column_start[g - 1] : 14) << "g = " << g;
  }
  struct Run {
    std::size_t first, last;
    int value;
  };
  const Run row_runs[] = {{1, 4, 0},    {5, 14, 1},   {15, 25, 2},  {26, 35, 3},  {36, 45, 4},
                          {46, 55, 5},  {56, 65, 6},  {66, 75, 7},  {76, 85, 8},  {86, 94, 9},
                          {95, 104, 10}, {105, 114, 11}, {115, 120, 12}};
  for (const Run& run : row_runs) {
    for (std::size_t g = run.first; g <= run.last; ++g) EXPECT_EQ(Effects().RowShift[g], run.value) << "g = " << g;
  }
}

class SwirlTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
  }
  TempDir dir_;
};

TEST_F(SwirlTest, OneFrameMovesBlocksOfOnePlaneAndLeavesThePagesAlone) {
  // Page 0 and 1 with a pattern that differs per plane, page 2 and the
  // spare bytes after it with markers.
  Planes planes = Vga().Planes();
  for (std::size_t plane = 0; plane < 4; ++plane) {
    for (std::size_t a = 0; a < 38400; ++a) planes[plane][a] = static_cast<std::uint8_t>(a * 7 + plane * 61);
    for (std::size_t a = 38400; a < 57600; ++a) planes[plane][a] = static_cast<std::uint8_t>(0xC0 + plane);
    for (std::size_t a = 57600; a < 65536; ++a) planes[plane][a] = 0xEE;
  }
  Vga().SetPlanes(planes);
  const Planes before = planes;
  GetPixel(2, 0);  // the read plane: 2
  const auto read = before[2];
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i % 4 == 0 ? 0 : 30);
    Vga().SetDacEntry(i, v, v, v);
    Graphics().SavedPalette[static_cast<std::size_t>(3 * i)] = v;
    Graphics().SavedPalette[static_cast<std::size_t>(3 * i + 1)] = v;
    Graphics().SavedPalette[static_cast<std::size_t>(3 * i + 2)] = v;
  }

  // Frame 1 shows page 0 and page 1; frame 2 stops at its first flip.
  StopAfter stop(3);
  M().SetHost(&stop);
  BuildSwirlTables();
  EXPECT_THROW(SwirlFrames(), machine::QuitRequested);
  planes = Vga().Planes();

  auto all_planes = [&](std::size_t a) {
    return planes[0][a] == planes[1][a] && planes[1][a] == planes[2][a] && planes[2][a] == planes[3][a];
  };
  // In rows 117 to 124 no row moves (their shift is 0), but the move by 0
  // still writes one plane to all four; byte column 0 moves up with the
  // right half, byte column 1 down with the left half.
  struct ColumnCase {
    int byte_column;
    int rows_moved;  // positive: down
  };
  const ColumnCase cases[] = {{0, -14}, {1, 14}, {20, 14}, {21, 14}, {30, 4}, {40, 0},
                              {41, 0},  {50, -3}, {60, -14}, {79, -14}};
  for (const ColumnCase& c : cases) {
    for (int y = 117; y <= 124; ++y) {
      const auto a = static_cast<std::size_t>(y * 80 + c.byte_column);
      SCOPED_TRACE(::testing::Message() << "byte column " << c.byte_column << ", row " << y);
      EXPECT_TRUE(all_planes(a));
      EXPECT_EQ(planes[0][a], read[static_cast<std::size_t>((y - c.rows_moved) * 80 + c.byte_column)]);
    }
  }
  for (std::size_t a = 117 * 80; a < 125 * 80; ++a) EXPECT_TRUE(all_planes(a)) << a;

  // Right-half moves above the top of page 0 land at the end of the window:
  // row 1 of byte column 79 goes 13 rows above row 0.
  const auto wrapped = static_cast<std::uint16_t>(-13 * 80 + 79);
  EXPECT_TRUE(all_planes(wrapped));
  EXPECT_EQ(planes[1][wrapped], read[80 + 79]);
  // Page 2 is untouched; page 1 is the copy of page 0 from the start of the
  // frame, except its top row, which the lower half's row moves push right
  // by 12 (its first 11 bytes take the overflow of the row above).
  for (std::size_t plane = 0; plane < 4; ++plane) {
    for (std::size_t a = 38400; a < 57600; ++a) ASSERT_EQ(planes[plane][a], before[plane][a]) << a;
    for (std::size_t a = 19200 + 91; a < 38400; ++a) ASSERT_EQ(planes[plane][a], before[plane][a - 19200]) << a;
    for (std::size_t b = 11; b <= 78; ++b) {
      ASSERT_EQ(planes[plane][19200 + 12 + b], read[b]) << "byte " << b;
    }
  }
  // Entries 0 to 55 are raised to at least 1; 56 to 255 stay as they were.
  const auto& dac = Vga().Dac();
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint8_t saved = Graphics().SavedPalette[3 * i];
    EXPECT_EQ(dac[3 * i], i <= 55 && saved == 0 ? 1 : saved) << "entry " << i;
  }
}

TEST_F(SwirlTest, PictureRisesFromWhiteAndIsTwistedWhileTheLowColoursWashOut) {
  Boot(SwirlData(dir_.Path()));
  ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
  GetPixel(1, 0);
  SwirlingPicture();

  const auto palette = TestPalette();
  EXPECT_EQ(Graphics().SavedPalette, palette);
  const auto& dac = Vga().Dac();
  for (std::size_t i = 0; i < 768; ++i) {
    // The fade from white ended on the palette exactly, zeros included.
    EXPECT_EQ(dac[i], i < 56 * 3 ? 63 : palette[i]) << "component " << i;
  }
  EXPECT_EQ(Graphics().ShownPage, 1);
  EXPECT_EQ(Graphics().DrawPage, 2);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) ASSERT_EQ(PagePixel(2, x, y), PictureColour(x, y)) << x << "," << y;
  }
  // Page 0 is twisted: the middle rows are blocks of one plane's colour.
  int changed = 0;
  for (int x = 0; x < 320; ++x) changed += PagePixel(0, x, 120) != PictureColour(x, 120);
  EXPECT_GT(changed, 200);
  for (int x = 0; x < 316; x += 4) {
    EXPECT_EQ(PagePixel(0, x, 120), PagePixel(0, x + 3, 120)) << x;
  }
}

TEST_F(SwirlTest, ShortPictureEndsTheProgramWithAReadError) {
  Boot(SwirlData(dir_.Path(), 50598));
  ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
  try {
    SwirlingPicture();
    FAIL() << "no error";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.Code(), run_time_error::kDiskRead);
  }
}

}  // namespace
}  // namespace brenthaly::testing
