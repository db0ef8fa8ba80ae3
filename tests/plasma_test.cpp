// The sine plasma: its wave tables, its length for each processor class
// (with the end after amplitude step 10), colour 0 and the ramp wrap, the
// key test and the last frame it draws.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "data/buffers.h"
#include "effects/effects.h"
#include "effects/plasma.h"
#include "effects/shared.h"
#include "test_support.h"
#include "vga/modes.h"

namespace brenthaly::testing {
namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Keeps colour 0 of every frame, as 6-bit DAC values.
class ColourZeroRecorder : public machine::Host {
 public:
  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock&) override {
    colours.push_back({Six(frame.palette[0]), Six(frame.palette[1]), Six(frame.palette[2])});
    return true;
  }
  static int Six(std::uint8_t eight) {
    for (std::uint8_t v = 0; v < 64; ++v) {
      if (machine::Frame::Expand6(v) == eight) return v;
    }
    return -1;
  }
  std::vector<Rgb> colours;
};

TEST(PlasmaTables, WavesAreRoundedSinesAndCosines) {
  ScopedShowState show;
  BuildWaveTables();
  struct Case {
    std::size_t s, h;
    int sine, cosine;
  };
  const Case cases[] = {{1, 1, 1, 3}, {10, 8, 38, -1}, {5, 16, -1, -15}, {10, 16, -2, -30}, {1, 8, 4, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Effects().SineWave(c.s, c.h), c.sine) << c.s << "," << c.h;
    EXPECT_EQ(Effects().CosineWave(c.s, c.h), c.cosine) << c.s << "," << c.h;
  }
  const std::pair<std::size_t, int> ramp[] = {{1, 13}, {7, 2}, {8, 0}, {16, -13}, {23, -1}, {24, 1}, {31, 13}};
  for (const auto& [h, value] : ramp) EXPECT_EQ(Effects().RampShift[h], value) << "h = " << h;
  // The running sum of 0.2 never lands near a rounding boundary.
  for (std::size_t s = 1; s <= kWaveSteps; ++s) {
    for (std::size_t h = 1; h <= kWaveColumns; ++h) {
      const double angle = 0.2 * static_cast<double>(h);
      const double step = static_cast<double>(s);
      ASSERT_EQ(Effects().SineWave(s, h), std::lround(3.8 * step * std::sin(angle))) << s << "," << h;
      ASSERT_EQ(Effects().CosineWave(s, h), std::lround(3.0 * step * std::cos(angle))) << s << "," << h;
    }
  }
}

class PlasmaTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Prepare();
  }
  // What the script leaves: a text page on page 1, shown, and every colour
  // faded to white; page 2 holds something the gradient must not disturb.
  void Prepare() {
    ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
    auto planes = Vga().Planes();
    for (auto& plane : planes) {
      for (std::size_t a = 0; a < 57600; ++a) plane[a] = a < 38400 ? 0x21 : 0xCD;
    }
    Vga().SetPlanes(planes);
    for (int i = 0; i < 256; ++i) Vga().SetDacEntry(i, 63, 63, 63);
  }

  std::uint64_t RunFrames(std::uint8_t cpu_class) {
    Effects().CpuClass = cpu_class;
    const std::uint64_t before = M().FramesScanned();
    SinePlasma();
    return M().FramesScanned() - before;
  }

  Rgb DacEntry(int i) {
    const auto& dac = Vga().Dac();
    const auto k = static_cast<std::size_t>(3 * i);
    return {dac[k], dac[k + 1], dac[k + 2]};
  }
};

TEST_F(PlasmaTest, RunsEightStepsOnA386AndEndsAfterStepTenOnFasterMachines) {
  const std::uint64_t frames_386 = RunFrames(0);
  EXPECT_GE(frames_386, 248u);
  EXPECT_LE(frames_386, 248u + 3);
  EXPECT_EQ(DacEntry(0), (Rgb{2 * 8 + 13, 0, 10}));
  // Class 1 would run an eleventh step past the wave tables' ten rows; it
  // ends after step 10, and so does every larger class.
  for (const std::uint8_t cpu_class : std::array<std::uint8_t, 3>{1, 2, 255}) {
    ResetShowState();
    Prepare();
    EXPECT_EQ(RunFrames(cpu_class), frames_386 + 62) << int{cpu_class};
    EXPECT_EQ(DacEntry(0), (Rgb{2 * 10 + 13, 0, 10})) << int{cpu_class};
  }
}

TEST_F(PlasmaTest, ColourZeroHoldsItsLastRampValueWhileTheRampsSwingAway) {
  ColourZeroRecorder recorder;
  M().SetHost(&recorder);
  RunFrames(0);
  // Colour 0 is white until the first ramps; then each frame shows ramp
  // position e while e >= 1 and keeps (2s + 2, 0, 10) for the 16 frames of
  // a step in which e <= 0, 17 frames in all. Elsewhere e changes every
  // frame or, once per step (12, 12), stays for two.
  const auto& c = recorder.colours;
  std::size_t first = 0;
  while (first < c.size() && c[first] == (Rgb{63, 63, 63})) ++first;
  ASSERT_LT(first, c.size());
  std::vector<std::pair<Rgb, int>> runs;
  for (std::size_t i = first; i < c.size();) {
    std::size_t end = i;
    while (end < c.size() && c[end] == c[i]) ++end;
    EXPECT_EQ(c[i].g, 0);
    EXPECT_EQ(c[i].b, 10);
    if (end - i > 2) runs.push_back({c[i], static_cast<int>(end - i)});
    i = end;
  }
  ASSERT_EQ(runs.size(), 8u);
  for (int s = 1; s <= 8; ++s) {
    EXPECT_EQ(runs[static_cast<std::size_t>(s - 1)].first, (Rgb{2 * s + 2, 0, 10})) << "step " << s;
    EXPECT_EQ(runs[static_cast<std::size_t>(s - 1)].second, 17) << "step " << s;
  }
}

TEST_F(PlasmaTest, LastFrameHoldsTheWavingBandBetweenItsLinesAndErasers) {
  RunFrames(0);
  EXPECT_EQ(Graphics().DrawPage, 0);
  EXPECT_EQ(Graphics().ShownPage, 1);

  // The gradient on page 2, and nothing else changed there.
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const bool inside = x >= 101 && x <= 280 && y >= 31 && y <= 130;
      ASSERT_EQ(PagePixel(2, x, y), inside ? (x + y - 130) & 0xFF : 0xCD) << x << "," << y;
    }
  }
  // The cells of the last pass with step 5 (phase p = 31) stand still.
  for (std::size_t r = 1; r <= 15; ++r) {
    for (std::size_t j = 1; j <= 80; ++j) {
      ASSERT_EQ(Buffers().WorkGrid(r, j), 80 + 2 * Effects().SineWave(5, 31 + j) + Effects().CosineWave(5, 31 + r))
          << r << "," << j;
    }
  }

  // Frame 248 (step 8, q = 30) is drawn on page 0.
  auto d = [](std::size_t r) { return Effects().SineWave(8, 30 + r); };
  auto row_is = [&](int y, auto colour_at) {
    for (int x = 0; x < 320; ++x) ASSERT_EQ(PagePixel(0, x, y), colour_at(x)) << "row " << y << " x " << x;
  };
  for (std::size_t r = 2; r <= 15; ++r) {
    row_is(9 * static_cast<int>(r) + 23 + d(r),
           [&](int x) { return Buffers().WorkGrid(r, static_cast<std::size_t>(x / 4 + 1)); });
  }
  for (int k = 0; k <= 12; ++k) {
    row_is(158 + d(15) + k, [&](int x) { return Buffers().WorkGrid(15, static_cast<std::size_t>(x / 4 + 1)); });
  }
  row_is(32 + d(1), [](int) { return 29; });
  row_is(171 + d(15), [](int) { return 29; });
  for (int t = 1; t <= 15; ++t) {
    row_is(32 + d(1) - t, [](int) { return 0; });
    row_is(171 + d(15) + t, [](int) { return 0; });
  }

  // Colour i shows ramp position i + e with e = 13: the first ramp starts
  // at entry 244 and the window wraps past entry 255.
  for (int i = 0; i < 256; ++i) {
    const int position = (i + 13) % 256;
    if (position < 1 || position > 240) continue;
    const int h = (position - 1) % 60 + 1;
    EXPECT_EQ(DacEntry(i), (Rgb{16 + (h <= 30 ? h : 61 - h), 0, 10})) << "entry " << i;
  }
  EXPECT_EQ(DacEntry(244), (Rgb{17, 0, 10}));
}

TEST_F(PlasmaTest, AKeyEndsItAtTheEndOfThePass) {
  M().Keys().Push(machine::kKeySpace);
  EXPECT_LE(RunFrames(0), 3u);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(Graphics().DrawPage, 1);
  EXPECT_EQ(Graphics().ShownPage, 0);
  EXPECT_EQ(DacEntry(0), (Rgb{15, 0, 10}));
}

}  // namespace
}  // namespace brenthaly::testing
