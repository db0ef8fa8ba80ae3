// The PC as the show's code sees it: I/O ports, the video memory window at
// segment 0xA000, the video BIOS, the keyboard, the console, files, the time
// of day, the number generator, the sound kit and the debug port. The show
// running on a thread is bound to one machine at a time, and the binding is
// the thread's own: two runs on two threads each see their own machine. The
// bus accessors are inline, for the
// show's inner loops; the rest of the machine stays behind this header.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/config.h"
#include "machine/files.h"
#include "machine/rng.h"
#include "machine/sound_kit.h"
#include "machine/step_line.h"
#include "machine/vga_registers.h"

namespace brenthaly::machine {
class Machine;
}  // namespace brenthaly::machine

namespace brenthaly::pc {

// The bus of the machine the show on this thread runs on; set by Bind.
inline constinit thread_local machine::Bus* g_bus = nullptr;

// Binds the show on this thread to a machine, or to none; set by whoever
// runs the show (or a test). Bound() is the machine bound now, so that it can
// be bound again.
void Bind(machine::Machine* m);
machine::Machine* Bound();

inline std::uint8_t In(std::uint16_t port) { return g_bus->In(port); }
inline void Out(std::uint16_t port, std::uint8_t value) { g_bus->Out(port, value); }
inline void OutW(std::uint16_t port, std::uint16_t value) { g_bus->OutW(port, value); }

// Byte access to segment 0xA000.
inline std::uint8_t Peek(std::uint16_t offset) { return g_bus->ReadVideo(offset); }
inline void Poke(std::uint16_t offset, std::uint8_t value) { g_bus->WriteVideo(offset, value); }

// Runs of bytes in segment 0xA000, each the same as its loop of Peek and
// Poke (the same charge per byte, the same frames), offsets wrapping:
//   FillVideo: for each i < count: Poke(offset + i, value)
//   PokeRun:   for each i < count: Poke(offset + i, bytes[i])
//   LatchCopy: for each i < count: Peek(from + i); Poke(to + i, value)
//   MoveVideo: for each i < count: Poke(to + i, Peek(from + i))
//   MoveVideoBackward: the same for i from count - 1 down to 0
//   FillVideoStrided: for each i < count: Poke(offset + i * stride, value)
// and the runs of port writes with an access after each (machine/bus.h):
//   PokePixels: for each i < count: OutW(0x3C4, 0x02 | masks[i] << 8); Poke(offsets[i], value)
//   PeekPixels: for each i < count: OutW(0x3CE, 0x04 | planes[i] << 8); out[i] = Peek(offsets[i])
//   OutDacRun:  for each i < count: Out(0x3C8, first + i); Out(0x3C9, rgb[3 * i + c]) for c < 3
inline void FillVideoStrided(std::uint16_t offset, std::uint16_t stride, std::uint32_t count, std::uint8_t value) {
  g_bus->FillVideoStrided(offset, stride, count, value);
}
inline void PokePixels(const std::uint16_t* offsets, const std::uint8_t* masks, std::uint32_t count,
                       std::uint8_t value) {
  g_bus->WritePixels(offsets, masks, count, value);
}
inline void PeekPixels(const std::uint16_t* offsets, const std::uint8_t* planes, std::uint32_t count,
                       std::uint8_t* out) {
  g_bus->ReadPixels(offsets, planes, count, out);
}
inline void OutDacRun(std::uint8_t first, const std::uint8_t* rgb, std::uint32_t count) {
  g_bus->WriteDacRun(first, rgb, count);
}
inline void FillVideo(std::uint16_t offset, std::uint32_t count, std::uint8_t value) {
  g_bus->FillVideo(offset, count, value);
}
inline void PokeRun(std::uint16_t offset, const std::uint8_t* bytes, std::uint32_t count) {
  g_bus->WriteVideoRun(offset, bytes, count);
}
inline void LatchCopy(std::uint16_t from, std::uint16_t to, std::uint32_t count, std::uint8_t value) {
  g_bus->LatchCopy(from, to, count, value);
}
inline void MoveVideo(std::uint16_t from, std::uint16_t to, std::uint32_t count) {
  g_bus->MoveVideo(from, to, count);
}
inline void MoveVideoBackward(std::uint16_t from, std::uint16_t to, std::uint32_t count) {
  g_bus->MoveVideoBackward(from, to, count);
}

// The graphics layer's operation in progress ("PutPixel", "ShowPage", ...),
// which a recorder names beside the step for every byte and port it sees
// written meanwhile (the outermost one where they nest). `name` is a string
// literal. With no recorder attached it costs a test on entry and on exit.
class Operation {
 public:
  explicit Operation(const char* name) {
    if (g_bus->Adapter().AttachedRecorder() != nullptr) previous_ = Enter(name);
  }
  ~Operation() {
    if (g_bus->Adapter().AttachedRecorder() != nullptr) Leave(previous_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

 private:
  static const char* Enter(const char* name);
  static void Leave(const char* previous);
  const char* previous_ = nullptr;
};

// A tight poll of input status 1 (port 0x3DA) until (status & mask) == want.
inline void WaitInputStatus(std::uint8_t mask, std::uint8_t want) { g_bus->PollInputStatus(mask, want); }

// The virtual time.
inline machine::Picos Now() { return g_bus->Now(); }

// One frame of a loop that runs long, called through a pointer that no
// optimiser sees through, so that the frame's body stays a function of its
// own in every build: a browser's engine optimises a WebAssembly function
// for its next call, and a loop entered once per effect, its body inlined
// into it, would run its first, unoptimised code to its end. Returns what
// `frame` returns (for the loops that end inside a frame, whether to go on).
template <class Frame>
auto RunFrame(Frame&& frame) {
  using Body = std::remove_reference_t<Frame>;
  decltype(frame()) (*volatile const call)(Body&) = [](Body& body) { return body(); };
  return call(frame);
}

// INT 10h, AH = 0: set a video mode.
void SetBiosVideoMode(std::uint8_t mode);

// The keyboard.
bool KeyPressed();
std::uint8_t ReadKey();

// The console.
void WriteLine(std::string_view text);
int ReadChar();

// The time of day in hundredths of a second since midnight.
std::uint32_t TimeOfDay();

// A line on the debug port (0xE9), for the machine's trace.
void DebugLine(std::string_view text);

// Files, the number generator, the sound kit and how the machine was set up.
machine::Files& FileSystem();
machine::Rng& Random();
machine::SoundKit& Sound();
const machine::MachineConfig& Config();

}  // namespace brenthaly::pc
