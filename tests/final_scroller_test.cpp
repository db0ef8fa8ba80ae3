// The final scroller and the switch-off on small fixture files: the overlay
// rule, stripes that stand still on screen while the view scrolls and the
// ramps rotate, keys during the scroll, and what the switch-off leaves.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <vector>

#include "data/buffers.h"
#include "effects/effects.h"
#include "effects/scroller.h"
#include "test_support.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<std::uint8_t, 3>;

constexpr int kStripeColumn = 5;   // transparent in both overlays
constexpr int kTintColumn = 15;    // tinted in both overlays
constexpr int kSolidColumn = 25;   // colour 5 on page 1, 6 on page 2
constexpr std::uint8_t kThirdPictureColour = 5;

Bytes Header() { return Bytes(128, 0xAA); }

// Every row: 10 transparent pixels, 10 tinted, 10 of `solid`, the rest
// transparent.
Bytes Overlay(std::uint8_t solid) {
  Bytes file = Header();
  for (int row = 0; row < 240; ++row) {
    AppendRuns(file, 10, 3);
    AppendRuns(file, 10, 2);
    AppendRuns(file, 10, solid);
    AppendRuns(file, 290, 3);
  }
  return file;
}

Bytes Plain(std::uint8_t colour) {
  Bytes file = Header();
  AppendRuns(file, 320 * 240, colour);
  return file;
}

Rgb PaletteEntry(int n) {
  return {static_cast<std::uint8_t>(n % 64), static_cast<std::uint8_t>((2 * n + 1) % 64),
          static_cast<std::uint8_t>((3 * n + 2) % 64)};
}

Bytes Palette() {
  Bytes palette;
  for (int n = 0; n < 256; ++n) {
    for (std::uint8_t c : PaletteEntry(n)) palette.push_back(c);
  }
  return palette;
}

// Position i (0 to 20) of the stripe ramp (colours 10 to 30) and of the tint
// ramp (colours 50 to 70) before any rotation.
Rgb Stripe(int i) {
  const int n = i <= 10 ? i : 21 - i;  // 10 twice: 20 and 21 are both the top
  return {static_cast<std::uint8_t>(40 + n), static_cast<std::uint8_t>(5 + n),
          static_cast<std::uint8_t>(5 + n)};
}
Rgb Tint(int i) {
  const int n = i <= 10 ? i : 20 - i;
  return {static_cast<std::uint8_t>(40 + n), static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n)};
}

// Keeps, for every frame, the display start and the screen colours of three
// columns; snapshots the planes once the scroll has begun; presses keys at
// chosen frames.
class ScrollHost : public RecordingHost {
 public:
  struct Seen {
    std::uint32_t start;
    std::array<std::vector<Rgb>, 3> columns;  // stripe, tint, solid
  };
  std::vector<Seen> seen;
  std::optional<std::array<std::array<std::uint8_t, 65536>, 4>> planes_at_scroll;
  std::vector<std::pair<std::uint64_t, machine::KeyCode>> presses;

  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override {
    for (const auto& [at, code] : presses) {
      if (at == frame.number) machine->Keys().Push(code);
    }
    if (!frame.text_mode && frame.width == 320 && frame.height == 240) {
      Seen s{frame.start, {}};
      for (std::size_t c = 0; c < 3; ++c) {
        const int x = std::array<int, 3>{kStripeColumn, kTintColumn, kSolidColumn}[c];
        for (int y = 0; y < 240; ++y) {
          const std::size_t i = frame.pixels[static_cast<std::size_t>(y * 320 + x)];
          s.columns[c].push_back({frame.palette[3 * i], frame.palette[3 * i + 1], frame.palette[3 * i + 2]});
        }
      }
      seen.push_back(std::move(s));
      if (!planes_at_scroll && frame.start != 0) planes_at_scroll = machine->Adapter().Planes();
    }
    return RecordingHost::OnFrame(frame, audio);
  }
};

class FinalScrollerTest : public MachineTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("brenthaly_scroller_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Write("bren18.qvx", Overlay(5));
    Write("bren19.qvx", Overlay(6));
    Write("bren20.qvx", Plain(kThirdPictureColour));
    Write("bren6.pal", Palette());
    Start();
  }
  void TearDown() override {
    MachineTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  // A fresh machine in the entry state: the three-page mode, black, pages clear.
  void Start() {
    scroll_host_ = ScrollHost{};
    Boot(dir_);
    ASSERT_TRUE(SetUnchainedModeByType(4));
    default_palette_ = Vga().Dac();
    for (int i = 0; i < 256; ++i) Vga().SetDacEntry(i, 0, 0, 0);
  }
  // Runs Boot with our own host in place of the fixture's.
  void Boot(const std::filesystem::path& data_dir) {
    MachineTest::Boot(data_dir);
    machine_->SetHost(&scroll_host_);
    scroll_host_.machine = machine_.get();
  }
  void Write(const std::string& name, const Bytes& bytes) { WriteBinaryFile(dir_ / name, bytes); }
  Rgb Dac(int i) { return {Vga().Dac()[3 * i], Vga().Dac()[3 * i + 1], Vga().Dac()[3 * i + 2]}; }
  Rgb Saved(int i) {
    return {Graphics().SavedPalette[3 * i], Graphics().SavedPalette[3 * i + 1], Graphics().SavedPalette[3 * i + 2]};
  }
  static std::uint8_t PlanePixel(const std::array<std::array<std::uint8_t, 65536>, 4>& planes, int page,
                                 int x, int y) {
    return planes[static_cast<std::size_t>(x & 3)][static_cast<std::size_t>(page * 19200 + y * 80 + x / 4)];
  }

  ScrollHost scroll_host_;
  std::filesystem::path dir_;
  std::array<std::uint8_t, 768> default_palette_{};
};

TEST_F(FinalScrollerTest, OverlayValuesTwoAndThreeTintAndShowThroughTheStripes) {
  struct Case {
    const char* what;
    Bytes codes;
    std::uint8_t page_colour;
    std::vector<std::pair<int, std::uint8_t>> expected;  // pixel number, colour
  };
  const std::vector<Case> cases{
      {"single pixels", {2, 3, 7}, 12, {{0, 52}, {1, 12}, {2, 7}, {3, 12}}},
      {"runs", {196, 2, 195, 3, 194, 9}, 12, {{0, 52}, {3, 52}, {4, 12}, {6, 12}, {7, 9}, {8, 9}, {9, 12}}},
      {"tint keeps the low byte", {2}, 250, {{0, 34}, {1, 250}}},
      {"padding code", {192, 2, 192, 3, 192, 4}, 12, {{0, 52}, {1, 12}, {2, 4}}},
      {"a tint run over the end of a row",
       {255, 3, 255, 3, 255, 3, 255, 3, 255, 3, 195, 3, 196, 2, 8},
       12, {{317, 12}, {318, 52}, {319, 52}, {320, 52}, {321, 52}, {322, 8}, {323, 12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetDrawPage(1);
    ClearDrawPage(c.page_colour);
    Bytes file = Header();
    for (std::uint8_t code : c.codes) file.push_back(code);
    std::copy(file.begin(), file.end(), Buffers().WorkBuffer.Data());
    DecodeOverlay(static_cast<std::uint32_t>(file.size()));
    for (const auto& [pixel, colour] : c.expected) {
      EXPECT_EQ(PagePixel(1, pixel % 320, pixel / 320), colour) << "pixel " << pixel;
    }
  }
}

TEST_F(FinalScrollerTest, StripesStandStillWhileTheViewScrollsThroughBothPages) {
  FinalScroller();

  // Before the scroll: page 1 row r has colour 10 + (239 - r) mod 21, page 2
  // continues it, tinted pixels are 40 higher, solid ones drawn as they are.
  ASSERT_TRUE(scroll_host_.planes_at_scroll.has_value());
  const auto& planes = *scroll_host_.planes_at_scroll;
  for (int r = 0; r < 240; ++r) {
    const int stripe1 = 10 + (239 - r) % 21;
    const int stripe2 = 10 + (251 - r) % 21;
    ASSERT_EQ(PlanePixel(planes, 1, kStripeColumn, r), stripe1) << r;
    ASSERT_EQ(PlanePixel(planes, 1, kTintColumn, r), stripe1 + 40) << r;
    ASSERT_EQ(PlanePixel(planes, 1, kSolidColumn, r), 5) << r;
    ASSERT_EQ(PlanePixel(planes, 2, kStripeColumn, r), stripe2) << r;
    ASSERT_EQ(PlanePixel(planes, 2, kTintColumn, r), stripe2 + 40) << r;
    ASSERT_EQ(PlanePixel(planes, 2, 319, r), stripe2) << r;
  }

  // Every frame whose view lies wholly in pages 1 and 2 shows the same
  // stripes and the same tinted stripes on every screen row.
  const ScrollHost::Seen* reference = nullptr;
  int frames_checked = 0;
  std::set<std::uint32_t> starts;
  for (const ScrollHost::Seen& s : scroll_host_.seen) {
    if (s.start < 19200 || s.start > 38400) continue;
    starts.insert(s.start);
    if (reference == nullptr) {
      reference = &s;
      continue;
    }
    ++frames_checked;
    ASSERT_EQ(s.columns[0], reference->columns[0]) << "stripes at start " << s.start;
    ASSERT_EQ(s.columns[1], reference->columns[1]) << "tinted stripes at start " << s.start;
  }
  EXPECT_GE(frames_checked, 200);
  EXPECT_GE(starts.size(), 200u) << "the view moved one row per frame";

  // The stripes are 21 rows apart with no seam, and a tinted pixel is the
  // tint ramp at the stripe's own position (same red within one, darker).
  ASSERT_NE(reference, nullptr);
  std::set<Rgb> distinct(reference->columns[0].begin(), reference->columns[0].end());
  EXPECT_EQ(distinct.size(), 11u);
  for (int y = 0; y + 21 < 240; ++y) {
    ASSERT_EQ(reference->columns[0][static_cast<std::size_t>(y)],
              reference->columns[0][static_cast<std::size_t>(y + 21)]) << y;
  }
  for (int y = 0; y < 240; ++y) {
    const Rgb stripe = reference->columns[0][static_cast<std::size_t>(y)];
    const Rgb tint = reference->columns[1][static_cast<std::size_t>(y)];
    EXPECT_LE(std::abs(stripe[0] - tint[0]), 5) << y;
    EXPECT_LT(tint[1], stripe[1]) << y;
  }
}

TEST_F(FinalScrollerTest, SwitchOffLeavesOneBlackPictureAndTheClosingPalette) {
  FinalScroller();

  EXPECT_EQ(Graphics().DrawPage, 1);
  EXPECT_EQ((Vga().Crtc(0x0C) << 8) | Vga().Crtc(0x0D), 200 * 80) << "the view at row 200";

  const auto palette = Palette();
  for (int n = 0; n <= 40; ++n) EXPECT_EQ(Dac(n), PaletteEntry(n)) << n;
  EXPECT_EQ(Dac(60), (Rgb{63, 63, 63}));
  for (int m = 0; m <= 20; ++m) {
    // 720 rotations: 720 = 34 × 21 + 6.
    if (m != 10) {
      EXPECT_EQ(Dac(50 + m), Tint((m + 6) % 21)) << 50 + m;
    }
    EXPECT_EQ(Saved(50 + m), Tint((m + 6) % 21)) << 50 + m;
    EXPECT_EQ(Saved(10 + m), Stripe((m + 6) % 21)) << 10 + m;
  }
  EXPECT_EQ(Saved(31), Stripe(5));
  EXPECT_EQ(Saved(71), Tint(5));
  for (int n : {41, 49, 71, 100, 255}) {
    EXPECT_EQ(Dac(n), (Rgb{default_palette_[3 * n], default_palette_[3 * n + 1], default_palette_[3 * n + 2]}))
        << "default colour " << n;
  }

  // The closing lines swept page 1 from row 0 to row 199 and the bottom of
  // page 0; the shrinking line ate row 80 whole.
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) ASSERT_EQ(PagePixel(0, x, y), 0) << x << "," << y;
  }
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) ASSERT_EQ(PagePixel(1, x, y), 0) << x << "," << y;
  }
  // Below them only the dissolve: about a third of the pixels.
  int dissolved = 0;
  for (int y = 200; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const std::uint8_t pixel = PagePixel(1, x, y);
      ASSERT_TRUE(pixel == 0 || pixel == kThirdPictureColour) << x << "," << y;
      dissolved += pixel == 0;
    }
  }
  EXPECT_GT(dissolved, 12800 * 28 / 100);
  EXPECT_LT(dissolved, 12800 * 40 / 100);
  // Page 2 keeps its stripes and overlay.
  for (int r = 0; r < 240; r += 7) {
    EXPECT_EQ(PagePixel(2, kStripeColumn, r), 10 + (251 - r) % 21);
    EXPECT_EQ(PagePixel(2, kSolidColumn, r), 6);
  }
}

TEST_F(FinalScrollerTest, AKeyDuringTheScrollIsSwallowed) {
  struct Case {
    const char* what;
    std::optional<machine::KeyCode> key;
    int extra_frames_min;
    int extra_frames_max;
  };
  // Without a key; an ordinary key, after which the scroll stands still
  // until a second key (here the Enter that an empty buffer gives after a
  // second); an extended key, whose two codes are both taken at once.
  const std::vector<Case> cases{{"no key", std::nullopt, 0, 0},
                                {"space", machine::kKeySpace, 55, 65},
                                {"arrow up", machine::KeyCode{0x4800}, -1, 1}};
  std::optional<std::size_t> baseline;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    if (c.key) scroll_host_.presses.push_back({M().FramesScanned() + 300, *c.key});
    FinalScroller();
    EXPECT_FALSE(M().Keys().Waiting());
    const std::size_t frames = scroll_host_.seen.size();
    if (!baseline) baseline = frames;
    const auto extra = static_cast<int>(frames) - static_cast<int>(*baseline);
    EXPECT_GE(extra, c.extra_frames_min);
    EXPECT_LE(extra, c.extra_frames_max);

    // The longest stretch of frames with one display start during the
    // scroll, which ends when the view jumps back to page 0.
    std::size_t longest_still = 0;
    std::size_t run = 0;
    for (std::size_t i = 1; i < scroll_host_.seen.size(); ++i) {
      const std::uint32_t start = scroll_host_.seen[i].start;
      if (start < scroll_host_.seen[i - 1].start) break;
      run = start != 0 && start == scroll_host_.seen[i - 1].start ? run + 1 : 0;
      longest_still = std::max(longest_still, run);
    }
    if (c.extra_frames_min > 10) {
      EXPECT_GE(longest_still, 55u) << "the scroll waits for the second key";
    } else {
      EXPECT_LE(longest_still, 2u);
    }
  }
}

}  // namespace
}  // namespace brenthaly::testing
