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

class Bus {
 public:
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value);
  // Index in the low byte, value in the high byte: one bus cycle.
  void OutW(std::uint16_t port, std::uint16_t value);
  std::uint8_t ReadVideo(std::uint16_t offset) {
    Advance(BusCosts::kVideoMemoryByte);
    return vga_.ReadMemory(offset);
  }
  void WriteVideo(std::uint16_t offset, std::uint8_t value) {
    Advance(BusCosts::kVideoMemoryByte);
    vga_.WriteMemory(offset, value);
  }
  // A tight loop of reads of input status 1 until (status & mask) == want,
  // done as one operation: the clock advances by exactly the reads the loop
  // would make.
  void PollInputStatus(std::uint8_t mask, std::uint8_t want);

  Picos Now() const { return now_; }
  void Advance(Picos delta) {
    now_ += delta;
    if (now_ >= next_retrace_) ServiceRetraces();
  }
  // Lets time pass until the start of the next vertical retrace.
  void WaitForNextFrame();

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

  Vga vga_;
  Picos now_ = 0;
  Picos next_retrace_ = 0;
};

}  // namespace brenthaly::machine
