// The buffers that several steps of the show share. They live for the whole
// run and start zeroed: one value per run, reset by assigning a fresh one,
// bound to the thread that runs it with the rest of the show's state. Tables
// the show counts from 1 are indexed from 1 here too.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace brenthaly {

inline constexpr std::size_t kWorkBufferBytes = 20000;

// 20,000 bytes, byte 1 first.
struct WorkBufferBytes {
  std::array<std::uint8_t, kWorkBufferBytes> bytes{};
  std::uint8_t& operator[](std::size_t i) {
    assert(i >= 1 && i <= kWorkBufferBytes);
    return bytes[i - 1];
  }
  std::uint8_t* Data() { return bytes.data(); }
  bool operator==(const WorkBufferBytes&) const = default;
};

// 40 glyphs of 11 × 11 bytes, glyph 1 to 40, byte k from 1 to 121.
struct GlyphTable {
  std::array<std::uint8_t, 40 * 121> bytes{};
  std::uint8_t& operator()(std::size_t glyph, std::size_t k) {
    assert(glyph >= 1 && glyph <= 40 && k >= 1 && k <= 121);
    return bytes[(glyph - 1) * 121 + (k - 1)];
  }
  // Row r (0 to 10), column j (0 to 10) of a glyph.
  std::uint8_t At(std::size_t glyph, std::size_t r, std::size_t j) { return (*this)(glyph, r * 11 + j + 1); }
  bool operator==(const GlyphTable&) const = default;
};

// 80 rows by 80 columns of bytes, row and column from 1.
struct ByteTable80 {
  std::array<std::uint8_t, 80 * 80> bytes{};
  std::uint8_t& operator()(std::size_t row, std::size_t column) {
    assert(row >= 1 && row <= 80 && column >= 1 && column <= 80);
    return bytes[(row - 1) * 80 + (column - 1)];
  }
  bool operator==(const ByteTable80&) const = default;
};
struct SharedBuffers {
  WorkBufferBytes WorkBuffer;
  GlyphTable FontGlyphs;
  ByteTable80 ScaleTable;
  ByteTable80 PointTableX;
  ByteTable80 PointTableY;
  ByteTable80 PointTableZ;

  // WorkBuffer as rows of 80 cells: cell (r, j), j from 1 to 80, is byte
  // 80r + j.
  std::uint8_t& WorkGrid(std::size_t r, std::size_t j) { return WorkBuffer[80 * r + j]; }
  // The 80 cells of row r, cell 1 first.
  std::uint8_t* WorkGridRow(std::size_t r) { return &WorkBuffer[80 * r + 1]; }
  bool operator==(const SharedBuffers&) const = default;
};

// The shared buffers of the run on this thread.
inline constinit thread_local SharedBuffers* bound_buffers = nullptr;
inline SharedBuffers& Buffers() { return *bound_buffers; }

// Fills ScaleTable: entry (a, b) is a·b/20 rounded to the nearest whole
// number, every exact half rounded up, stored as its low byte.
void FillScaleTable();

}  // namespace brenthaly
