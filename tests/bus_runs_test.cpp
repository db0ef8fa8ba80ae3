// The bus's fast paths and runs against the accesses they stand for: the
// same planes, latches, registers, clock and frames, whether a retrace falls
// inside a run or not, on the fast path or off it.
#include <functional>
#include <vector>

#include "test_support.h"
#include "vga/modes.h"
#include "vga/registers.h"

namespace brenthaly::testing {
namespace {

// Counts what a watcher is told.
struct CountingWatcher : machine::BusWatcher {
  std::uint64_t writes = 0, reads = 0, port_writes = 0, word_writes = 0, port_reads = 0;
  void OnVideoWrite(std::uint16_t, std::uint8_t) override { ++writes; }
  void OnVideoRead(std::uint16_t) override { ++reads; }
  void OnPortWrite(std::uint16_t, std::uint8_t) override { ++port_writes; }
  void OnPortWordWrite(std::uint16_t, std::uint16_t) override { ++word_writes; }
  void OnPortRead(std::uint16_t) override { ++port_reads; }
};

// What a run leaves behind, for comparing two ways of making it.
struct Outcome {
  machine::Picos now;
  std::uint64_t frames_scanned;
  std::vector<std::uint64_t> frame_hashes;
  std::array<machine::PlaneWord, machine::kPlaneBytes> planes;
  std::array<std::uint8_t, 4> latches;
  std::array<std::uint8_t, 768> dac;
  std::vector<std::uint8_t> seq, gfx;
  bool operator==(const Outcome&) const = default;
};

class BusRunsTest : public MachineTest {
 protected:
  // Boots a fresh machine in the show's 320 x 240 mode with a pattern in
  // every plane, runs `prepare` and then `run` at `delay` after a retrace
  // began, with or without a watcher.
  Outcome Make(const std::function<void()>& prepare, const std::function<void()>& run, machine::Picos delay,
               CountingWatcher* watcher = nullptr) {
    Boot();
    host_.hash_frames = true;
    EXPECT_TRUE(SetUnchainedMode(4, 320, 240, 3));
    for (std::uint32_t o = 0; o < machine::kPlaneBytes; ++o) {
      Vga().PlanesToWrite()[o] = o * 0x9E3779B1u;
    }
    prepare();
    M().WaitForNextFrame();
    M().Advance(delay);
    host_.frames.clear();
    M().SetWatcher(watcher);
    run();
    M().SetWatcher(nullptr);
    Outcome out{M().Now(), M().FramesScanned(), {}, Vga().PlaneWords(), Vga().Latches(), Vga().Dac(), {}, {}};
    for (const auto& f : host_.frames) out.frame_hashes.push_back(f.hash);
    for (int i = 0; i < vga::seq::kCount; ++i) out.seq.push_back(Vga().Seq(i));
    for (int i = 0; i < vga::gfx::kCount; ++i) out.gfx.push_back(Vga().Gfx(i));
    return out;
  }
};

void OutW(std::uint16_t port, std::uint8_t index, std::uint8_t value) { pc::OutW(port, vga::IndexValue(index, value)); }

TEST_F(BusRunsTest, RunsAreTheirByteLoops) {
  constexpr machine::Picos kMs = machine::kPicosPerMillisecond;
  struct Case {
    const char* checks;
    std::function<void()> prepare;
    enum { kFill, kRun, kLatch, kMove, kMoveBackward, kStrided, kPixels, kReadPixels, kDac } op;
    std::uint16_t from, to;
    std::uint32_t count;
    machine::Picos delay;  // after a retrace began: 16.7 ms a frame, 2.4 ms a page fill
  };
  const auto nothing = [] {};
  const auto some_planes = [] { OutW(vga::port::kSeqIndex, vga::seq::kMapMask, 0x05); };
  const auto bit_mask = [] {
    OutW(vga::port::kSeqIndex, vga::seq::kMapMask, 0x0E);
    OutW(vga::port::kGfxIndex, vga::gfx::kBitMask, 0x3C);
    OutW(vga::port::kGfxIndex, vga::gfx::kReadMapSelect, 2);
  };
  const auto latches_only = [] { OutW(vga::port::kGfxIndex, vga::gfx::kBitMask, 0x00); };
  const auto chain4 = [] { OutW(vga::port::kSeqIndex, vga::seq::kMemoryMode, 0x0E); };
  const auto logic = [] { OutW(vga::port::kGfxIndex, vga::gfx::kDataRotate, 0x18); };
  const Case cases[] = {
      {"a page fill inside one frame", nothing, Case::kFill, 0, 19200, 19200, 1 * kMs},
      {"a page fill across a retrace", nothing, Case::kFill, 0, 0, 19200, 15 * kMs},
      {"a fill of the shown page, one frame long", nothing, Case::kFill, 0, 0, 140000, 5 * kMs},
      {"a fill of two planes, wrapping, across two retraces", some_planes, Case::kFill, 0, 60000, 300000, 10 * kMs},
      {"a fill through a bit mask", bit_mask, Case::kFill, 0, 100, 40000, 14 * kMs},
      {"a fill in chain 4 (the general path)", chain4, Case::kFill, 0, 0, 30000, 14 * kMs},
      {"a fill through the logic unit (the general path)", logic, Case::kFill, 0, 7, 30000, 14 * kMs},
      {"a row of bytes inside one frame", nothing, Case::kRun, 0, 320, 80, 1 * kMs},
      {"a run of bytes across a retrace", nothing, Case::kRun, 0, 0, 19200, 15 * kMs},
      {"a run of bytes into two planes, wrapping, across two retraces", some_planes, Case::kRun, 0, 60000, 300000,
       10 * kMs},
      {"a run of bytes through a bit mask, across a retrace", bit_mask, Case::kRun, 0, 100, 40000, 14 * kMs},
      {"a run of bytes in chain 4 (the general path)", chain4, Case::kRun, 0, 3, 30000, 14 * kMs},
      {"a latch copy of a page across a retrace", latches_only, Case::kLatch, 38400, 0, 19200, 15 * kMs},
      {"a latch copy onto itself, overlapping", latches_only, Case::kLatch, 100, 101, 70000, 3 * kMs},
      {"a latch copy with the bit mask open", bit_mask, Case::kLatch, 38400, 19200, 19200, 15 * kMs},
      {"a move, overlapping forward, wrapping", bit_mask, Case::kMove, 65000, 65001, 90000, 16 * kMs},
      {"a move in chain 4 (the general path)", chain4, Case::kMove, 0, 40000, 20000, 14 * kMs},
      {"a move backward, overlapping, wrapping, across a retrace", bit_mask, Case::kMoveBackward, 10, 12, 30000, 14 * kMs},
      {"a move backward of the shown page", nothing, Case::kMoveBackward, 19200, 0, 19200, 15 * kMs},
      {"a column of a row's stride, wrapping, across a retrace", some_planes, Case::kStrided, 80, 65000, 20000,
       16 * kMs},
      {"a column in chain 4 (the general path)", chain4, Case::kStrided, 80, 7, 2000, 16 * kMs},
      {"pixels each with a map mask, across a retrace", nothing, Case::kPixels, 0, 0, 60000, 14 * kMs},
      {"pixels through a bit mask", bit_mask, Case::kPixels, 0, 0, 5000, 2 * kMs},
      {"pixels through the logic unit (the general path)", logic, Case::kPixels, 0, 0, 5000, 16 * kMs},
      {"pixels each read from a plane, across a retrace", nothing, Case::kReadPixels, 0, 0, 60000, 14 * kMs},
      {"pixels read in chain 4 (the general path)", chain4, Case::kReadPixels, 0, 0, 5000, 16 * kMs},
      {"DAC entries inside one frame", nothing, Case::kDac, 0, 0, 256, 1 * kMs},
      {"DAC entries, wrapping, across two retraces", nothing, Case::kDac, 200, 0, 20000, 16 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    std::vector<std::uint8_t> source(3 * c.count);
    for (std::uint32_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    // Scattered offsets, each pixel's map mask (high bits too) or plane.
    std::vector<std::uint16_t> offsets(c.count);
    std::vector<std::uint8_t> masks(c.count);
    std::vector<std::uint8_t> planes(c.count);
    for (std::uint32_t i = 0; i < c.count; ++i) {
      offsets[i] = static_cast<std::uint16_t>(i * 40503u + i / 3);
      masks[i] = static_cast<std::uint8_t>((i * 5) % 16 | (i % 7 == 0 ? 0xF0 : 0));
      planes[i] = static_cast<std::uint8_t>(i % 4 | (i % 11 == 0 ? 0xFC : 0));
    }
    std::vector<std::uint8_t> read(c.count);  // what the reads gave
    auto bulk = [&] {
      switch (c.op) {
        case Case::kStrided:
          pc::FillVideoStrided(c.to, c.from, c.count, 0x5A);
          break;
        case Case::kPixels:
          pc::PokePixels(offsets.data(), masks.data(), c.count, 0x5A);
          break;
        case Case::kReadPixels:
          pc::PeekPixels(offsets.data(), planes.data(), c.count, read.data());
          break;
        case Case::kDac:
          pc::OutDacRun(static_cast<std::uint8_t>(c.from), source.data(), c.count);
          break;
        case Case::kFill:
          pc::FillVideo(c.to, c.count, 0x5A);
          break;
        case Case::kRun:
          pc::PokeRun(c.to, source.data(), c.count);
          break;
        case Case::kLatch:
          pc::LatchCopy(c.from, c.to, c.count, 0xC3);
          break;
        case Case::kMove:
          pc::MoveVideo(c.from, c.to, c.count);
          break;
        case Case::kMoveBackward:
          pc::MoveVideoBackward(c.from, c.to, c.count);
          break;
      }
    };
    auto bytes = [&] {
      std::uint16_t from = c.from;
      std::uint16_t to = c.to;
      if (c.op == Case::kMoveBackward) {
        for (std::uint32_t i = c.count; i > 0; --i) {
          pc::Poke(static_cast<std::uint16_t>(to + i - 1), pc::Peek(static_cast<std::uint16_t>(from + i - 1)));
        }
        return;
      }
      for (std::uint32_t i = 0; i < c.count; ++i) {
        switch (c.op) {
          case Case::kStrided:
            pc::Poke(static_cast<std::uint16_t>(c.to + i * c.from), 0x5A);
            break;
          case Case::kPixels:
            OutW(vga::port::kSeqIndex, vga::seq::kMapMask, masks[i]);
            pc::Poke(offsets[i], 0x5A);
            break;
          case Case::kReadPixels:
            OutW(vga::port::kGfxIndex, vga::gfx::kReadMapSelect, planes[i]);
            read[i] = pc::Peek(offsets[i]);
            break;
          case Case::kDac:
            pc::Out(vga::port::kDacWriteIndex, static_cast<std::uint8_t>(c.from + i));
            for (std::uint32_t k = 0; k < 3; ++k) pc::Out(vga::port::kDacData, source[3 * i + k]);
            break;
          case Case::kFill:
            pc::Poke(to++, 0x5A);
            break;
          case Case::kRun:
            pc::Poke(to++, source[i]);
            break;
          case Case::kLatch:
            pc::Peek(from++);
            pc::Poke(to++, 0xC3);
            break;
          case Case::kMove:
          case Case::kMoveBackward:
            pc::Poke(to++, pc::Peek(from++));
            break;
        }
      }
    };
    const Outcome want = Make(c.prepare, bytes, c.delay);
    const std::vector<std::uint8_t> want_read = read;
    EXPECT_GE(want.frames_scanned, 1u);
    read.assign(c.count, 0);
    EXPECT_TRUE(Make(c.prepare, bulk, c.delay) == want);
    EXPECT_TRUE(read == want_read);
    read.assign(c.count, 0);
    CountingWatcher watcher;
    EXPECT_TRUE(Make(c.prepare, bulk, c.delay, &watcher) == want) << "off the fast paths";
    EXPECT_TRUE(read == want_read);
    const bool reads = c.op == Case::kLatch || c.op == Case::kMove || c.op == Case::kMoveBackward ||
                       c.op == Case::kReadPixels;
    const bool writes = c.op != Case::kReadPixels && c.op != Case::kDac;
    EXPECT_EQ(watcher.writes, writes ? c.count : 0);
    EXPECT_EQ(watcher.reads, reads ? c.count : 0);
    EXPECT_EQ(watcher.word_writes, c.op == Case::kPixels || c.op == Case::kReadPixels ? c.count : 0);
    EXPECT_EQ(watcher.port_writes, c.op == Case::kDac ? 4 * c.count : 0);
  }
}

// The word writes and DAC writes with paths of their own, mixed with the
// registers around them: the same as on the general path, which the watcher
// forces.
TEST_F(BusRunsTest, FastPortWritesAreTheGeneralOnes) {
  const auto writes = [] {
    using namespace vga;
    for (int k = 0; k < 3; ++k) {
      OutW(port::kSeqIndex, seq::kMapMask, static_cast<std::uint8_t>(0xF3 + k));  // the high bits kept
      pc::Poke(static_cast<std::uint16_t>(10 + k), 0x11);
      OutW(port::kGfxIndex, gfx::kReadMapSelect, static_cast<std::uint8_t>(0xFD + k));
      pc::Peek(static_cast<std::uint16_t>(20 + k));
      OutW(port::kGfxIndex, gfx::kBitMask, static_cast<std::uint8_t>(0x0F << k));
      pc::Poke(static_cast<std::uint16_t>(30 + k), 0x77);
      OutW(port::kGfxIndex, gfx::kColorCompare, 0x05);
      OutW(port::kSeqIndex, seq::kCharMapSelect, 0x01);
      pc::Out(port::kDacWriteIndex, static_cast<std::uint8_t>(250 + k));
      for (int i = 0; i < 5; ++i) pc::Out(port::kDacData, static_cast<std::uint8_t>(0xC0 | (i * 13)));
    }
    // The indices the fast writes leave, then data through the byte ports.
    OutW(port::kSeqIndex, seq::kMapMask, 0x03);
    OutW(port::kGfxIndex, gfx::kBitMask, 0x42);
    pc::Out(port::kSeqData, 0x09);
    pc::Out(port::kGfxData, 0x81);
  };
  const Outcome want = Make([] {}, writes, 0, nullptr);
  CountingWatcher watcher;
  EXPECT_TRUE(Make([] {}, writes, 0, &watcher) == want);
  EXPECT_EQ(watcher.word_writes, 17u);
  EXPECT_EQ(watcher.port_writes, 3u * 6 + 2);
  EXPECT_EQ(Vga().Seq(vga::seq::kMapMask), 0x09);
  EXPECT_EQ(Vga().Gfx(vga::gfx::kBitMask), 0x81);
}

}  // namespace
}  // namespace brenthaly::testing
