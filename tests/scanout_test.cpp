// The picture as the beam scanned it (machine/scanout.h), on a machine driven
// by hand: a write in the shown lines splits the picture at the beam; a
// write before the first shown line, after the beam has passed a hidden
// byte, or none at all leaves the adapter's own frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "host/core/options.h"
#include "host/core/session.h"
#include "machine/machine.h"
#include "show/entry.h"
#include "seek_walk.h"
#include "test_support.h"

namespace brenthaly::testing {
namespace {

using machine::Frame;
using machine::Machine;

class KeepingHost : public machine::Host {
 public:
  std::optional<machine::ScanoutOptions> scanout;
  std::vector<Frame> frames;
  bool OnFrame(const Frame& frame, const machine::AudioBlock&) override {
    frames.push_back(frame);
    return true;
  }
  bool WantsSound() const override { return false; }
  std::optional<machine::ScanoutOptions> WantsScanout() const override { return scanout; }
};

// A machine in mode 13h (320 x 200, each row scanned twice) with every
// pixel of colour 1, red, at the start of a vertical retrace.
struct Rig {
  explicit Rig(std::optional<machine::ScanoutOptions> scanout) {
    host.scanout = scanout;
    machine::MachineConfig config;
    config.input = &input;
    config.output = &output;
    config.sound_device_available = false;
    m = std::make_unique<Machine>(std::move(config), &host);
    m->SetVideoMode(0x13);
    m->FillVideo(0, 64000, 1);
    SetColour(1, 63, 0, 0);
    m->WaitForNextFrame();
    m->WaitForNextFrame();
    host.frames.clear();
  }
  void SetColour(int entry, int r, int g, int b) {
    m->Out(machine::port::kDacWriteIndex, static_cast<std::uint8_t>(entry));
    m->Out(machine::port::kDacData, static_cast<std::uint8_t>(r));
    m->Out(machine::port::kDacData, static_cast<std::uint8_t>(g));
    m->Out(machine::port::kDacData, static_cast<std::uint8_t>(b));
  }
  // Lets time pass until the beam is on scan line `line` of the frame in
  // progress.
  void ToLine(int line) {
    while (m->Adapter().PositionAt(m->Now()).line != line) m->Advance(machine::kPicosPerMicrosecond);
  }
  // The colour of pixel (x, y) of frame `k` handed over since the rig was
  // set up.
  std::uint32_t Colour(std::size_t k, int x, int y) const {
    const Frame& f = host.frames.at(k);
    const std::uint8_t* c = &f.palette[f.pixels[static_cast<std::size_t>(y * f.width + x)] * 3u];
    return std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
  }

  std::istringstream input;
  std::ostringstream output;
  KeepingHost host;
  std::unique_ptr<Machine> m;
};

constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kBlue = 0x0000FF;

machine::ScanoutOptions HandOver() {
  machine::ScanoutOptions o;
  o.hand_over = true;
  o.keep_lines = true;
  return o;
}

TEST(BeamScanoutTest, ADacWriteInTheShownLinesSplitsThePictureAtTheBeam) {
  Rig beam(HandOver());
  Rig retrace(std::nullopt);
  for (Rig* rig : {&beam, &retrace}) {
    rig->ToLine(100);  // the first scan line of row 50
    rig->SetColour(1, 0, 0, 63);
    rig->m->WaitForNextFrame();
    rig->m->WaitForNextFrame();  // a frame with no write
  }
  ASSERT_EQ(beam.host.frames.size(), 2u);
  for (int y : {0, 49}) EXPECT_EQ(beam.Colour(0, 0, y), kRed) << y;
  for (int y : {51, 199}) EXPECT_EQ(beam.Colour(0, 0, y), kBlue) << y;
  // Row 50 is split along the line where the three components came.
  EXPECT_NE(beam.Colour(0, 0, 50), kBlue);
  EXPECT_EQ(beam.Colour(0, 319, 50), kBlue);
  EXPECT_EQ(retrace.Colour(0, 0, 0), kBlue);
  // Of the last frame, which had no write.
  EXPECT_FALSE(beam.m->Scanout()->Differs());
  EXPECT_EQ(beam.m->Scanout()->FirstChangedLine(), -1);
  // The frame after it, with no write, is the adapter's own again, and says
  // it changed since the one before did.
  EXPECT_EQ(beam.host.frames[1].Hash(), retrace.host.frames[1].Hash());
  EXPECT_TRUE(beam.host.frames[1].changed);
  EXPECT_FALSE(retrace.host.frames[1].changed);
}

// A word write to an index port: its high byte goes to the register (or
// the DAC entry) that its low byte selects.
TEST(BeamScanoutTest, AWordWriteCountsForTheRegisterItsIndexSelects) {
  Rig beam(HandOver());
  beam.ToLine(200);
  beam.m->OutW(machine::port::kDacWriteIndex, 0x0001);  // entry 1, red 0
  beam.m->WaitForNextFrame();
  EXPECT_TRUE(beam.m->Scanout()->Differs());
  EXPECT_EQ(beam.m->Scanout()->FirstChangedLine(), 200);
  EXPECT_EQ(beam.Colour(0, 0, 99), kRed);
  EXPECT_EQ(beam.Colour(0, 0, 101), 0u);
}

TEST(BeamScanoutTest, TheRegistersAndDacAreKeptAsOfEveryScanLine) {
  Rig beam(HandOver());
  beam.ToLine(300);
  beam.SetColour(1, 0, 0, 63);
  const auto* scanout = beam.m->Scanout();
  beam.m->WaitForNextFrame();
  EXPECT_EQ(scanout->FirstChangedLine(), 300);
  EXPECT_EQ(scanout->LineState(299).dac[3], 63);
  EXPECT_EQ(scanout->LineState(301).dac[3], 0);
  EXPECT_EQ(scanout->LineState(301).dac[5], 63);
  const auto& mask = scanout->DiffMask();
  ASSERT_EQ(mask.size(), 320u * 200u);
  EXPECT_EQ(mask[0], 1);             // row 0 scanned red, blue at the retrace
  EXPECT_EQ(mask[151 * 320], 0);     // row 151 scanned after the write
}

// Writes that leave the frame as the adapter scans it: the beam frame is the
// adapter's own, not a frame of its own.
TEST(BeamScanoutTest, WritesOutsideTheShownPeriodOrWindowLeaveTheAdaptersFrame) {
  struct Case {
    const char* name;
    void (*write)(Rig&);
  };
  const Case cases[] = {
      {"DAC in the blank before the first line", [](Rig& r) { r.SetColour(1, 0, 0, 63); }},
      {"memory past the shown 64,000 bytes", [](Rig& r) {
         r.ToLine(300);
         r.m->WriteVideo(65000, 2);
       }},
      {"memory below the beam", [](Rig& r) {
         r.ToLine(100);
         r.m->WriteVideo(190 * 320, 2);
       }},
      {"a DAC entry written with its own value", [](Rig& r) {
         r.ToLine(100);
         r.SetColour(1, 63, 0, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig beam(HandOver());
    Rig retrace(std::nullopt);
    c.write(beam);
    c.write(retrace);
    beam.m->WaitForNextFrame();
    retrace.m->WaitForNextFrame();
    EXPECT_FALSE(beam.m->Scanout()->Differs());
    EXPECT_EQ(beam.host.frames.at(0), retrace.host.frames.at(0));
  }
}

TEST(BeamScanoutTest, AMemoryWriteAboveTheBeamShowsOnlyFromTheNextFrame) {
  Rig beam(HandOver());
  beam.ToLine(300);
  beam.m->WriteVideo(10 * 320 + 7, 2);  // row 10, scanned already
  beam.m->WaitForNextFrame();
  beam.m->WaitForNextFrame();
  EXPECT_EQ(beam.Colour(0, 7, 10), kRed);
  const Frame& f = beam.host.frames.at(1);
  EXPECT_EQ(f.pixels[10 * 320 + 7], 2);
  const auto& mask = beam.m->Scanout()->DiffMask();
  EXPECT_TRUE(mask.empty());
}

}  // namespace
}  // namespace brenthaly::testing

namespace brenthaly::testing {
namespace {

// Over a whole run of answer 1: the frames as scanned differ from the
// adapter's only where a write that the scan-out reads (a DAC entry, a
// CRTC, attribute, sequencer or miscellaneous register, video memory, a
// BIOS call) fell between the frame's first shown line and its retrace. The
// rotating zoomer (frame 2000) draws on hidden pages only; the cut at frame
// 4179 changes what was shown while it is being shown.
class ShownWriteWatcher : public machine::BusWatcher {
 public:
  explicit ShownWriteWatcher(const machine::Machine& m) : m_(m) {}
  bool wrote = false;
  void OnVideoWrite(std::uint16_t, std::uint8_t) override { Note(); }
  void OnVideoRead(std::uint16_t) override {}
  void OnPortWrite(std::uint16_t, std::uint8_t) override {}
  void OnPortWordWrite(std::uint16_t, std::uint16_t) override {}
  void OnPortRead(std::uint16_t) override {}

 private:
  void Note() {
    if (m_.Adapter().PositionAt(m_.Now()).line < m_.Adapter().Timing().retrace_start_line) wrote = true;
  }
  const machine::Machine& m_;
};

class BeamComparingHost : public machine::Host {
 public:
  machine::Machine* m = nullptr;
  ShownWriteWatcher* watcher = nullptr;
  std::vector<std::uint64_t> differing;
  std::uint64_t frames = 0;
  std::uint64_t unexplained = 0;  // differs with no write in the shown period
  std::uint64_t first_unexplained = ~0ull;
  std::uint64_t same_hash = 0;    // said to differ, the same picture
  // Each frame as scanned, and its first changed line.
  std::vector<std::pair<std::uint64_t, int>> scanned;

  bool OnFrame(const Frame& frame, const machine::AudioBlock&) override {
    ++frames;
    const machine::BeamScanout& scanout = *m->Scanout();
    scanned.push_back({scanout.Differs() ? scanout.Scanned().Hash() : frame.Hash(), scanout.FirstChangedLine()});
    if (watcher == nullptr) return true;
    bool wrote = watcher->wrote;
    watcher->wrote = false;
    const int retrace_line = m->Adapter().Timing().retrace_start_line;
    for (const machine::PortEvent& e : m->Recording()->LastFrame().ports) {
      if (e.read || e.is_index || e.line >= retrace_line) continue;
      if (e.bios || e.port == machine::port::kDacData || e.port == machine::port::kCrtcData ||
          e.port == machine::port::kAttrIndexData || e.port == machine::port::kSeqData ||
          e.port == machine::port::kMiscOutputWrite) {
        wrote = true;
      }
    }
    if (scanout.Differs()) {
      differing.push_back(frame.number);
      if (scanout.Scanned().Hash() == frame.Hash()) ++same_hash;
      if (!wrote && unexplained++ == 0) first_unexplained = frame.number;
    }
    return true;
  }
  bool WantsSound() const override { return false; }
};

class BeamScanoutRunTest : public MachineTest {};

TEST_F(BeamScanoutRunTest, FramesDifferOnlyWhereAShownWriteFellAndTheCutsDo) {
  BeamComparingHost host;
  Boot(DataDir(), "1\n");
  ShownWriteWatcher watcher(M());
  host.m = &M();
  host.watcher = &watcher;
  M().SetHost(&host);
  M().StartRecording({});
  M().StartScanout({});
  M().SetWatcher(&watcher);
  const ShowExit result = RunShow();
  M().SetWatcher(nullptr);
  ASSERT_EQ(result.code, 0) << result.message;
  ASSERT_GT(host.frames, 8000u);
  EXPECT_EQ(host.unexplained, 0u) << "first at frame " << host.first_unexplained;
  EXPECT_EQ(host.same_hash, 0u);
  EXPECT_EQ(M().Scanout()->Overflows(), 0u);
  auto differs = [&](std::uint64_t n) {
    return std::find(host.differing.begin(), host.differing.end(), n) != host.differing.end();
  };
  EXPECT_TRUE(differs(4179));
  EXPECT_FALSE(differs(2000));
  std::printf("answer 1: %zu of %llu frames differ as scanned\n", host.differing.size(),
              static_cast<unsigned long long>(host.frames));

  // With the scan-out alone, the writes it need not see take the fast path
  // (outside the shown window, before the first shown line, after the
  // frame is drawn to its end); the recorder and the watcher above kept
  // every write on the general path. Every frame is scanned the same.
  BeamComparingHost alone;
  Boot(DataDir(), "1\n");
  alone.m = &M();
  M().SetHost(&alone);
  M().StartScanout({});
  ASSERT_EQ(RunShow().code, 0);
  ASSERT_EQ(alone.scanned.size(), host.scanned.size());
  for (std::size_t i = 0; i < host.scanned.size(); ++i) {
    ASSERT_EQ(alone.scanned[i], host.scanned[i]) << "frame " << i;
  }
}

}  // namespace
}  // namespace brenthaly::testing

namespace brenthaly::testing {
namespace {

// Each frame's hash as a --scanout beam session hands it over.
class BeamFrames : public SeekWalk<std::uint64_t> {
 public:
  explicit BeamFrames(std::vector<host::ShowPoint> points = {}) : SeekWalk(std::move(points)) {}

 protected:
  std::uint64_t Take(const machine::Frame& frame, host::Session&) override { return frame.Hash(); }
};

// A seek lands from a snapshot taken at a step line, which may be well into
// the shown lines of its frame: TextPage3 and FadeWhiteToBlack#3 come in the
// middle of the cuts at frames 3527 and 7772, whose earlier writes the beam
// showed over the top of the picture, and 74.045 s a fade's first frame;
// FramedZoomer's line comes in the retrace, before the first shown line.
// With --scanout beam the frames a seek lands on, and the next, are the
// whole run's.
TEST(BeamScanoutSeekTest, FramesAfterASeekFromASnapshotAreTheWholeRunsAsScanned) {
  const std::vector<host::ShowPoint> points = {
      {"TextPage3", 1, 0.0}, {"FadeWhiteToBlack", 3, 0.0}, {"", 0, 74.045}, {"SavePalette", 3, 0.0},
      {"FramedZoomer", 1, 0.0}};
  auto run = [](std::unique_ptr<BeamFrames> sink) {
    host::Options options;
    options.scanout = host::ScanoutKind::kBeam;
    host::Session session(options);
    session.AddSink(std::move(sink));
    std::istringstream input("1\n");
    std::ostream silent(nullptr);
    machine::MachineConfig config;
    config.data_dir = DataDir();
    config.input = &input;
    config.output = &silent;
    const int code = session.Run(std::move(config));
    return std::make_pair(code, session.Snapshots().seeks_from_snapshots);
  };
  auto whole_sink = std::make_unique<BeamFrames>();
  const auto whole = whole_sink->whole;
  ASSERT_EQ(run(std::move(whole_sink)).first, 0);
  auto seeking = std::make_unique<BeamFrames>(points);
  const auto after_seeks = seeking->after_seeks;
  const auto [code, seeks] = run(std::move(seeking));
  ASSERT_EQ(code, 0);
  EXPECT_EQ(seeks, points.size());
  ASSERT_EQ(after_seeks->size(), 2 * points.size());
  std::vector<std::uint64_t> landed;
  for (std::size_t i = 0; i < after_seeks->size(); i += 2) landed.push_back((*after_seeks)[i].first);
  EXPECT_NE(std::find(landed.begin(), landed.end(), 3527u), landed.end());
  EXPECT_NE(std::find(landed.begin(), landed.end(), 7772u), landed.end());
  for (const auto& [frame, hash] : *after_seeks) {
    ASSERT_EQ(whole->count(frame), 1u) << frame;
    EXPECT_EQ(hash, whole->at(frame)) << "frame " << frame;
  }
}

}  // namespace
}  // namespace brenthaly::testing
