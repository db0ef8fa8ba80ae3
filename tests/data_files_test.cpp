// The picture decoder, the loaders, the shared buffers and the run-time
// errors of file access, on small fixture files.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "data/buffers.h"
#include "data/files.h"
#include "data/picture.h"
#include "data/run_time_error.h"
#include "test_support.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

class DataFilesTest : public MachineTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("brenthaly_data_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Boot(dir_);
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
  }
  void TearDown() override {
    MachineTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  void Write(const std::string& name, const Bytes& bytes) { WriteBinaryFile(dir_ / name, bytes); }
  // A picture file: a header of 128 bytes, then the codes.
  // Not inlined: g++ 12, seeing the callers' constant codes, misreads the
  // copy as going past the end of the buffer.
  [[gnu::noinline]] static Bytes Picture(const Bytes& codes) {
    Bytes file(128 + codes.size(), 0xAA);
    std::copy(codes.begin(), codes.end(), file.begin() + 128);
    return file;
  }
  RunTimeError Error(const std::function<void()>& action) {
    try {
      action();
    } catch (const RunTimeError& e) {
      return e;
    }
    ADD_FAILURE() << "no run-time error";
    return RunTimeError(0, "");
  }

  std::filesystem::path dir_;
};

TEST_F(DataFilesTest, PaddingCodeIsConsumedAlone) {
  Write("p.qvx", Picture({192, 195, 7, 192, 192, 200}));
  LoadPicture("p.qvx");
  for (int x = 0; x < 3; ++x) EXPECT_EQ(PagePixel(0, x, 0), 7);
  EXPECT_EQ(PagePixel(0, 3, 0), 0);
}

TEST_F(DataFilesTest, RunsContinueIntoTheNextRow) {
  Bytes codes;
  AppendRuns(codes, 10 * 320 + 300, 1);
  codes.insert(codes.end(), {255, 9, 5});
  Write("p.qvx", Picture(codes));
  LoadPicture("p.qvx");
  EXPECT_EQ(PagePixel(0, 299, 10), 1);
  EXPECT_EQ(PagePixel(0, 300, 10), 9);
  EXPECT_EQ(PagePixel(0, 319, 10), 9);
  EXPECT_EQ(PagePixel(0, 42, 11), 9);
  EXPECT_EQ(PagePixel(0, 43, 11), 5) << "the next code starts at column 43 of row 11";
}

TEST_F(DataFilesTest, DecodingStopsAtTheLastRowOrTheEndOfTheData) {
  Bytes codes;
  AppendRuns(codes, 320 * 240, 3);
  codes.insert(codes.end(), {12, 12, 12});  // a trailing palette, never decoded
  Write("whole.qvx", Picture(codes));
  LoadPicture("whole.qvx");
  EXPECT_EQ(PagePixel(0, 319, 239), 3);
  EXPECT_EQ(PagePixel(1, 0, 0), 0);

  ClearDrawPage(0);
  Write("short.qvx", Picture({5, 5, 0xC4}));  // ends inside a run code
  LoadPicture("short.qvx");
  EXPECT_EQ(PagePixel(0, 1, 0), 5);
  EXPECT_EQ(PagePixel(0, 2, 0), 0);

  Write("tiny.qvx", Bytes(40, 7));  // shorter than its header
  LoadPicture("tiny.qvx");
  EXPECT_EQ(PagePixel(0, 0, 0), 5);
}

TEST_F(DataFilesTest, PiecesCarryTheColumnAndRowAndBridgeARun) {
  // Piece 1 ends with a run code whose value byte opens piece 2.
  Bytes file = Picture({});
  Bytes codes;
  AppendRuns(codes, 63 * 9938, 2);  // 19,876 bytes of runs
  file.insert(file.end(), codes.begin(), codes.end());
  while (file.size() < 19999) file.push_back(192);
  file.push_back(192 + 4);  // byte 20,000
  file.push_back(8);        // byte 1 of piece 2: the run's value
  while (file.size() < 40000) file.push_back(192);
  file.push_back(6);
  while (file.size() < 50599) file.push_back(192);
  Write("big.qvx", file);
  DecodePictureInPieces("big.qvx", 240, 10599, false);
  const int first = 63 * 9938;  // pixels before the bridged run
  auto pixel = [&](int n) { return PagePixel(n / (320 * 240), n % 320, (n / 320) % 240); };
  EXPECT_EQ(pixel(first - 1), 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pixel(first + i), 8);
  EXPECT_EQ(pixel(first + 4), 6);
}

TEST_F(DataFilesTest, TallRuleStopsPieceTwoAndMovesTheColumnBack) {
  Bytes file = Picture({});
  while (file.size() < 20000) file.push_back(192);
  file.push_back(1);  // piece 2: one pixel at column 0 ...
  file.push_back(2);  // ... and column 1
  while (file.size() < 40000) file.push_back(192);
  file.push_back(3);  // piece 3 starts one column to the left
  while (file.size() < 44113) file.push_back(192);
  Write("tall.qvx", file);
  ASSERT_TRUE(SetUnchainedModeByType(5));
  DecodePictureInPieces("tall.qvx", 480, 4113, true);
  EXPECT_EQ(PagePixel(0, 0, 0, 38400), 1);
  EXPECT_EQ(PagePixel(0, 1, 0, 38400), 3);
  EXPECT_EQ(PagePixel(0, 2, 0, 38400), 0);
}

TEST_F(DataFilesTest, ScaleTableHoldsRoundedMultiples) {
  FillScaleTable();
  for (int b = 1; b <= 80; ++b) EXPECT_EQ(Buffers().ScaleTable(20, b), b);
  for (int b = 1; b <= 9; ++b) EXPECT_EQ(Buffers().ScaleTable(1, b), 0);
  EXPECT_EQ(Buffers().ScaleTable(1, 10), 1) << "the half rounds up";
  EXPECT_EQ(Buffers().ScaleTable(1, 80), 4);
  EXPECT_EQ(Buffers().ScaleTable(3, 10), 2);  // 1.5
  EXPECT_EQ(Buffers().ScaleTable(80, 80), 64) << "320 stored as its low byte";
}

TEST_F(DataFilesTest, LoadersFillTheSharedBuffers) {
  Bytes font(4840);
  for (std::size_t i = 0; i < font.size(); ++i) font[i] = static_cast<std::uint8_t>(i % 251);
  Write("bren0.qvx", font);
  LoadFont();
  EXPECT_EQ(Buffers().FontGlyphs(1, 1), 0);
  EXPECT_EQ(Buffers().FontGlyphs(2, 1), 121);
  EXPECT_EQ(Buffers().FontGlyphs.At(40, 10, 10), font[4839]);

  Bytes points(15360);
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = static_cast<std::uint8_t>(i % 3 + 10 * (i / 240));
  Write("bren17.qvx", points);
  LoadPointTables();
  EXPECT_EQ(Buffers().PointTableX(1, 1), 0);
  EXPECT_EQ(Buffers().PointTableY(1, 1), 1);
  EXPECT_EQ(Buffers().PointTableZ(80, 1), 2);
  EXPECT_EQ(Buffers().PointTableX(1, 2), 10) << "frame 2 starts at byte 240";

  Bytes palette(800, 0);
  palette[3] = 9;
  Write("x.pal", palette);
  ReadPaletteFile("x.pal");
  CopyPaletteToSaved();
  EXPECT_EQ(Graphics().SavedPalette[3], 9);
}

TEST_F(DataFilesTest, FailedFileOperationsAreRunTimeErrors) {
  Write("short.pal", Bytes(700, 1));
  Write("short0.qvx", Bytes(100, 1));
  Write("huge.qvx", Bytes(20001, 1));
  // Sparse, 4 GiB and 100 bytes: modulo 4 GiB it would fit.
  Write("huge4g.qvx", Bytes(100, 1));
  std::filesystem::resize_file(dir_ / "huge4g.qvx", (std::uint64_t{1} << 32) + 100);
  struct Case {
    std::function<void()> action;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[] { ReadWholeFile("bren9.qvx"); }, 2, "file not found: \"bren9.qvx\""},
      {[] { ReadWholeFile("../bren9.qvx"); }, 3, "path not found"},
      {[] { ReadPaletteFile("short.pal"); }, 100, "\"short.pal\""},
      {[] { DecodePictureInPieces("short0.qvx", 240, 10599, false); }, 100, "short0.qvx"},
      {[] { ReadWholeFile("huge.qvx"); }, 201, "\"huge.qvx\" is 20001 bytes, larger than the 20000-byte work buffer"},
      {[] { ReadWholeFile("huge4g.qvx"); }, 201, "\"huge4g.qvx\" is 4294967396 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RunTimeError e = Error(c.action);
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
  }
  EXPECT_EQ(M().FileSystem().OpenCount(), 0u) << "a failed read still closes its file";
}

TEST_F(DataFilesTest, AMissingFontEndsTheShowRightAfterTheModeSet) {
  std::filesystem::copy(DataDir() / "bren21.qvx", dir_ / "bren21.qvx");
  Boot(dir_, "0\n");
  const ShowExit result = RunShow();
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.message.find("bren0.qvx"), std::string::npos) << result.message;
  ASSERT_FALSE(host_.steps.empty());
  EXPECT_EQ(host_.steps.back(), "LoadFont");
  EXPECT_FALSE(Vga().TextMode()) << "the graphics mode stays set";
  EXPECT_FALSE(M().Sound().Producing()) << "the sound is shut down";
}

}  // namespace
}  // namespace brenthaly::testing
