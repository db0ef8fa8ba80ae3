#include "machine/bus.h"

#include "machine/recorder.h"

namespace brenthaly::machine {

std::uint8_t Bus::In(std::uint16_t port) {
  if (port == kDebugPort) return 0xE9;
  Advance(BusCosts::kPortAccess);
  if (vga_.AttachedRecorder() != nullptr) [[unlikely]] RecordPort(port, 0, true);
  return vga_.ReadPort(port, now_);
}

void Bus::Out(std::uint16_t port, std::uint8_t value) {
  if (port == kDebugPort) {
    WriteDebugByte(value);
    return;
  }
  Advance(BusCosts::kPortAccess);
  vga_.WritePort(port, value);
  if (vga_.AfterWriteWork()) [[unlikely]] AfterWrite(port, value, 1);
}

void Bus::OutW(std::uint16_t port, std::uint16_t value) {
  Advance(BusCosts::kPortAccess);
  vga_.WritePort(port, static_cast<std::uint8_t>(value & 0xFF));
  vga_.WritePort(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
  if (vga_.AfterWriteWork()) [[unlikely]] AfterWrite(port, value, 2);
}

void Bus::AfterWrite(std::uint16_t port, std::uint16_t value, int bytes) {
  if (Recorder* recorder = vga_.AttachedRecorder()) recorder->OnPortWritten(vga_, now_, port, value, bytes);
  AfterPortWrite();
}

[[gnu::noinline, gnu::cold]] void Bus::RecordPort(std::uint16_t port, std::uint8_t value, bool read) {
  vga_.AttachedRecorder()->OnPort(vga_, now_, port, value, read);
}

void Bus::AfterPortWrite() {
  if (vga_.TakeTimingChanged()) {
    // A new timing throws the monitor out of sync: the raster starts again
    // from its top, and the frame in progress is never shown.
    vga_.RestartRaster(now_);
    next_retrace_ = vga_.NextRetraceStart(now_);
  }
}

void Bus::PollInputStatus(std::uint8_t mask, std::uint8_t want) {
  if (mask != status::kVerticalRetrace) {
    while ((In(port::kInputStatus1) & mask) != want) {
    }
    return;
  }
  const bool want_retrace = (want & status::kVerticalRetrace) != 0;
  constexpr Picos kRead = BusCosts::kPortAccess;
  Picos done = now_ + kRead;  // the first read completes here
  while (vga_.InVerticalRetrace(done) != want_retrace) {
    const Picos edge = vga_.NextRetraceEdge(done, want_retrace);
    done += (edge - done + kRead - 1) / kRead * kRead;
  }
  Advance(done - now_);
  if (vga_.AttachedRecorder() != nullptr) [[unlikely]] RecordPort(port::kInputStatus1, 0, true);
  vga_.ReadPort(port::kInputStatus1, now_);  // the last read's side effect
}

void Bus::WaitForNextFrame() { Advance(next_retrace_ - now_); }

}  // namespace brenthaly::machine
