// The tall picture: the one-page 320 × 480 mode, the picture read in three
// pieces with the column stepping back before the last one, the palette faded
// in, and the point tables loaded for the mesh. Small fixture files.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "data/buffers.h"
#include "data/run_time_error.h"
#include "effects/effects.h"
#include "test_support.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kLastPieceStart = 40000;  // file offset of the third piece
constexpr std::size_t kTallFileBytes = 44113;

class DoubleHeightTest : public MachineTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("brenthaly_tall_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Write("bren14.qvx", TallPicture());
    Write("bren8.pal", Palette());
    Write("bren17.qvx", Points());
    Boot(dir_);
    // The entry state: the three-page 320 × 240 mode, faded to white.
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
    for (int i = 0; i < 256; ++i) Vga().SetDacEntry(i, 63, 63, 63);
  }
  void TearDown() override {
    MachineTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  void Write(const std::string& name, const Bytes& bytes) { WriteBinaryFile(dir_ / name, bytes); }

  // Pieces 1 and 2 are single pixels: colour 1 in piece 1, colour 7 in
  // piece 2, so piece 2 ends after pixel 19872 + 20000 - 1 = 39871, at
  // column 191 of row 124. Piece 3 starts with one pixel of colour 9 and
  // fills the rest of the 480 rows with colour 11, then padding.
  static Bytes TallPicture() {
    Bytes file(128, 0xAA);
    while (file.size() < 20000) file.push_back(1);
    while (file.size() < kLastPieceStart) file.push_back(7);
    file.push_back(9);
    // Pixel 39871 again, and everything after it.
    AppendRuns(file, 480 * 320 - 39871 - 1, 11);
    while (file.size() < kTallFileBytes) file.push_back(200);  // never decoded
    return file;
  }
  static Bytes Palette() {
    Bytes palette(768);
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>((i * 7) % 64);
    return palette;
  }
  // Frame f, point p: x = p, y = f, z = p + f.
  static Bytes Points() {
    Bytes points;
    for (int f = 1; f <= 64; ++f) {
      for (int p = 1; p <= 80; ++p) {
        points.push_back(static_cast<std::uint8_t>(p));
        points.push_back(static_cast<std::uint8_t>(f));
        points.push_back(static_cast<std::uint8_t>(p + f));
      }
    }
    return points;
  }
  std::uint8_t TallPixel(int x, int y) { return PagePixel(0, x, y, 38400); }

  std::filesystem::path dir_;
};

TEST_F(DoubleHeightTest, ShowsTheTallPictureOnTheOnePageMode) {
  DoubleHeightPicture();

  EXPECT_EQ(Graphics().PageCount, 1);
  EXPECT_EQ(Graphics().PageSize, 38400u);
  EXPECT_EQ(Graphics().DrawPage, 0);
  EXPECT_EQ(Graphics().ShownPage, 0);
  EXPECT_EQ(Vga().Crtc(0x09) & 0x01, 0) << "each pixel row scanned once";

  // Piece boundaries: the first pixel of piece 3 lands one column left of
  // where piece 2 stopped, on top of piece 2's last pixel.
  EXPECT_EQ(TallPixel(0, 0), 1);
  EXPECT_EQ(TallPixel(31, 62), 1);  // pixel 19871, the last of piece 1
  EXPECT_EQ(TallPixel(32, 62), 7);
  EXPECT_EQ(TallPixel(190, 124), 7);
  EXPECT_EQ(TallPixel(191, 124), 9);
  EXPECT_EQ(TallPixel(192, 124), 11);
  EXPECT_EQ(TallPixel(319, 479), 11);  // the last row of the single page
}

TEST_F(DoubleHeightTest, LeavesThePaletteAndThePointTablesForTheMesh) {
  DoubleHeightPicture();

  const Bytes palette = Palette();
  for (int i = 0; i < 768; ++i) {
    ASSERT_EQ(Vga().Dac()[i], palette[i]) << "DAC byte " << i;
    ASSERT_EQ(Graphics().SavedPalette[i], palette[i]) << "SavedPalette byte " << i;
    ASSERT_EQ(Buffers().WorkBuffer[i + 1], palette[i]) << "WorkBuffer byte " << i + 1;
  }
  for (std::size_t f : {1u, 2u, 64u}) {
    for (std::size_t p : {1u, 40u, 80u}) {
      EXPECT_EQ(Buffers().PointTableX(p, f), p);
      EXPECT_EQ(Buffers().PointTableY(p, f), f);
      EXPECT_EQ(Buffers().PointTableZ(p, f), p + f);
    }
  }
}

TEST_F(DoubleHeightTest, FadesFromWhiteToBlackThenInFromBlack) {
  host_.keep_frames = true;
  DoubleHeightPicture();
  // Entry 1 of the fixture palette is (21, 28, 35): every frame of the
  // fade-in shows it at or below its colour, and the red component never
  // falls once it has started to rise.
  std::vector<int> red_of_entry_1;
  for (const machine::Frame& frame : host_.kept) red_of_entry_1.push_back(frame.palette[3]);
  ASSERT_FALSE(red_of_entry_1.empty());
  EXPECT_EQ(red_of_entry_1.front(), machine::Frame::Expand6(63)) << "white, before the fade";
  const auto darkest = std::min_element(red_of_entry_1.begin(), red_of_entry_1.end());
  EXPECT_EQ(*darkest, 0);
  EXPECT_TRUE(std::is_sorted(darkest, red_of_entry_1.end()));
  EXPECT_EQ(red_of_entry_1.back(), machine::Frame::Expand6(21));
  // 64 steps down, 100 steps up, then 1500 polls: at least 164 frames.
  EXPECT_GE(host_.frames.size(), 164u);
}

TEST_F(DoubleHeightTest, ShortFilesEndTheShowWithARunTimeError) {
  struct Case {
    const char* name;
    std::size_t bytes;
  };
  for (const Case& c : {Case{"bren14.qvx", kTallFileBytes - 1}, Case{"bren17.qvx", 15359}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::resize_file(dir_ / c.name, c.bytes);
    Boot(dir_);
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
    try {
      DoubleHeightPicture();
      ADD_FAILURE() << "no run-time error";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.Code(), 100);
      EXPECT_NE(std::string(error.what()).find(c.name), std::string::npos) << error.what();
    }
    Write("bren14.qvx", TallPicture());
    Write("bren17.qvx", Points());
  }
}

}  // namespace
}  // namespace brenthaly::testing
