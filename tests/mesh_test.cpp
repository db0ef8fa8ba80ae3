// The bouncing mesh on hand-made point tables: where a point lands frame by
// frame, which lines join which points, how many frames run, and a key that
// is already waiting.
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "data/buffers.h"
#include "effects/effects.h"
#include "effects/shared.h"
#include "test_support.h"
#include "vga/modes.h"

namespace brenthaly::testing {
namespace {

constexpr std::uint32_t kPage1Start = 19200;

class MeshTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The entry state: the three-page mode set afresh, all pages clear.
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
    ASSERT_TRUE(SetUnchainedModeByType(4));
  }
  // Every point of every stored frame at (x, y) with depth z.
  static void AllPointsAt(std::uint8_t x, std::uint8_t y, std::uint8_t z) {
    for (std::size_t v = 1; v <= 80; ++v) {
      for (std::size_t f = 1; f <= 64; ++f) {
        Buffers().PointTableX(v, f) = x;
        Buffers().PointTableY(v, f) = y;
        Buffers().PointTableZ(v, f) = z;
      }
    }
  }
  // Screen pixels of a colour in a kept frame.
  static std::vector<std::pair<int, int>> PixelsOf(const machine::Frame& frame, std::uint8_t colour) {
    std::vector<std::pair<int, int>> found;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        if (frame.pixels[static_cast<std::size_t>(y * frame.width + x)] == colour) found.emplace_back(x, y);
      }
    }
    return found;
  }
};

// The swing of frame n: 0, 2, ..., 54 up to frame 28, 54 once more, down to
// -70 at frame 91, up again to 54 at frame 153, and so on with period 125.
int Swing(int n) {
  if (n < 28) return 2 * (n - 1);
  const int m = (n - 28) % 125;
  if (m <= 1) return 54;
  if (m <= 63) return 54 - 2 * (m - 1);
  return -70 + 2 * (m - 63);
}

// The hop of frame n: -10 first, then 16 values that repeat.
int Hop(int n) {
  constexpr std::array<int, 16> kHop{-4, 6, 16, 25, 33, 40, 45, 48, 50, 49, 47, 43, 37, 29, 21, 11};
  return n == 1 ? -10 : kHop[static_cast<std::size_t>((n - 2) % 16)];
}

// With every point at x = y = 80 a frame is a single pixel at (160 + s, 145 - h)
// beside the panel. z = 200 gives colour 270, of which the line uses 14.
TEST_F(MeshTest, APointAtTheCentreSwingsAndHopsFrameByFrame) {
  struct Case {
    std::uint8_t cpu_class;
    int frames;
  };
  for (const Case& c : {Case{0, 144}, Case{1, 192}}) {
    SCOPED_TRACE(c.cpu_class);
    host_.kept.clear();
    host_.frames.clear();
    Boot();
    ASSERT_TRUE(SetUnchainedModeByType(4));
    Effects().CpuClass = c.cpu_class;
    AllPointsAt(80, 80, 200);
    host_.keep_frames = true;

    BouncingMesh();

    // What the display showed: page 1 (still clear) first, then the drawn
    // frames in turn from pages 0 and 1. Frame frames - 1 is taken over at
    // the last retrace and scanned out after the effect has returned.
    std::vector<std::pair<int, int>> shown;
    std::optional<std::uint32_t> first_start_change;
    for (const machine::Frame& frame : host_.kept) {
      if (!first_start_change && frame.start != 0) first_start_change = frame.start;
      const auto lit = PixelsOf(frame, 14);
      ASSERT_LE(lit.size(), 1u);
      if (lit.empty()) continue;
      const bool panel = frame.pixels[static_cast<std::size_t>(50 * 320 + 100)] == 49;
      EXPECT_TRUE(panel) << "the panel beside every frame";
      if (shown.empty() || shown.back() != lit.front()) shown.push_back(lit.front());
    }
    EXPECT_EQ(first_start_change, kPage1Start) << "the first frame shows page 1";
    ASSERT_EQ(static_cast<int>(shown.size()), c.frames - 2);
    for (int n = 1; n <= c.frames - 2; ++n) {
      ASSERT_EQ(shown[static_cast<std::size_t>(n - 1)], std::make_pair(160 + Swing(n), 145 - Hop(n)))
          << "frame " << n;
    }

    // The last frame is drawn but never shown: it is on page 1, the frame
    // before it on page 0 (frame 1 was drawn on page 0).
    const auto on_page = [&](int page, int n) {
      return PagePixel(page, 160 + Swing(n), 145 - Hop(n));
    };
    EXPECT_EQ(on_page(1, c.frames), 14);
    EXPECT_EQ(on_page(0, c.frames - 1), 14);
    EXPECT_EQ(Graphics().ShownPage, 0);
    EXPECT_EQ(Vga().LatchedStart(), 0u) << "frame frames - 1 goes on screen next";
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) ASSERT_EQ(PagePixel(2, x, y), 0) << "page 2 stays clear";
    }
  }
}

// Points on a grid of 8 rows of 10, 12 pixels apart, each with its own
// colour: the rows are open chains, columns 1 to 9 are rings closed from row
// 7 back to row 0, and column 10 has no lines across the rows.
TEST_F(MeshTest, LinesJoinTheRowsAndCloseTheColumnsButTheLast) {
  for (int r = 0; r <= 7; ++r) {
    for (int k = 1; k <= 10; ++k) {
      const auto v = static_cast<std::size_t>(10 * r + k);
      Buffers().PointTableX(v, 2) = static_cast<std::uint8_t>(80 + 12 * (k - 5));
      Buffers().PointTableY(v, 2) = static_cast<std::uint8_t>(80 + 12 * (r - 4));
      Buffers().PointTableZ(v, 2) = static_cast<std::uint8_t>(v);
    }
  }
  host_.keep_frames = true;
  BouncingMesh();

  // The first frame on screen from page 0, after the clear page 1.
  const machine::Frame* first = nullptr;
  bool seen_page1 = false;
  for (const machine::Frame& frame : host_.kept) {
    if (frame.start == kPage1Start) seen_page1 = true;
    if (seen_page1 && frame.start == 0) {
      first = &frame;
      break;
    }
  }
  ASSERT_NE(first, nullptr);
  // Point (r, k) is at screen (160 + 12 (k - 5), 155 + 12 (r - 4)); the
  // colour of a line is 70 + the number of its first point.
  const auto at = [&](int x, int y) { return first->pixels[static_cast<std::size_t>(y * 320 + x)]; };
  const auto px = [](int k) { return 160 + 12 * (k - 5); };
  const auto py = [](int r) { return 155 + 12 * (r - 4); };
  EXPECT_EQ(at(px(1) + 6, py(0)), 71) << "row 0 from point 1 to 2";
  EXPECT_EQ(at(px(9) + 6, py(7)), 70 + 79) << "row 7 from point 79 to 80";
  EXPECT_EQ(at(px(10) + 6, py(3)), 0) << "no line past the end of a row";
  // Columns 1 to 9: the closing line from row 7 to row 0 runs over the whole
  // column and is drawn last.
  EXPECT_EQ(at(px(1), py(2) + 6), 70 + 71);
  EXPECT_EQ(at(px(9), py(5) + 6), 70 + 79);
  EXPECT_EQ(at(px(10), py(2) + 6), 0) << "column 10 has no lines";
  EXPECT_EQ(at(px(10), py(6) + 6), 0);
  EXPECT_EQ(at(40, 11), 49);
  EXPECT_EQ(at(159, 90), 49);
  EXPECT_EQ(at(160, 90), 0);
  EXPECT_EQ(at(40, 91), 0);
}

TEST_F(MeshTest, AWaitingKeyEndsTheFirstFrameBeforeAnythingIsDrawn) {
  AllPointsAt(80, 80, 10);
  M().Keys().Push(machine::kKeySpace);
  BouncingMesh();

  EXPECT_EQ(Graphics().DrawPage, 0);
  EXPECT_EQ(Graphics().ShownPage, 1);
  EXPECT_TRUE(M().Keys().Waiting()) << "the key stays in the buffer";
  for (int page : {0, 1}) {
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) ASSERT_EQ(PagePixel(page, x, y), 0) << page;
    }
  }
  // The ramp from black to reddish grey is set up before the first frame.
  const auto dac = [&](int i) {
    return std::array<int, 3>{Vga().Dac()[3 * i], Vga().Dac()[3 * i + 1], Vga().Dac()[3 * i + 2]};
  };
  EXPECT_EQ(dac(0), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(dac(2), (std::array<int, 3>{1, 1, 1}));
  EXPECT_EQ(dac(5), (std::array<int, 3>{2, 2, 2}));
  EXPECT_EQ(dac(100), (std::array<int, 3>{40, 33, 33}));
  EXPECT_EQ(dac(140), (std::array<int, 3>{56, 47, 47}));
}

}  // namespace
}  // namespace brenthaly::testing
