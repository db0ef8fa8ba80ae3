#include "host/run/bench_floor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

namespace brenthaly::host {

namespace {

using machine::BusCosts;
using machine::EveryPlane;
using machine::Picos;
using machine::PlaneWord;

// Keeps the store at p (and everything before it) without keeping the
// loop's own values in memory.
inline void Kept(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

constexpr std::uint32_t kPageBytes = 19200;
constexpr Picos kFrame = machine::kPicosPerSecond * 449 * 800 / 25'175'000;

struct Bare {
  std::array<PlaneWord, machine::kPlaneBytes> planes{};
  std::array<std::array<std::uint8_t, 256>, 0x400> registers{};  // by port, then index
  PlaneWord map_mask = EveryPlane(0xFF);
  Picos now = 0;
  Picos next_retrace = kFrame;
  std::uint64_t retraces = 0;
};

// The clock as the bus keeps it: advanced per access, the next retrace
// compared each time.
struct Clock {
  Picos now;
  Picos next;
  std::uint64_t retraces = 0;
  void Advance(Picos cost) {
    now += cost;
    if (now >= next) [[unlikely]] {
      next += kFrame;
      ++retraces;
    }
  }
};

// Each loop keeps its own copy of the clock, which no barrier reaches.
void Writes(Bare& bare, Clock& shared_clock, std::uint64_t count) {
  Clock clock = shared_clock;
  const PlaneWord mask = bare.map_mask;
  std::uint32_t a = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    clock.Advance(BusCosts::kVideoMemoryByte);
    PlaneWord& word = bare.planes[a];
    word = (word & ~mask) | (EveryPlane(static_cast<std::uint8_t>(i)) & mask);
    Kept(&word);
    a = a + 1 == kPageBytes ? 0 : a + 1;
  }
  shared_clock = clock;
}

PlaneWord Reads(Bare& bare, Clock& shared_clock, std::uint64_t count) {
  Clock clock = shared_clock;
  PlaneWord latches = 0;
  std::uint32_t a = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    clock.Advance(BusCosts::kVideoMemoryByte);
    latches = bare.planes[a];
    Kept(&bare.planes[a]);
    a = a + 1 == kPageBytes ? 0 : a + 1;
  }
  shared_clock = clock;
  return latches;
}

void PortWrites(Bare& bare, Clock& shared_clock, std::uint16_t port, int index, std::uint64_t count) {
  Clock clock = shared_clock;
  auto& file = bare.registers[port & 0x3FF];
  for (std::uint64_t i = 0; i < count; ++i) {
    clock.Advance(BusCosts::kPortAccess);
    std::uint8_t& r = file[static_cast<std::size_t>(index < 0 ? (i & 0xFF) : index)];
    r = static_cast<std::uint8_t>(i);
    Kept(&r);
  }
  shared_clock = clock;
}

std::uint8_t PortReads(Bare& bare, Clock& shared_clock, std::uint16_t port, std::uint64_t count) {
  Clock clock = shared_clock;
  const auto& file = bare.registers[port & 0x3FF];
  std::uint8_t last = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    clock.Advance(BusCosts::kPortAccess);
    last = file[i & 0xFF];
    Kept(&file[i & 0xFF]);
  }
  shared_clock = clock;
  return last;
}

// The clock advanced once for a run: how many of `count` accesses of
// `cost` reach no retrace (at least one, the access that reaches it).
struct RunClock {
  Picos now;
  Picos next;
  std::uint64_t retraces = 0;
  std::uint64_t Take(std::uint64_t count, Picos cost) {
    const auto room = static_cast<std::uint64_t>((next - now - 1) / cost);
    const std::uint64_t n = std::max<std::uint64_t>(1, std::min(count, room));
    now += static_cast<Picos>(n) * cost;
    if (now >= next) {
      next += kFrame;
      ++retraces;
    }
    return n;
  }
};

void WriteRuns(Bare& bare, RunClock& clock, std::uint64_t count) {
  const PlaneWord mask = bare.map_mask;
  std::uint32_t a = 0;
  std::uint8_t value = 0;
  while (count > 0) {
    const auto n = static_cast<std::uint32_t>(
        clock.Take(std::min<std::uint64_t>(count, kPageBytes - a), BusCosts::kVideoMemoryByte));
    PlaneWord* words = &bare.planes[a];
    const PlaneWord put = EveryPlane(value++) & mask;
    for (std::uint32_t i = 0; i < n; ++i) words[i] = put;
    Kept(words);
    a = a + n == kPageBytes ? 0 : a + n;
    count -= n;
  }
}

PlaneWord ReadRuns(Bare& bare, RunClock& clock, std::uint64_t count) {
  PlaneWord sum = 0;
  std::uint32_t a = 0;
  while (count > 0) {
    const auto n = static_cast<std::uint32_t>(
        clock.Take(std::min<std::uint64_t>(count, kPageBytes - a), BusCosts::kVideoMemoryByte));
    const PlaneWord* words = &bare.planes[a];
    Kept(words);
    for (std::uint32_t i = 0; i < n; ++i) sum += words[i];
    a = a + n == kPageBytes ? 0 : a + n;
    count -= n;
  }
  return sum;
}

void PortWriteRuns(Bare& bare, RunClock& clock, std::uint16_t port, std::uint64_t count) {
  auto& file = bare.registers[port & 0x3FF];
  std::uint8_t value = 0;
  while (count > 0) {
    const auto n = static_cast<std::uint32_t>(clock.Take(std::min<std::uint64_t>(count, file.size()), BusCosts::kPortAccess));
    for (std::uint32_t i = 0; i < n; ++i) file[i] = static_cast<std::uint8_t>(value + i);
    Kept(file.data());
    value = static_cast<std::uint8_t>(value + n);
    count -= n;
  }
}

}  // namespace

double BandwidthFloorSeconds(const AccessCounts& counts) {
  auto bare = std::make_unique<Bare>();
  Kept(bare.get());
  const auto start = std::chrono::steady_clock::now();
  RunClock clock{bare->now, bare->next_retrace};
  WriteRuns(*bare, clock, counts.video_writes);
  PlaneWord sink = ReadRuns(*bare, clock, counts.video_reads);
  for (const auto& [key, n] : counts.word_writes) PortWriteRuns(*bare, clock, static_cast<std::uint16_t>(key >> 8), n);
  for (const auto& [port, n] : counts.byte_writes) PortWriteRuns(*bare, clock, port, n);
  for (const auto& [port, n] : counts.port_reads) sink += ReadRuns(*bare, clock, n);
  bare->now = clock.now;
  bare->retraces = clock.retraces + sink;
  Kept(bare.get());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double FloorSeconds(const AccessCounts& counts) {
  auto bare = std::make_unique<Bare>();
  Kept(bare.get());
  const auto start = std::chrono::steady_clock::now();
  Clock clock{bare->now, bare->next_retrace};
  Writes(*bare, clock, counts.video_writes);
  PlaneWord sink = Reads(*bare, clock, counts.video_reads);
  for (const auto& [key, n] : counts.word_writes) {
    PortWrites(*bare, clock, static_cast<std::uint16_t>(key >> 8), static_cast<int>(key & 0xFF), n);
  }
  for (const auto& [port, n] : counts.byte_writes) PortWrites(*bare, clock, port, -1, n);
  for (const auto& [port, n] : counts.port_reads) sink += PortReads(*bare, clock, port, n);
  bare->now = clock.now;
  bare->retraces = clock.retraces + sink;
  Kept(bare.get());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace brenthaly::host
