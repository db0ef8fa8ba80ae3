// The virtual clock: the only clock the show ever sees.
#pragma once

#include <cstdint>

namespace brenthaly::machine {

// Virtual time in picoseconds since the machine was switched on.
using Picos = std::int64_t;

inline constexpr Picos kPicosPerSecond = 1'000'000'000'000;
inline constexpr Picos kPicosPerMillisecond = 1'000'000'000;
inline constexpr Picos kPicosPerMicrosecond = 1'000'000;

// a * b / c through 128 bits, since dot counts times picoseconds overflow 64
// bits: MulDiv rounds toward zero, MulDivUp up (for a * b >= 0). c > 0, and
// the result fits 64 bits.
constexpr std::int64_t MulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
  __extension__ using Wide = __int128;
  return static_cast<std::int64_t>(static_cast<Wide>(a) * b / c);
}
constexpr std::int64_t MulDivUp(std::int64_t a, std::int64_t b, std::int64_t c) {
  __extension__ using Wide = __int128;
  return static_cast<std::int64_t>((static_cast<Wide>(a) * b + c - 1) / c);
}

// The number of sample frames at `rate` from time 0 to `t`, rounded down:
// the count by which the sound kit renders its stream.
constexpr std::int64_t SampleIndex(Picos t, int rate) {
  if (t <= 0) return 0;
  const std::int64_t seconds = t / kPicosPerSecond;
  const std::int64_t rest = t % kPicosPerSecond;  // rest * rate stays below 2^63
  return seconds * rate + rest * rate / kPicosPerSecond;
}

// What the show's work costs in virtual time. Computation is free; only the
// bus is charged, at what a 486 with a local-bus VGA card spent on it.
//
// - An I/O port access (IN or OUT, byte or word) to the VGA took about a
//   microsecond: the port cycle is slowed to ISA speed by the chipset even on
//   a local-bus card, and OUT DX,AL itself costs tens of cycles at 33 MHz.
// - A byte of video memory took a small fraction of that: a local-bus card
//   moved some 8 MB/s, so 125 ns a byte, reads and writes alike.
// - A BIOS keyboard-status call (INT 16h) is an interrupt round trip through
//   the BIOS: about two microseconds.
//
// What these give the show (each checked by a test):
// - a poll of input status 1 during the 2-line vertical retrace (64 us)
//   returns at once, so 15 polls in a row fall into one retrace;
// - a fade pass of 256 DAC entries (1,024 port writes, about 1 ms) outlasts
//   the retrace, so a fade advances one step per frame;
// - 20 DAC entries (80 writes) also outlast the retrace, so the stripes'
//   frame loop makes one pass per frame;
// - copying a 19,200-byte page through the latches takes about 4.8 ms and a
//   swirl frame's byte moves about 9 ms, well inside a 16.7 ms frame, so
//   loops paced by page flips are not slowed by their own drawing.
struct BusCosts {
  static constexpr Picos kPortAccess = 1 * kPicosPerMicrosecond;
  static constexpr Picos kVideoMemoryByte = 125'000;
  static constexpr Picos kKeyboardCheck = 2 * kPicosPerMicrosecond;
};

}  // namespace brenthaly::machine
