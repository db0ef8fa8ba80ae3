// The 4-channel ProTracker module ("M.K.") in memory and its file layout:
// a 20-byte title, 31 sample records, the order table, the tag at offset
// 1080, 64-row patterns of 4 channels, then the sample data.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace music {

inline constexpr int kChannels = 4;
inline constexpr int kRows = 64;
inline constexpr int kMaxSamples = 31;
inline constexpr int kMaxOrders = 128;
inline constexpr int kNotes = 36;  // C-1 .. B-3

// ProTracker effect numbers.
enum Effect : std::uint8_t {
  kArpeggio = 0x0,
  kPortaUp = 0x1,
  kPortaDown = 0x2,
  kTonePorta = 0x3,
  kVibrato = 0x4,
  kVolumeSlide = 0xA,
  kPositionJump = 0xB,
  kSetVolume = 0xC,
  kExtended = 0xE,
  kSetSpeed = 0xF,
};

// Amiga period of a note, 0 = C-1 .. 35 = B-3 (finetune 0).
std::uint16_t NotePeriod(int note);

struct Cell {
  std::uint8_t sample = 0;  // 1..31, 0 = none
  std::uint16_t period = 0; // 0 = none
  std::uint8_t effect = 0;
  std::uint8_t param = 0;

  bool HasEffect() const { return effect != 0 || param != 0; }
  bool operator==(const Cell&) const = default;
};

struct Pattern {
  std::array<std::array<Cell, kChannels>, kRows> rows{};
  bool operator==(const Pattern&) const = default;
};

struct Sample {
  std::string name;            // up to 22 characters
  std::vector<std::int8_t> data;  // even length, first two values 0
  std::uint8_t volume = 64;    // 0..64
  std::size_t loop_start = 0;  // in bytes, even
  std::size_t loop_length = 0; // in bytes, even; 0 = one-shot
};

struct Module {
  std::string title;  // up to 20 characters
  std::vector<Sample> samples;  // sample numbers 1.. in order
  std::vector<Pattern> patterns;
  std::vector<std::uint8_t> orders;
};

// The file bytes. Throws std::invalid_argument naming the value that does not
// fit the format (a sample too long, a loop outside its sample, ...).
std::vector<std::uint8_t> WriteModule(const Module& module);

}  // namespace music
