// The sine plasma's wave tables.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace brenthaly {

inline constexpr std::size_t kWaveSteps = 10;     // amplitude steps, rows 1 to 10
inline constexpr std::size_t kWaveColumns = 111;  // columns 1 to 111

// Signed entries, row s from 1 to 10 and column h from 1 to 111.
struct WaveTable {
  std::array<std::int16_t, kWaveSteps * kWaveColumns> entries{};
  std::int16_t& operator()(std::size_t s, std::size_t h) {
    assert(s >= 1 && s <= kWaveSteps && h >= 1 && h <= kWaveColumns);
    return entries[(s - 1) * kWaveColumns + (h - 1)];
  }
  bool operator==(const WaveTable&) const = default;
};

// Signed entries, column h from 1 to 111.
struct WaveRow {
  std::array<std::int16_t, kWaveColumns> entries{};
  std::int16_t& operator[](std::size_t h) {
    assert(h >= 1 && h <= kWaveColumns);
    return entries[h - 1];
  }
  bool operator==(const WaveRow&) const = default;
};

void BuildWaveTables();

}  // namespace brenthaly
