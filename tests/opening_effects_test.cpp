// The two opening effects on small pictures of our own: the growing lines,
// the pages and the palettes the opening pictures leave, the 16-bit pause
// counts; the stripes, the mask shape, the rotating ramp and the scroll rows
// of the cycling stripes, and the keys that end them and the opening.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/buffers.h"
#include "data/run_time_error.h"
#include "effects/effects.h"
#include "effects/shared.h"
#include "show/entry.h"
#include "test_support.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"
#include "vga/registers.h"

namespace brenthaly::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<int, 3>;

// A picture file of one colour with row 0 in another.
Bytes PlainPicture(std::uint8_t colour, std::uint8_t top_row) {
  std::vector<std::uint8_t> pixels(320 * 240, colour);
  std::fill(pixels.begin(), pixels.begin() + 320, top_row);
  Bytes out(128, 0);
  AppendPictureCodes(out, pixels, 0);
  return out;
}

// The palettes: entry i is (i mod 64, 32, 63 - i mod 64) unless set below.
Bytes Palette(std::initializer_list<std::pair<int, Rgb>> entries) {
  Bytes p(768);
  for (int i = 0; i < 256; ++i) {
    p[static_cast<std::size_t>(3 * i)] = static_cast<std::uint8_t>(i % 64);
    p[static_cast<std::size_t>(3 * i + 1)] = 32;
    p[static_cast<std::size_t>(3 * i + 2)] = static_cast<std::uint8_t>(63 - i % 64);
  }
  for (const auto& [i, rgb] : entries) {
    for (int c = 0; c < 3; ++c) p[static_cast<std::size_t>(3 * i + c)] = static_cast<std::uint8_t>(rgb[static_cast<std::size_t>(c)]);
  }
  return p;
}

const Bytes kFirstPalette = Palette({{7, {70, 0, 30}}});  // "bren2.pal": a component above 63
const Bytes kThirdPalette = Palette({{10, {2, 6, 7}}, {20, {1, 2, 3}}, {30, {63, 62, 10}}, {50, {5, 5, 5}}});

// The mask: on row 0, five 0s, a 1, a run of three 1s, a run of four 2s, the
// empty code 192 and a 1; a run of 63 1s from column 300 of row 10 into row
// 11; 2s over all of row 100; 0 everywhere else.
std::vector<std::uint8_t> MaskPixels() {
  std::vector<std::uint8_t> m(320 * 240, 0);
  for (int x = 5; x <= 8; ++x) m[static_cast<std::size_t>(x)] = 1;
  for (int x = 9; x <= 12; ++x) m[static_cast<std::size_t>(x)] = 2;
  m[13] = 1;
  for (int i = 0; i < 63; ++i) m[static_cast<std::size_t>(10 * 320 + 300 + i)] = 1;
  for (int x = 0; x < 320; ++x) m[static_cast<std::size_t>(100 * 320 + x)] = 2;
  return m;
}

Bytes MaskFile() {
  Bytes out(128, 0);
  for (const int b : {0, 0, 0, 0, 0, 1, 0xC3, 1, 0xC4, 2, 0xC0, 1}) out.push_back(static_cast<std::uint8_t>(b));
  AppendPictureCodes(out, MaskPixels(), 14);
  return out;
}

class OpeningEffectsTest : public MachineTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("brenthaly_opening_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    WriteBinaryFile(dir_ / "bren9.qvx", PlainPicture(7, 17));
    WriteBinaryFile(dir_ / "bren10.qvx", PlainPicture(8, 8));
    WriteBinaryFile(dir_ / "bren15.qvx", PlainPicture(9, 9));
    WriteBinaryFile(dir_ / "bren2.pal", kFirstPalette);
    WriteBinaryFile(dir_ / "bren1.pal", kThirdPalette);
    WriteBinaryFile(dir_ / "bren16.qvx", MaskFile());
    Prepare();
  }
  void TearDown() override {
    MachineTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  // A fresh machine in the three-page mode, as the script sets it.
  void Prepare() {
    Boot(dir_);
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
  }
  // The state the opening pictures leave for the stripes: page 2 shown, its
  // palette saved and on the DAC.
  void PrepareStripes() {
    SetDrawPage(2);
    ClearDrawPage(9);
    ShowPage(2);
    for (std::size_t i = 0; i < 768; ++i) Graphics().SavedPalette[i] = kThirdPalette[i];
    Graphics().SavedPalette[0] = 30;
    Graphics().SavedPalette[1] = 0;
    Graphics().SavedPalette[2] = 50;
    Graphics().SavedPalette[3 * 100] = 63;
    Graphics().SavedPalette[3 * 100 + 1] = 62;
    Graphics().SavedPalette[3 * 100 + 2] = 10;
    for (int i = 0; i < 256; ++i)
      WriteDac(static_cast<std::uint8_t>(i), Graphics().SavedPalette[3 * i], Graphics().SavedPalette[3 * i + 1],
               Graphics().SavedPalette[3 * i + 2]);
  }

  Rgb Dac(int i) const {
    const auto& d = machine_->Adapter().Dac();
    return {d[static_cast<std::size_t>(3 * i)], d[static_cast<std::size_t>(3 * i + 1)], d[static_cast<std::size_t>(3 * i + 2)]};
  }
  static Rgb Shown(const machine::Frame& f, int i) {
    return {f.palette[static_cast<std::size_t>(3 * i)], f.palette[static_cast<std::size_t>(3 * i + 1)],
            f.palette[static_cast<std::size_t>(3 * i + 2)]};
  }
  static Rgb Expanded(Rgb c) {
    for (int& v : c) v = machine::Frame::Expand6(static_cast<std::uint8_t>(v & 63));
    return c;
  }
  static int Pixel(const machine::Frame& f, int x, int y) { return f.pixels[static_cast<std::size_t>(y * 320 + x)]; }
  std::uint16_t DisplayStart() const {
    return static_cast<std::uint16_t>(machine_->Adapter().Crtc(vga::crtc::kStartAddressHigh) << 8 |
                                      machine_->Adapter().Crtc(vga::crtc::kStartAddressLow));
  }

  std::filesystem::path dir_;
};

// --- The opening pictures ----------------------------------------------------

TEST_F(OpeningEffectsTest, OpeningLeavesThreePicturesWithTheirLinesAndTheThirdPalette) {
  OpeningPictures();
  // Page 0: the vertical line from row 1 down; row 0 keeps the picture.
  EXPECT_EQ(PagePixel(0, 60, 0), 17);
  for (int y = 1; y <= 239; ++y) ASSERT_EQ(PagePixel(0, 60, y), 25) << y;
  EXPECT_EQ(PagePixel(0, 59, 100), 7);
  EXPECT_EQ(PagePixel(0, 61, 100), 7);
  // Page 1: the whole vertical line and row 90 from column 1 on.
  for (int y = 0; y <= 239; ++y) ASSERT_EQ(PagePixel(1, 60, y), 25) << y;
  for (int x = 1; x <= 319; ++x) ASSERT_EQ(PagePixel(1, x, 90), 25) << x;
  EXPECT_EQ(PagePixel(1, 0, 90), 8);
  EXPECT_EQ(PagePixel(1, 100, 89), 8);
  // Page 2: the third picture, over the line's end in its row 0.
  EXPECT_EQ(PagePixel(2, 60, 0), 9);
  EXPECT_EQ(PagePixel(2, 200, 200), 9);

  EXPECT_EQ(Graphics().DrawPage, 2);
  EXPECT_EQ(DisplayStart(), 38400);
  for (std::size_t i = 0; i < 768; ++i) ASSERT_EQ(Graphics().SavedPalette[i], kThirdPalette[i]) << i;
  // Everything below 4 shows as 4, but colour 10 (its exact colour) and the
  // red of colour 50.
  EXPECT_EQ(Dac(10), (Rgb{2, 6, 7}));
  EXPECT_EQ(Dac(20), (Rgb{4, 4, 4}));
  EXPECT_EQ(Dac(30), (Rgb{63, 62, 10}));
  EXPECT_EQ(Dac(50), (Rgb{63, 0, 0}));
  EXPECT_EQ(Dac(0), (Rgb{4, 32, 63}));
}

TEST_F(OpeningEffectsTest, LinesGrowFromTheBottomAndFromTheRightEdge) {
  host_.keep_frames = true;
  OpeningPictures();
  int grown = 0;      // rows of the vertical line seen so far
  int grown_row = 0;  // columns of the horizontal line seen so far
  int partial = 0;    // frames that show a line half grown
  for (const machine::Frame& f : host_.kept) {
    if (f.start == 0) {
      ASSERT_NE(Pixel(f, 60, 0), 25) << f.number;
      int n = 0;
      while (n < 240 && Pixel(f, 60, 239 - n) == 25) ++n;
      for (int y = 0; y < 239 - n; ++y) ASSERT_NE(Pixel(f, 60, y), 25) << "frame " << f.number << " row " << y;
      ASSERT_GE(n, grown) << f.number;
      grown = n;
      if (n > 0 && n < 239) ++partial;
    } else if (f.start == 19200) {
      int n = 0;
      while (n < 320 && Pixel(f, 319 - n, 90) == 25) ++n;
      for (int x = 0; x < 319 - n; ++x) {
        if (x != 60) {
          ASSERT_NE(Pixel(f, x, 90), 25) << "frame " << f.number << " column " << x;
        }
      }
      ASSERT_GE(n, grown_row) << f.number;
      grown_row = n;
      if (n > 0 && n < 319) ++partial;
      ASSERT_EQ(Pixel(f, 0, 90), 8) << f.number;
    }
  }
  EXPECT_EQ(grown, 239);
  EXPECT_EQ(grown_row, 319);
  // The lines grow over several frames each, not in one.
  EXPECT_GE(partial, 4);
}

TEST_F(OpeningEffectsTest, FadesCompareBytesAndHoldColourTenWhite) {
  host_.keep_frames = true;
  OpeningPictures();
  // Entry 7's red of 70 climbs to 63, wraps to 0 on step 64 and ends the
  // fade-in at 70, which the DAC shows as 6.
  std::vector<int> reds;
  for (const machine::Frame& f : host_.kept) {
    const int red = f.palette[3 * 7];
    if (reds.empty() || reds.back() != red) reds.push_back(red);
  }
  std::vector<int> fade_in;
  for (int k = 1; k <= 70; ++k) fade_in.push_back(machine::Frame::Expand6(static_cast<std::uint8_t>(k & 63)));
  ASSERT_GE(reds.size(), fade_in.size() + 1);
  EXPECT_EQ(std::vector<int>(reds.begin() + 1, reds.begin() + 71), fade_in);

  // From the jump to page 2 until colour 50 has been red for the long
  // pause, colour 10 shows pure white; the last frames show its own colour.
  bool seen_red = false;
  for (const machine::Frame& f : host_.kept) {
    if (f.start != 38400) continue;
    if (Shown(f, 50) == Expanded({63, 0, 0})) seen_red = true;
    if (Shown(f, 10) != Expanded({63, 63, 63})) {
      EXPECT_TRUE(seen_red) << f.number;
      EXPECT_EQ(Shown(f, 10), Expanded({2, 6, 7})) << f.number;
    }
  }
  EXPECT_TRUE(seen_red);
  EXPECT_EQ(Shown(host_.kept.back(), 10), Expanded({2, 6, 7}));
}

TEST_F(OpeningEffectsTest, PauseCountsAreSignedSixteenBitLoopBounds) {
  // From class 162 on, 500 + 200 × class no longer fits and both long
  // pauses are skipped, although each line pixel waits a little longer.
  std::array<std::uint64_t, 2> frames{};
  for (const int cpu_class : {161, 162}) {
    Prepare();
    Effects().CpuClass = static_cast<std::uint8_t>(cpu_class);
    const std::uint64_t before = M().FramesScanned();
    OpeningPictures();
    frames[static_cast<std::size_t>(cpu_class - 161)] = M().FramesScanned() - before;
  }
  // Each skipped pause is 32,700 polls, some 500 frames.
  EXPECT_GT(frames[0], frames[1] + 900);
}

// --- The cycling stripes -----------------------------------------------------

TEST_F(OpeningEffectsTest, StripesCoverBothPagesAndTheShapeLiesOnPageOne) {
  PrepareStripes();
  CyclingStripes();
  const std::vector<std::uint8_t> mask = MaskPixels();
  for (int page = 0; page <= 1; ++page) {
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        const int c = PagePixel(page, x, y);
        if (page == 1 && mask[static_cast<std::size_t>(y * 320 + x)] == 1) {
          ASSERT_EQ(c, 50) << x << "," << y;
        } else {
          ASSERT_TRUE(c >= 1 && c <= 20) << page << ": " << x << "," << y << " = " << c;
        }
      }
    }
  }
  // The last line of each page is row 0 from edge to edge, in colour 20.
  for (int x = 0; x < 320; ++x) {
    EXPECT_EQ(PagePixel(0, x, 0), 20) << x;
    if (mask[static_cast<std::size_t>(x)] != 1) {
      EXPECT_EQ(PagePixel(1, x, 0), 20) << x;
    }
  }
  // Left ends at column 0 round halves away from zero: rows 239 of page 0
  // start lines 2 to 5 (the last in colour 5); on page 1 only line 1.
  EXPECT_EQ(PagePixel(0, 0, 239), 5);
  EXPECT_EQ(PagePixel(1, 0, 239), 1);
  // The shape: value 2 and the empty code leave the stripes.
  EXPECT_EQ(PagePixel(1, 5, 0), 50);
  EXPECT_EQ(PagePixel(1, 8, 0), 50);
  EXPECT_NE(PagePixel(1, 9, 0), 50);
  EXPECT_EQ(PagePixel(1, 13, 0), 50);
  EXPECT_EQ(PagePixel(1, 319, 10), 50);
  EXPECT_EQ(PagePixel(1, 42, 11), 50);
  EXPECT_NE(PagePixel(1, 43, 11), 50);
  // The old picture on page 2 is left alone.
  EXPECT_EQ(PagePixel(2, 0, 0), 9);
  EXPECT_EQ(PagePixel(2, 319, 239), 9);
}

TEST_F(OpeningEffectsTest, RampTurnsEveryFrameWhileTheViewScrollsFromRowTwoToRow239) {
  PrepareStripes();
  host_.keep_frames = true;
  CyclingStripes();
  M().WaitForNextFrame();
  M().WaitForNextFrame();

  // Display starts in order: page 2, the top of page 0, then rows 2 to 239.
  std::vector<std::uint32_t> starts;
  std::size_t held = 0;
  for (const machine::Frame& f : host_.kept) {
    if (starts.empty() || starts.back() != f.start) starts.push_back(f.start);
    if (f.start == 80 * 239) ++held;
  }
  std::vector<std::uint32_t> expected{38400, 0};
  for (std::uint32_t row = 2; row <= 239; ++row) expected.push_back(80 * row);
  EXPECT_EQ(starts, expected);
  EXPECT_GE(held, 240u);
  EXPECT_LE(held, 243u);

  // From the full ramp on (entry 50 grey), each new frame shows the ramp
  // one place on: every colour one entry lower, entry 1's colour in entry 20.
  std::size_t turns = 0;
  const machine::Frame* previous = nullptr;
  auto ramp = [](const machine::Frame& f, int g) { return Shown(f, (g - 1) % 20 + 1); };
  for (const machine::Frame& f : host_.kept) {
    if (Shown(f, 50) != Expanded({60, 60, 60})) continue;
    bool same = previous != nullptr;
    for (int g = 1; same && g <= 20; ++g) same = ramp(f, g) == ramp(*previous, g);
    if (previous != nullptr && !same) {
      ++turns;
      for (int g = 1; g <= 20; ++g) ASSERT_EQ(ramp(f, g), ramp(*previous, g + 1)) << f.number << " " << g;
    }
    previous = &f;
  }
  EXPECT_EQ(turns, 580u);

  // 580 turns bring the ramp back to its first order.
  for (int g = 1; g <= 10; ++g) {
    EXPECT_EQ(Dac(g), (Rgb{40 + g, g, g})) << g;
    EXPECT_EQ(Dac(21 - g), (Rgb{40 + g, g, g})) << g;
  }
  EXPECT_EQ(Dac(50), (Rgb{60, 60, 60}));
  EXPECT_EQ(Dac(0), (Rgb{1, 0, 1}));  // out of the fade-in
  EXPECT_EQ(Dac(100), (Rgb{60, 60, 10}));
  EXPECT_EQ(DisplayStart(), 80 * 239);
  EXPECT_EQ(Graphics().DrawPage, 1);
  EXPECT_EQ(Graphics().ShownPage, 0);
}

TEST_F(OpeningEffectsTest, AKeyEndsTheStripesAfterTheCurrentFrameAndStaysWaiting) {
  // Waiting before the loop: one turn of the ramp, no scroll.
  PrepareStripes();
  M().Keys().Push(machine::kKeySpace);
  CyclingStripes();
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(Graphics().SavedPalette[3], 42);
  EXPECT_EQ(Graphics().SavedPalette[4], 2);
  EXPECT_EQ(DisplayStart(), 0);

  // Pressed while the view scrolls: the view stops where it is.
  Prepare();
  PrepareStripes();
  const std::uint64_t start = M().FramesScanned();
  host_.key_frames = {start + 400};
  CyclingStripes();
  EXPECT_TRUE(KeyWaiting());
  EXPECT_LE(M().FramesScanned(), start + 402);
  EXPECT_GT(DisplayStart(), 80 * 2);
  EXPECT_LT(DisplayStart(), 80 * 239);
}

TEST_F(OpeningEffectsTest, BadFilesEndTheEffectsWithARunTimeErrorNamingTheFile) {
  struct Case {
    const char* file;
    std::size_t size;  // 0: missing
    bool stripes;
    int code;
  };
  const Case cases[] = {
      {"bren15.qvx", 0, false, 2},     {"bren1.pal", 700, false, 100},
      {"bren10.qvx", 20001, false, 201}, {"bren16.qvx", 0, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SetUp();
    if (c.size == 0) {
      std::filesystem::remove(dir_ / c.file);
    } else {
      std::filesystem::resize_file(dir_ / c.file, c.size);
    }
    try {
      if (c.stripes) {
        PrepareStripes();
        CyclingStripes();
      } else {
        OpeningPictures();
      }
      ADD_FAILURE() << "no run-time error";
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
    }
  }
}

// --- The script around them --------------------------------------------------

TEST_F(OpeningEffectsTest, AKeyDuringTheOpeningSkipsTheRestOfTheShow) {
  Boot(DataDir(), "0\n");
  host_.key_frames = {100};
  const ShowExit result = RunShow();
  EXPECT_EQ(result.code, 0) << result.message;
  std::vector<std::string> after_opening;
  std::size_t stripes_at = 0;
  std::size_t stripes_end = 0;
  for (std::size_t i = 0; i < host_.steps.size(); ++i) {
    if (host_.steps[i] == "CyclingStripes") {
      stripes_at = host_.steps_at_frame[i];
      stripes_end = host_.steps_at_frame[i + 1];
      after_opening.assign(host_.steps.begin() + static_cast<std::ptrdiff_t>(i + 1), host_.steps.end());
    }
  }
  EXPECT_EQ(after_opening,
            (std::vector<std::string>{"SavePalette", "FadeToWhite", "KeyTest", "StopMusic", "TextMode"}));
  // The stripes stop at their first frame instead of running 580.
  EXPECT_LT(stripes_end - stripes_at, 250u);
  EXPECT_TRUE(Vga().TextMode());
}

}  // namespace
}  // namespace brenthaly::testing
