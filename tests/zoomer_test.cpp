// The rotating zoomer on a texture of single marker pixels: which texture
// point each grid cell samples in the first, twentieth and last shown frames,
// where the three views and the frames land on the screen, how many frames
// each processor class runs, the palette it leaves and the key that ends it.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

#include "data/buffers.h"
#include "data/run_time_error.h"
#include "effects/effects.h"
#include "effects/shared.h"
#include "test_support.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 320 × 240 picture file: a 128-byte header, then its codes.
Bytes EncodePicture(const std::vector<std::uint8_t>& pixels) {
  Bytes out(128, 0);
  AppendPictureCodes(out, pixels);
  return out;
}

// The texture's marker pixels: everything else is colour 0.
const std::map<std::pair<int, int>, std::uint8_t> kMarkers{
    {{151, 111}, 7},   // cell (1, 1) of the first frame: x = 150 + j, y = 110 + r
    {{152, 111}, 8},   // cell (1, 2) of the first frame
    {{151, 112}, 9},   // cell (2, 1) of the first frame
    {{152, 128}, 13},  // cell (18, 1) of the first frame, S(18) = 1
    {{152, 121}, 14},  // cell (11, 1) of the first frame, S(11) = 1 (under the small view)
    {{152, 110}, 11},  // cell (1, 1) at the end of the first turn step: x = 150 + j + r, y = 110 + r - j
    {{156, 103}, 12},  // cell (1, 1) of the pan's 19th frame: x = 119 + j + 36, y = 48 + r + 54
};

std::uint8_t PaletteComponent(int entry, int c) { return static_cast<std::uint8_t>((entry * 3 + c * 7) % 64); }

class ZoomerTest : public MachineTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("brenthaly_zoomer_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::vector<std::uint8_t> texture(320 * 240, 0);
    for (const auto& [at, colour] : kMarkers) texture[static_cast<std::size_t>(at.second * 320 + at.first)] = colour;
    WriteBinaryFile(dir_ / "bren9.qvx", EncodePicture(texture));
    Bytes palette(768);
    for (int i = 0; i < 256; ++i) {
      for (int c = 0; c < 3; ++c) palette[static_cast<std::size_t>(3 * i + c)] = PaletteComponent(i, c);
    }
    WriteBinaryFile(dir_ / "bren2.pal", palette);
    Prepare();
  }
  // A fresh machine in the state the script leaves: the three-page mode,
  // every entry black and the text page's palette saved.
  void Prepare() {
    Boot(dir_);
    host_.kept.clear();
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
    for (int i = 0; i < 256; ++i) WriteDac(static_cast<std::uint8_t>(i), 0, 0, 0);
    for (std::size_t i = 0; i < 768; ++i) Graphics().SavedPalette[i] = 33;
    WriteDac(200, 1, 2, 3);
  }
  void TearDown() override {
    MachineTest::TearDown();
    std::filesystem::remove_all(dir_);
  }

  // Runs the effect with its frames kept, then lets the last shown page
  // reach the screen.
  void Run(std::uint8_t cpu_class) {
    Effects().CpuClass = cpu_class;
    host_.keep_frames = true;
    ZoomerRotator();
    M().WaitForNextFrame();
    M().WaitForNextFrame();
  }

  // The kept frames that show page 1, in order: pass 1, 3, 5 ... drawings.
  std::size_t FirstPageOneFrame() const {
    for (std::size_t i = 0; i < host_.kept.size(); ++i) {
      if (host_.kept[i].start == 19200) return i;
    }
    return host_.kept.size();
  }
  static int Pixel(const machine::Frame& frame, int x, int y) {
    return frame.pixels[static_cast<std::size_t>(y * 320 + x)];
  }
  // Every pixel of the rectangle (both corners included) has the colour.
  static bool Filled(const machine::Frame& frame, int x1, int y1, int x2, int y2, int colour) {
    for (int y = y1; y <= y2; ++y) {
      for (int x = x1; x <= x2; ++x) {
        if (Pixel(frame, x, y) != colour) return false;
      }
    }
    return true;
  }

  std::filesystem::path dir_;
};

TEST_F(ZoomerTest, FirstFramesShowTheBlankPageThenTheUprightSamplesInThreeViews) {
  Run(0);
  const std::size_t first = FirstPageOneFrame();
  ASSERT_LT(first, host_.kept.size());
  ASSERT_GT(first, 0u);
  // The first pass shows page 0, still cleared to colour 0.
  EXPECT_TRUE(Filled(host_.kept[first - 1], 0, 0, 319, 239, 0));

  const machine::Frame& f = host_.kept[first];
  ASSERT_EQ(f.width, 320);
  ASSERT_EQ(f.height, 240);
  // Large view: 4 × 4 blocks from row 4 down; rows 0 to 3 stay colour 0.
  EXPECT_TRUE(Filled(f, 0, 0, 319, 3, 0));
  EXPECT_TRUE(Filled(f, 0, 4, 3, 7, 7));
  EXPECT_TRUE(Filled(f, 4, 4, 7, 7, 8));
  EXPECT_TRUE(Filled(f, 0, 8, 3, 11, 9));
  EXPECT_TRUE(Filled(f, 0, 72, 3, 75, 13));
  // The grey line of row 199 shows left and right of the bottom box.
  EXPECT_TRUE(Filled(f, 0, 199, 35, 199, 101));
  // Small view at the upper left, one pixel row per grid row, in its box.
  EXPECT_TRUE(Filled(f, 4, 21, 7, 21, 8));
  EXPECT_TRUE(Filled(f, 4, 20, 163, 20, 101));
  EXPECT_TRUE(Filled(f, 4, 70, 163, 70, 101));
  EXPECT_TRUE(Filled(f, 0, 20, 3, 70, 101));
  EXPECT_TRUE(Filled(f, 160, 20, 163, 70, 101));
  EXPECT_EQ(Pixel(f, 164, 21), 0);
  // Stripes at the bottom, ten rows each under the box frame: grid row 18
  // on top, grid row 11 at the bottom.
  EXPECT_TRUE(Filled(f, 40, 161, 43, 169, 13));
  EXPECT_TRUE(Filled(f, 40, 170, 43, 229, 0));
  EXPECT_TRUE(Filled(f, 40, 230, 43, 238, 14));
  EXPECT_TRUE(Filled(f, 40, 160, 319, 160, 101));
  EXPECT_TRUE(Filled(f, 40, 239, 319, 239, 101));
  EXPECT_TRUE(Filled(f, 36, 160, 39, 239, 101));
  EXPECT_TRUE(Filled(f, 316, 160, 319, 239, 101));
  // Left of the bottom box: the large view above row 199, colour 0 below.
  EXPECT_TRUE(Filled(f, 0, 200, 35, 239, 0));

  // The twentieth pass samples the lattice turned by 45 degrees.
  ASSERT_LT(first + 19, host_.kept.size());
  EXPECT_TRUE(Filled(host_.kept[first + 19], 0, 4, 3, 7, 11));
}

TEST_F(ZoomerTest, RunsOneCyclePerProcessorClassStepAndNeverShowsItsLastFrame) {
  for (const std::uint8_t cpu_class : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(static_cast<int>(cpu_class));
    Prepare();
    Run(cpu_class);
    const std::size_t first = FirstPageOneFrame();
    ASSERT_LT(first, host_.kept.size());
    // From the first drawing on, passes 2, 4 ... show page 0, passes 1, 3 ...
    // page 1; the last pass's own drawing (on page 0) never shows.
    std::size_t page_zero_frames = 0;
    for (std::size_t i = first; i < host_.kept.size(); ++i) {
      if (host_.kept[i].start == 0) ++page_zero_frames;
    }
    const std::size_t passes = 180u * (cpu_class + 1u);
    EXPECT_EQ(page_zero_frames, passes / 2 - 1);
    // The last page shown holds the pan's 19th frame.
    EXPECT_EQ(host_.kept.back().start, 19200u);
    EXPECT_TRUE(Filled(host_.kept.back(), 0, 4, 3, 7, 12));
    EXPECT_EQ(Graphics().DrawPage, 0);
    EXPECT_EQ(Graphics().ShownPage, 1);
  }
}

TEST_F(ZoomerTest, LeavesTheTexturePaletteOverTheSavedOne) {
  Run(0);
  const auto& dac = Vga().Dac();
  for (int i = 0; i <= 40; ++i) {
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(dac[static_cast<std::size_t>(3 * i + c)], PaletteComponent(i, c)) << i;
      ASSERT_EQ(Graphics().SavedPalette[static_cast<std::size_t>(3 * i + c)], PaletteComponent(i, c)) << i;
    }
  }
  EXPECT_EQ(dac[3 * 41], 33);
  EXPECT_EQ(dac[3 * 99 + 2], 33);
  EXPECT_EQ(Graphics().SavedPalette[3 * 41], 33);
  EXPECT_EQ(Graphics().SavedPalette[3 * 255], 33);
  EXPECT_EQ((std::array<int, 3>{dac[300], dac[301], dac[302]}), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ((std::array<int, 3>{dac[303], dac[304], dac[305]}), (std::array<int, 3>{40, 40, 40}));
  EXPECT_EQ((std::array<int, 3>{dac[600], dac[601], dac[602]}), (std::array<int, 3>{1, 2, 3}));
  // The texture is still on page 2 for the next user.
  EXPECT_EQ(PagePixel(2, 151, 111), 7);
}

TEST_F(ZoomerTest, AKeyWaitingAtTheStartEndsItBeforeTheFirstFrameIsDrawn) {
  M().Keys().Push(machine::kKeySpace);
  ZoomerRotator();
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(Graphics().ShownPage, 0);
  for (int page = 0; page <= 1; ++page) {
    EXPECT_EQ(PagePixel(page, 0, 199), 0) << page;
    EXPECT_EQ(PagePixel(page, 0, 4), 0) << page;
  }
  EXPECT_EQ(PagePixel(2, 151, 111), 7);
}

TEST_F(ZoomerTest, ClassTwoFiftyFiveRunsUntilAKey) {
  Effects().CpuClass = 255;
  const std::uint64_t start = M().FramesScanned();
  host_.key_frames = {start + 420};
  ZoomerRotator();
  const std::uint64_t frames = M().FramesScanned() - start;
  EXPECT_GE(frames, 420u);
  EXPECT_LE(frames, 423u);
  EXPECT_TRUE(KeyWaiting());
}

TEST_F(ZoomerTest, AMissingPictureOrShortPaletteEndsItWithARunTimeError) {
  const std::pair<const char*, int> cases[] = {{"bren9.qvx", 2}, {"bren2.pal", 100}};
  for (const auto& [file, code] : cases) {
    SCOPED_TRACE(file);
    SetUp();
    if (code == 2) {
      std::filesystem::remove(dir_ / file);
    } else {
      std::filesystem::resize_file(dir_ / file, 767);
    }
    try {
      ZoomerRotator();
      ADD_FAILURE() << "no run-time error";
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.Code(), code);
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace brenthaly::testing
