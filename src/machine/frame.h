// One frame as the display scanned it out, and the sound of its period.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/clock.h"

namespace brenthaly::machine {

// An exact rate as a fraction: num / den per second.
struct Ratio {
  std::int64_t num = 0;
  std::int64_t den = 1;

  double Value() const { return static_cast<double>(num) / static_cast<double>(den); }
  bool operator==(const Ratio&) const = default;
};

// FNV-1a 64 over bytes, fed piece by piece: the hash of a frame's RGB24
// bytes in the trace, and of the sound in the browser's test mode.
struct Fnv1a64 {
  std::uint64_t value = 0xcbf29ce484222325ull;

  void Add(std::uint8_t byte) {
    value ^= byte;
    value *= 0x100000001b3ull;
  }
  void Add(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) Add(b);
  }
};

struct Frame {
  std::uint64_t number = 0;  // 0 at the first scan-out
  Picos time = 0;            // the vertical retrace that ends the frame
  int width = 0;             // visible pixels, the mode's own size
  int height = 0;
  bool text_mode = false;
  std::uint32_t start = 0;   // display start the frame was scanned from
  Ratio rate;                // frames per second, from the dot clock and the CRTC totals
  // Whether anything the scan-out reads (video memory, the DAC, the display
  // start, the mode, timing and attribute registers, pel panning, the text
  // cursor and its blink) changed since the last frame handed over. The
  // first frame is always changed. Any write to video memory counts, shown
  // or not, and so does a register or DAC write that changes a value: a
  // frame may say changed and look the same, never the other way round.
  bool changed = true;
  std::vector<std::uint8_t> pixels;       // DAC indices, row by row
  std::array<std::uint8_t, 768> palette{};  // every DAC entry as 8-bit RGB

  // DAC components are 6-bit; the display turns them into 8 bits.
  static constexpr std::uint8_t Expand6(std::uint8_t v) {
    return static_cast<std::uint8_t>((v * 255 + 31) / 63);
  }

  // Colour only where a window, capture or trace needs it.
  void ToRgb24(std::vector<std::uint8_t>& out) const;
  // FNV-1a 64 of the RGB24 bytes, row by row.
  std::uint64_t Hash() const;
  // The same hash of up to kHashedTogether frames at once: each hash is one
  // long chain of multiplications, and chains side by side keep the
  // multiplier busy (in vector lanes where the processor has them).
  // hashes[i] is frames[i]->Hash().
  static constexpr std::size_t kHashedTogether = 32;
  static void HashTogether(std::span<const Frame* const> frames, std::span<std::uint64_t> hashes);
  bool operator==(const Frame&) const = default;
};

struct AudioBlock {
  int rate = 0;      // 0 when no sound plays
  int channels = 0;
  std::span<const std::int16_t> samples;  // interleaved
};

}  // namespace brenthaly::machine
