// The PC as the show's code sees it: I/O ports, the video memory window at
// segment 0xA000, the video BIOS, the keyboard, the console, files, the time
// of day and the debug port. The show is bound to one machine at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/machine.h"

namespace brenthaly::pc {

// The machine the show runs on; set by whoever runs the show (or a test).
extern machine::Machine* g_machine;

inline machine::Machine& Machine() { return *g_machine; }
inline void Bind(machine::Machine* m) { g_machine = m; }

inline std::uint8_t In(std::uint16_t port) { return g_machine->In(port); }
inline void Out(std::uint16_t port, std::uint8_t value) { g_machine->Out(port, value); }
inline void OutW(std::uint16_t port, std::uint16_t value) { g_machine->OutW(port, value); }

// Byte access to segment 0xA000.
inline std::uint8_t Peek(std::uint16_t offset) { return g_machine->ReadVideo(offset); }
inline void Poke(std::uint16_t offset, std::uint8_t value) { g_machine->WriteVideo(offset, value); }

// A tight poll of input status 1 (port 0x3DA) until (status & mask) == want.
inline void WaitInputStatus(std::uint8_t mask, std::uint8_t want) {
  g_machine->PollInputStatus(mask, want);
}

// INT 10h, AH = 0: set a video mode.
inline void SetBiosVideoMode(std::uint8_t mode) { g_machine->SetVideoMode(mode); }

// The keyboard.
inline bool KeyPressed() { return g_machine->KeyPressed(); }
inline std::uint8_t ReadKey() { return g_machine->ReadKey(); }

// The console.
inline void WriteLine(std::string_view text) { g_machine->WriteLine(text); }
inline int ReadChar() { return g_machine->ReadChar(); }

// The time of day in hundredths of a second since midnight.
inline std::uint32_t TimeOfDay() { return g_machine->TimeOfDayHundredths(); }

// A line on the debug port (0xE9), for the machine's trace.
void DebugLine(std::string_view text);

}  // namespace brenthaly::pc
