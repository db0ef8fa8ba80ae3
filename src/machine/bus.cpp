#include "machine/bus.h"

#include <algorithm>

#include "machine/recorder.h"
#include "machine/scanout.h"

namespace brenthaly::machine {

std::uint8_t Bus::In(std::uint16_t port) {
  if (port == kDebugPort) return 0xE9;
  Advance(BusCosts::kPortAccess);
  if (watcher_ != nullptr) watcher_->OnPortRead(port);
  if (vga_.AttachedRecorder() != nullptr) [[unlikely]] RecordPort(port, 0, true);
  return vga_.ReadPort(port, clock_.now);
}

void Bus::OutGeneral(std::uint16_t port, std::uint8_t value) {
  if (port == kDebugPort) {
    WriteDebugByte(value);
    return;
  }
  Advance(BusCosts::kPortAccess);
  if (writes_observed_) [[unlikely]] ObservePortWrite(port, value);
  vga_.WritePort(port, value);
  if (vga_.AfterWriteWork()) [[unlikely]] AfterWrite(port, value, 1);
}

void Bus::OutWGeneral(std::uint16_t port, std::uint16_t value) {
  Advance(BusCosts::kPortAccess);
  if (writes_observed_) [[unlikely]] ObservePortWordWrite(port, value);
  vga_.WritePort(port, static_cast<std::uint8_t>(value & 0xFF));
  vga_.WritePort(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
  if (vga_.AfterWriteWork()) [[unlikely]] AfterWrite(port, value, 2);
}

void Bus::UpdateObservers() { writes_observed_ = watcher_ != nullptr || vga_.AttachedScanout() != nullptr; }

// Off the general paths, so that they carry one test for whoever watches.
[[gnu::noinline, gnu::cold]] void Bus::ObservePortWrite(std::uint16_t port, std::uint8_t value) {
  if (watcher_ != nullptr) watcher_->OnPortWrite(port, value);
  if (BeamScanout* scanout = vga_.AttachedScanout()) scanout->BeforePortWrite(vga_, clock_.now, port, value);
}

[[gnu::noinline, gnu::cold]] void Bus::ObservePortWordWrite(std::uint16_t port, std::uint16_t value) {
  if (watcher_ != nullptr) watcher_->OnPortWordWrite(port, value);
  if (BeamScanout* scanout = vga_.AttachedScanout()) scanout->BeforeWordWrite(vga_, clock_.now, port, value);
}

[[gnu::noinline, gnu::cold]] void Bus::ObserveVideoWrite(std::uint16_t offset, std::uint8_t value) {
  if (watcher_ != nullptr) watcher_->OnVideoWrite(offset, value);
  if (BeamScanout* scanout = vga_.AttachedScanout()) scanout->BeforeMemoryWrite(vga_, clock_.now, offset);
}

std::uint32_t Bus::UnseenWrites(std::uint16_t offset, int step, std::uint32_t count, Picos each) {
  const BeamScanout* scanout = vga_.AttachedScanout();
  if (scanout == nullptr || watcher_ != nullptr || !vga_.FastPathUnrecorded()) return 0;
  const std::uint32_t n = scanout->Unattended(vga_, clock_.now, each, offset, step, count);
  // As the general path marks it.
  if (n > 0) vga_.MarkDisplayChanged();
  return n;
}

void Bus::AfterWrite(std::uint16_t port, std::uint16_t value, int bytes) {
  if (Recorder* recorder = vga_.AttachedRecorder()) recorder->OnPortWritten(vga_, clock_.now, port, value, bytes);
  AfterPortWrite();
}

[[gnu::noinline, gnu::cold]] void Bus::RecordPort(std::uint16_t port, std::uint8_t value, bool read) {
  vga_.AttachedRecorder()->OnPort(vga_, clock_.now, port, value, read);
}

std::uint8_t Bus::ReadVideoGeneral(std::uint16_t offset) {
  if (watcher_ != nullptr) watcher_->OnVideoRead(offset);
  return vga_.ReadMemory(offset);
}

void Bus::WriteVideoGeneral(std::uint16_t offset, std::uint8_t value) {
  if (writes_observed_) [[unlikely]] {
    // A beam scan-out alone is told only of the writes that it attends to.
    const BeamScanout* scanout = vga_.AttachedScanout();
    if (watcher_ != nullptr || scanout == nullptr || scanout->Attends(vga_, clock_.now, offset)) {
      ObserveVideoWrite(offset, value);
    }
  }
  vga_.WriteMemory(offset, value);
}

void Bus::AfterPortWrite() {
  if (vga_.TakeTimingChanged()) {
    // A new timing throws the monitor out of sync: the raster starts again
    // from its top, and the frame in progress is never shown.
    vga_.RestartRaster(clock_.now);
    clock_.next_retrace = vga_.NextRetraceStart(clock_.now);
  }
}

// The runs go through the fast paths in stretches that reach no retrace;
// the item that reaches one, and any that the fast paths may not take, go
// one at a time through the accesses themselves.
template <class Fast, class Stretch, class One>
void Bus::Run(std::uint32_t count, Picos cost, Fast fast_items, Stretch fast, One one) {
  std::uint32_t done = 0;
  while (done < count) {
    if (clock_.now + cost < clock_.next_retrace) {
      const auto room = static_cast<std::uint64_t>((clock_.next_retrace - clock_.now - 1) / cost);
      const std::uint32_t n = fast_items(done, static_cast<std::uint32_t>(std::min<std::uint64_t>(count - done, room)));
      if (n > 0) {
        clock_.now += static_cast<Picos>(n) * cost;
        fast(done, n);
        done += n;
        continue;
      }
    }
    one(done);
    ++done;
  }
}

namespace {

// The offset `i` steps of `step` bytes on from `offset`, wrapping at 64 KiB.
std::uint16_t Along(std::uint16_t offset, std::uint32_t i, std::uint32_t step) {
  return static_cast<std::uint16_t>(offset + i * step);
}

}  // namespace

// How many of the next `n` writes of a run may take the fast write path:
// all of them on it, else those a beam scan-out alone does not see.
std::uint32_t Bus::FastWrites(std::uint16_t offset, int step, std::uint32_t n, Picos each) {
  if (vga_.FastWrite()) return n;
  return writes_observed_ ? UnseenWrites(offset, step, n, each) : 0;
}

void Bus::FillVideo(std::uint16_t offset, std::uint32_t count, std::uint8_t value) {
  constexpr Picos kByte = BusCosts::kVideoMemoryByte;
  Run(
      count, kByte, [&](std::uint32_t first, std::uint32_t n) { return FastWrites(Along(offset, first, 1), 1, n, kByte); },
      [&](std::uint32_t first, std::uint32_t n) { vga_.FillMemoryFast(Along(offset, first, 1), n, value); },
      [&](std::uint32_t i) { WriteVideo(Along(offset, i, 1), value); });
}

void Bus::WriteVideoRun(std::uint16_t offset, const std::uint8_t* bytes, std::uint32_t count) {
  constexpr Picos kByte = BusCosts::kVideoMemoryByte;
  Run(
      count, kByte, [&](std::uint32_t first, std::uint32_t n) { return FastWrites(Along(offset, first, 1), 1, n, kByte); },
      [&](std::uint32_t first, std::uint32_t n) { vga_.WriteMemoryRunFast(Along(offset, first, 1), bytes + first, n); },
      [&](std::uint32_t i) { WriteVideo(Along(offset, i, 1), bytes[i]); });
}

void Bus::FillVideoStrided(std::uint16_t offset, std::uint16_t stride, std::uint32_t count, std::uint8_t value) {
  Run(
      count, BusCosts::kVideoMemoryByte, [this](std::uint32_t, std::uint32_t n) { return vga_.FastWrite() ? n : 0; },
      [&](std::uint32_t first, std::uint32_t n) {
        for (std::uint32_t i = first; i < first + n; ++i) vga_.WriteMemoryFast(Along(offset, i, stride), value);
      },
      [&](std::uint32_t i) { WriteVideo(Along(offset, i, stride), value); });
}

void Bus::WritePixels(const std::uint16_t* offsets, const std::uint8_t* masks, std::uint32_t count,
                      std::uint8_t value) {
  Run(
      count, BusCosts::kPortAccess + BusCosts::kVideoMemoryByte,
      [this](std::uint32_t, std::uint32_t n) { return vga_.FastPorts() && vga_.FastWrite() ? n : 0; },
      [&](std::uint32_t first, std::uint32_t n) {
        for (std::uint32_t i = first; i < first + n; ++i) {
          vga_.WriteMapMask(masks[i]);
          vga_.WriteMemoryFast(offsets[i], value);
        }
      },
      [&](std::uint32_t i) {
        OutW(port::kSeqIndex, static_cast<std::uint16_t>(seq::kMapMask | masks[i] << 8));
        WriteVideo(offsets[i], value);
      });
}

void Bus::ReadPixels(const std::uint16_t* offsets, const std::uint8_t* planes, std::uint32_t count,
                     std::uint8_t* out) {
  Run(
      count, BusCosts::kPortAccess + BusCosts::kVideoMemoryByte,
      [this](std::uint32_t, std::uint32_t n) { return vga_.FastPorts() && vga_.FastRead() ? n : 0; },
      [&](std::uint32_t first, std::uint32_t n) {
        for (std::uint32_t i = first; i < first + n; ++i) {
          vga_.WriteReadMap(planes[i]);
          out[i] = vga_.ReadMemoryFast(offsets[i]);
        }
      },
      [&](std::uint32_t i) {
        OutW(port::kGfxIndex, static_cast<std::uint16_t>(gfx::kReadMapSelect | planes[i] << 8));
        out[i] = ReadVideo(offsets[i]);
      });
}

void Bus::WriteDacRun(std::uint8_t first, const std::uint8_t* rgb, std::uint32_t count) {
  Run(
      count, 4 * BusCosts::kPortAccess, [this](std::uint32_t, std::uint32_t n) { return vga_.FastDacPort() ? n : 0; },
      [&](std::uint32_t from, std::uint32_t n) {
        for (std::uint32_t i = from; i < from + n; ++i) {
          vga_.WriteDacIndex(static_cast<std::uint8_t>(first + i));
          for (std::uint32_t c = 0; c < 3; ++c) vga_.WriteDacData(rgb[3 * i + c]);
        }
      },
      [&](std::uint32_t i) {
        Out(port::kDacWriteIndex, static_cast<std::uint8_t>(first + i));
        for (std::uint32_t c = 0; c < 3; ++c) Out(port::kDacData, rgb[3 * i + c]);
      });
}

void Bus::CopyVideo(std::uint16_t from, std::uint16_t to, std::uint32_t count, int step, bool move,
                    std::uint8_t value) {
  const auto stride = static_cast<std::uint32_t>(step);  // 1, or 0xFFFFFFFF: back one
  constexpr Picos kPair = 2 * BusCosts::kVideoMemoryByte;
  Run(
      count, kPair,
      [&](std::uint32_t first, std::uint32_t n) {
        return vga_.FastRead() ? FastWrites(Along(to, first, stride), step, n, kPair) : 0;
      },
      [&](std::uint32_t first, std::uint32_t n) {
        vga_.CopyMemoryFast(Along(from, first, stride), Along(to, first, stride), n, step, move, value);
      },
      [&](std::uint32_t i) {
        const std::uint8_t read = ReadVideo(Along(from, i, stride));
        WriteVideo(Along(to, i, stride), move ? read : value);
      });
}

void Bus::LatchCopy(std::uint16_t from, std::uint16_t to, std::uint32_t count, std::uint8_t value) {
  CopyVideo(from, to, count, 1, false, value);
}

void Bus::MoveVideo(std::uint16_t from, std::uint16_t to, std::uint32_t count) { CopyVideo(from, to, count, 1, true, 0); }

void Bus::MoveVideoBackward(std::uint16_t from, std::uint16_t to, std::uint32_t count) {
  if (count == 0) return;
  const auto last = static_cast<std::uint16_t>(count - 1);
  CopyVideo(static_cast<std::uint16_t>(from + last), static_cast<std::uint16_t>(to + last), count, -1, true, 0);
}

void Bus::PollInputStatus(std::uint8_t mask, std::uint8_t want) {
  if (mask != status::kVerticalRetrace) {
    while ((In(port::kInputStatus1) & mask) != want) {
    }
    return;
  }
  const bool want_retrace = (want & status::kVerticalRetrace) != 0;
  constexpr Picos kRead = BusCosts::kPortAccess;
  Picos done = clock_.now + kRead;  // the first read completes here
  while (vga_.InVerticalRetrace(done) != want_retrace) {
    const Picos edge = vga_.NextRetraceEdge(done, want_retrace);
    done += (edge - done + kRead - 1) / kRead * kRead;
  }
  Advance(done - clock_.now);
  if (vga_.AttachedRecorder() != nullptr) [[unlikely]] RecordPort(port::kInputStatus1, 0, true);
  vga_.ReadPort(port::kInputStatus1, clock_.now);  // the last read's side effect
}

void Bus::WaitForNextFrame() { Advance(clock_.next_retrace - clock_.now); }

}  // namespace brenthaly::machine
