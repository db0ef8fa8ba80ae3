// Run-length picture files: a 128-byte PCX header, then codes. A byte below
// 192 is one pixel; 193..255 is a run of 1..63 pixels of the next byte's
// colour; 192 is a no-op used to pad.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "art.h"

namespace pictures {

inline constexpr std::size_t kWorkBufferBytes = 20000;
inline constexpr std::uint8_t kPadCode = 192;

struct Code {
  int count = 0;  // 0 for the pad code
  std::uint8_t value = 0;
  bool forced_run = false;  // written as a run even where one byte would do

  std::size_t Size() const {
    if (count == 0) return 1;
    return (count == 1 && value < 192 && !forced_run) ? 1 : 2;
  }
};

// Every row coded on its own (runs never cross a row end), so that PCX
// readers show the file too.
std::vector<Code> EncodeRows(const Picture& picture);

// A whole file read in one go: must fit the work buffer.
std::vector<std::uint8_t> WholePictureFile(const std::string& name, const Picture& picture,
                                           const Palette& palette);

// The swirled picture, read in pieces of 20,000, 20,000 and 10,599 bytes:
// each of the first two pieces ends on a code end, row 240 ends in the third.
std::vector<std::uint8_t> ThreePiecePictureFile(const std::string& name, const Picture& picture,
                                                const Palette& palette);

// The 480-row picture, pieces of 20,000, 20,000 and 4,113 bytes; the reader
// moves the column back by one before the third piece, so the third piece
// starts by drawing the last pixel of the second one again.
std::vector<std::uint8_t> TallPictureFile(const std::string& name, const Picture& picture,
                                          const Palette& palette);

std::vector<std::uint8_t> PcxHeader(int height);
void AppendCodes(std::vector<std::uint8_t>& out, const std::vector<Code>& codes);
void AppendPcxPalette(std::vector<std::uint8_t>& out, const Palette& palette);

}  // namespace pictures
