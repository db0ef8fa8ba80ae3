// The processor's bus: the virtual clock, the VGA's ports and its video
// memory window, and the debug port. Every port and memory access of the show
// goes through here, so the common paths are inline; the machine behind it
// services each vertical retrace as the clock reaches it.
#pragma once

#include <cstdint>

#include "machine/clock.h"
#include "machine/vga.h"

namespace brenthaly::machine {

inline constexpr std::uint16_t kDebugPort = 0xE9;

// Sees every access the show makes, in order, each at the time it
// completes (the bus's Now()), but the reads of a poll of the retrace bit,
// which the bus solves in one step. While one is set the bus takes only its
// general paths, so that the fast paths carry nothing for it when none is.
class BusWatcher {
 public:
  virtual ~BusWatcher() = default;
  virtual void OnVideoWrite(std::uint16_t offset, std::uint8_t value) = 0;
  virtual void OnVideoRead(std::uint16_t offset) = 0;
  virtual void OnPortWrite(std::uint16_t port, std::uint8_t value) = 0;
  virtual void OnPortWordWrite(std::uint16_t port, std::uint16_t value) = 0;
  virtual void OnPortRead(std::uint16_t port) = 0;
};

// The machine's clock as the bus keeps it: the time now, the start of the
// next vertical retrace, and the frames scanned out since power on.
struct ClockState {
  Picos now = 0;
  Picos next_retrace = 0;
  std::uint64_t frames_scanned = 0;

  template <class F>
  void Fields(F&& f) { List(*this, f); }
  template <class F>
  void Fields(F&& f) const { List(*this, f); }
  bool operator==(const ClockState&) const = default;

 private:
  template <class S, class F>
  static void List(S& s, F& f) {
    f("now", s.now);
    f("next_retrace", s.next_retrace);
    f("frames_scanned", s.frames_scanned);
  }
};

class Bus {
 public:
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value) {
    if (port == port::kDacData && vga_.FastDacPort()) {
      Advance(BusCosts::kPortAccess);
      vga_.WriteDacData(value);
      return;
    }
    OutGeneral(port, value);
  }
  // Index in the low byte, value in the high byte: one bus cycle.
  void OutW(std::uint16_t port, std::uint16_t value) {
    const auto index = static_cast<std::uint8_t>(value & 0xFF);
    const auto data = static_cast<std::uint8_t>(value >> 8);
    if (port == port::kSeqIndex && index == seq::kMapMask && vga_.FastPorts()) {
      Advance(BusCosts::kPortAccess);
      vga_.WriteMapMask(data);
      return;
    }
    if (port == port::kGfxIndex && (index == gfx::kReadMapSelect || index == gfx::kBitMask) && vga_.FastPorts()) {
      Advance(BusCosts::kPortAccess);
      if (index == gfx::kReadMapSelect) {
        vga_.WriteReadMap(data);
      } else {
        vga_.WriteBitMask(data);
      }
      return;
    }
    OutWGeneral(port, value);
  }
  std::uint8_t ReadVideo(std::uint16_t offset) {
    Advance(BusCosts::kVideoMemoryByte);
    if (vga_.FastRead()) return vga_.ReadMemoryFast(offset);
    return ReadVideoGeneral(offset);
  }
  void WriteVideo(std::uint16_t offset, std::uint8_t value) {
    Advance(BusCosts::kVideoMemoryByte);
    if (vga_.FastWrite()) {
      vga_.WriteMemoryFast(offset, value);
      return;
    }
    WriteVideoGeneral(offset, value);
  }
  // Runs (a row of pixels, a page), each the same as its byte loop: every byte charged as
  // one access, the retraces serviced between the same two accesses, and
  // offsets wrapping at 64 KiB.
  //   FillVideo:  for each i < count: WriteVideo(offset + i, value)
  //   WriteVideoRun: for each i < count: WriteVideo(offset + i, bytes[i])
  //   LatchCopy:  for each i < count: ReadVideo(from + i); WriteVideo(to + i, value)
  //   MoveVideo:  for each i < count: WriteVideo(to + i, ReadVideo(from + i))
  //   MoveVideoBackward: the same for i from count - 1 down to 0
  //   FillVideoStrided: for each i < count: WriteVideo(offset + i * stride, value)
  // and runs of port writes with accesses between them, each the same as
  // its loop too (the map mask's and the read map's index in the low byte):
  //   WritePixels: for each i < count: OutW(0x3C4, 0x02 | masks[i] << 8); WriteVideo(offsets[i], value)
  //   ReadPixels:  for each i < count: OutW(0x3CE, 0x04 | planes[i] << 8); out[i] = ReadVideo(offsets[i])
  //   WriteDacRun: for each i < count: Out(0x3C8, first + i); then Out(0x3C9, rgb[3 * i + c]) for c < 3
  void FillVideo(std::uint16_t offset, std::uint32_t count, std::uint8_t value);
  void FillVideoStrided(std::uint16_t offset, std::uint16_t stride, std::uint32_t count, std::uint8_t value);
  void WritePixels(const std::uint16_t* offsets, const std::uint8_t* masks, std::uint32_t count, std::uint8_t value);
  void ReadPixels(const std::uint16_t* offsets, const std::uint8_t* planes, std::uint32_t count, std::uint8_t* out);
  void WriteDacRun(std::uint8_t first, const std::uint8_t* rgb, std::uint32_t count);
  void WriteVideoRun(std::uint16_t offset, const std::uint8_t* bytes, std::uint32_t count);
  void LatchCopy(std::uint16_t from, std::uint16_t to, std::uint32_t count, std::uint8_t value);
  void MoveVideo(std::uint16_t from, std::uint16_t to, std::uint32_t count);
  void MoveVideoBackward(std::uint16_t from, std::uint16_t to, std::uint32_t count);
  // A tight loop of reads of input status 1 until (status & mask) == want,
  // done as one operation: the clock advances by exactly the reads the loop
  // would make.
  void PollInputStatus(std::uint8_t mask, std::uint8_t want);

  Picos Now() const { return clock_.now; }
  void Advance(Picos delta) {
    clock_.now += delta;
    if (clock_.now >= clock_.next_retrace) ServiceRetraces();
  }
  // Lets time pass until the start of the next vertical retrace.
  void WaitForNextFrame();

  // Who sees every access from now on; nullptr for nobody.
  void SetWatcher(BusWatcher* watcher) {
    watcher_ = watcher;
    vga_.KeepOffFastPaths(watcher != nullptr);
    UpdateObservers();
  }

  Vga& Adapter() { return vga_; }
  const Vga& Adapter() const { return vga_; }

 protected:
  Bus() = default;
  virtual ~Bus() = default;

  // Every vertical retrace that has begun by now: the frame it ends, the
  // sound of its period; then the time of the next one.
  virtual void ServiceRetraces() = 0;
  // A byte written to the debug port.
  virtual void WriteDebugByte(std::uint8_t value) = 0;
  // After a register write: a new timing restarts the raster.
  void AfterPortWrite();
  // The work after a write of `bytes` bytes (the index in the low byte of a
  // word): the recorder's, then AfterPortWrite's.
  void AfterWrite(std::uint16_t port, std::uint16_t value, int bytes);
  // A read with a recorder attached (machine/recorder.h).
  void RecordPort(std::uint16_t port, std::uint8_t value, bool read);
  // After a watcher or the adapter's beam scan-out (machine/scanout.h) is
  // attached or taken away: whether the general write paths tell anybody.
  void UpdateObservers();

  Vga vga_;
  ClockState clock_;

 private:
  void OutGeneral(std::uint16_t port, std::uint8_t value);
  void OutWGeneral(std::uint16_t port, std::uint16_t value);
  std::uint8_t ReadVideoGeneral(std::uint16_t offset);
  void WriteVideoGeneral(std::uint16_t offset, std::uint8_t value);
  // Pairs of a read and a write, as LatchCopy and MoveVideo describe.
  void CopyVideo(std::uint16_t from, std::uint16_t to, std::uint32_t count, int step, bool move,
                 std::uint8_t value);
  // The loop of every run: `count` items of accesses costing `cost` in
  // all. Of the next `n` items that end before the next retrace, the first
  // `fast_items(first, n)` go at once (`fast(first, n)`, the clock advanced
  // for them); the item that reaches a retrace, and any the fast paths may
  // not take, go one at a time through the accesses themselves (`one(i)`).
  template <class Fast, class Stretch, class One>
  void Run(std::uint32_t count, Picos cost, Fast fast_items, Stretch fast, One one);
  // How many of the next `n` writes of a run, the first at `offset` and
  // each `step` after the one before, may take the fast write path.
  std::uint32_t FastWrites(std::uint16_t offset, int step, std::uint32_t n, Picos each);

  void ObservePortWrite(std::uint16_t port, std::uint8_t value);
  void ObservePortWordWrite(std::uint16_t port, std::uint16_t value);
  void ObserveVideoWrite(std::uint16_t offset, std::uint8_t value);
  // With the fast path kept off by a beam scan-out alone: how many of the
  // next `count` writes of a run, the first at `offset` and each `step`
  // after the one before, made every `each` picoseconds, the scan-out need
  // not see (machine/scanout.h), which then take the fast path; 0 otherwise.
  std::uint32_t UnseenWrites(std::uint16_t offset, int step, std::uint32_t count, Picos each);

  BusWatcher* watcher_ = nullptr;
  bool writes_observed_ = false;  // a watcher or a beam scan-out
};

}  // namespace brenthaly::machine
