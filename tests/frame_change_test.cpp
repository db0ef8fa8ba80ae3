// The frame's change flag against a full comparison of every frame with the
// one before (size, pixels and palette), over whole runs of the show; and the
// frame's exact rate.
#include <cstdio>
#include <string>
#include <vector>

#include "show/entry.h"
#include "test_support.h"

namespace brenthaly::testing {
namespace {

// Compares each frame with the previous one and counts how the flag agrees.
class ComparingHost : public machine::Host {
 public:
  std::uint64_t frames = 0;
  std::uint64_t differing = 0;       // frames whose picture differs from the one before
  std::uint64_t flagged = 0;         // frames that say they changed
  std::uint64_t missed = 0;          // said unchanged, but the picture differs
  std::uint64_t first_missed = ~0ull;
  bool first_was_changed = false;

  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock&) override {
    if (frames == 0) first_was_changed = frame.changed;
    const bool differs = frames == 0 || frame.width != last_.width || frame.height != last_.height ||
                         frame.pixels != last_.pixels || frame.palette != last_.palette;
    if (differs) ++differing;
    if (frame.changed) ++flagged;
    if (differs && !frame.changed) {
      ++missed;
      if (first_missed == ~0ull) first_missed = frame.number;
    }
    ++frames;
    last_ = frame;
    return true;
  }

 private:
  machine::Frame last_;
};

class FrameChangeTest : public MachineTest {};

TEST_F(FrameChangeTest, TheFlagNeverMissesAChangeOverWholeRunsForBothAnswers) {
  for (int answer : {0, 1}) {
    SCOPED_TRACE(answer);
    ComparingHost host;
    Boot(DataDir(), std::to_string(answer) + "\n");
    M().SetHost(&host);
    const ShowExit result = RunShow();
    ASSERT_EQ(result.code, 0) << result.message;
    ASSERT_GT(host.frames, 8000u);
    EXPECT_TRUE(host.first_was_changed);
    EXPECT_EQ(host.missed, 0u) << "first at frame " << host.first_missed;
    // A frame said changed whose picture is the same comes from a write that
    // gave memory the same bytes or changed memory outside the view.
    RecordProperty("differing_answer_" + std::to_string(answer), static_cast<int>(host.differing));
    RecordProperty("flagged_answer_" + std::to_string(answer), static_cast<int>(host.flagged));
    std::printf("answer %d: %llu frames, %llu differ from the one before, %llu flagged\n", answer,
                static_cast<unsigned long long>(host.frames), static_cast<unsigned long long>(host.differing),
                static_cast<unsigned long long>(host.flagged));
  }
}

// Frames with no pixels (a host that asks for none) carry the same flag.
class DescribingHost : public ComparingHost {
 public:
  bool WantsPixels() const override { return false; }
};

TEST_F(FrameChangeTest, RegisterWritesThatTheScanOutReadsSetTheFlagAndOthersDoNot) {
  DescribingHost host;
  M().SetHost(&host);
  struct Write {
    const char* what;
    void (*write)();
    bool changes;
  };
  const std::vector<Write> writes{
      {"nothing", [] {}, false},
      {"a DAC entry", [] { pc::Out(0x3C8, 5); pc::Out(0x3C9, 63); pc::Out(0x3C9, 0); pc::Out(0x3C9, 0); }, true},
      {"the same DAC entry again", [] { pc::Out(0x3C8, 5); pc::Out(0x3C9, 63); pc::Out(0x3C9, 0); pc::Out(0x3C9, 0); }, false},
      {"a byte of video memory", [] { pc::Poke(0, 'A'); }, true},
      {"the map mask", [] { pc::OutW(0x3C4, 0x0302); }, false},
      {"the bit mask", [] { pc::OutW(0x3CE, 0x7F08); }, false},
      {"the start address (seen a frame later)", [] { pc::OutW(0x3D4, 0x100C); }, false},
      {"", [] {}, true},
      {"an attribute palette entry", [] { pc::In(0x3DA); pc::Out(0x3C0, 0x01); pc::Out(0x3C0, 0x3F); pc::Out(0x3C0, 0x20); }, true},
      {"the offset register", [] { pc::OutW(0x3D4, 0x2913); }, true},
      {"the cursor location", [] { pc::OutW(0x3D4, 0x050F); }, true},
  };
  M().WaitForNextFrame();  // the first frame, always changed
  ASSERT_EQ(host.flagged, 1u);
  // The text cursor blinks every 16 frames: each change of phase says so.
  for (int i = 0; i < 64; ++i) M().WaitForNextFrame();
  EXPECT_EQ(host.flagged, 5u);

  // The mode set, and a frame later the pel panning taken over at its retrace.
  pc::SetBiosVideoMode(0x13);
  M().WaitForNextFrame();
  M().WaitForNextFrame();
  EXPECT_EQ(host.flagged, 7u);
  for (const Write& w : writes) {
    SCOPED_TRACE(w.what);
    const std::uint64_t before = host.flagged;
    w.write();
    M().WaitForNextFrame();
    EXPECT_EQ(host.flagged - before, w.changes ? 1u : 0u);
  }
}

TEST_F(FrameChangeTest, TheRateIsTheExactFractionOfTheDotClockAndTheTotals) {
  RecordingHost host;
  host.keep_frames = true;
  M().SetHost(&host);
  M().WaitForNextFrame();
  // Text mode 3: 28.322 MHz, 900 dots by 449 lines.
  ASSERT_FALSE(host.kept.empty());
  EXPECT_EQ(host.kept.back().rate, (machine::Ratio{28'322'000 / 100, 900 * 449 / 100}));
  pc::SetBiosVideoMode(0x13);
  M().WaitForNextFrame();
  // Mode 13h: 25.175 MHz, 800 dots by 449 lines, in lowest terms.
  EXPECT_EQ(host.kept.back().rate, (machine::Ratio{25'175'000 / 200, 800 * 449 / 200}));
  EXPECT_DOUBLE_EQ(host.kept.back().rate.Value(), 25'175'000.0 / (800.0 * 449.0));
}

}  // namespace
}  // namespace brenthaly::testing
