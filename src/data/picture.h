// The run-length picture decoder. A picture file is a 128-byte header that is
// skipped, then codes that fill 320-pixel rows from the top: a byte below 192
// is one pixel of that colour, a byte b above 192 is b - 192 pixels of the
// colour in the next byte, and 192 itself draws nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "vga/draw.h"

namespace brenthaly {

inline constexpr std::int16_t kPictureWidth = 320;
inline constexpr std::uint16_t kPictureHeaderBytes = 128;
inline constexpr std::uint32_t kPieceBytes = 20000;

// One code: `count` pixels of `value`; count 0 for the padding code 192.
struct PictureCode {
  std::uint8_t count = 0;
  std::uint8_t value = 0;
};

// Reads the codes of a picture out of WorkBuffer. The read position p is the
// number of the last WorkBuffer byte consumed; the column x and row y carry
// over from piece to piece. Nothing is ever read past the bytes that were
// read into the buffer: a run code whose value byte lies beyond them is held
// and completed by the first byte of the next piece.
class PictureCodes {
 public:
  // A picture whose first `bytes` bytes are in WorkBuffer: reading starts
  // after the header at column 0 of row 0.
  void Start(std::uint32_t bytes);
  // The next piece of the same file, `bytes` bytes from WorkBuffer byte 1.
  void NextPiece(std::uint32_t bytes);
  // The next whole code; false at the end of the data in the buffer.
  bool Next(PictureCode& code);
  // Moves the column on by a code's pixels, into the next row past 319.
  void Advance(std::uint8_t count);

  std::uint16_t p = kPictureHeaderBytes;
  std::int16_t x = 0;
  std::int16_t y = 0;

 private:
  std::uint32_t end_ = 0;
  std::uint8_t held_run_ = 0;  // count of a run whose value byte is still to come
};

// Decodes codes until stop(codes) holds before a code or the data ends,
// handing each code that draws to paint(x, y, code).
template <class Paint, class Stop>
void DecodeUntil(PictureCodes& codes, Paint&& paint, Stop&& stop) {
  PictureCode code;
  while (!stop(codes) && codes.Next(code)) {
    if (code.count != 0) paint(codes.x, codes.y, code);
    codes.Advance(code.count);
  }
}

// Decodes codes until row `rows` is complete or the data ends.
template <class Paint>
void DecodeCodes(PictureCodes& codes, std::int16_t rows, Paint&& paint) {
  DecodeUntil(codes, paint, [rows](const PictureCodes& c) { return c.y == rows; });
}

// Decodes every code of the data in the buffer.
template <class Paint>
void DecodePiece(PictureCodes& codes, Paint&& paint) {
  DecodeUntil(codes, paint, [](const PictureCodes&) { return false; });
}

// The plain rule: every pixel of a code is drawn with PutPixel.
inline void PaintPlain(std::int16_t x, std::int16_t y, const PictureCode& code) {
  for (int i = 0; i < code.count; ++i) {
    PutPixel(static_cast<std::uint16_t>(x + i), static_cast<std::uint16_t>(y), code.value);
  }
}

// Decodes a picture read whole (its `bytes` bytes in WorkBuffer) onto the
// drawing page by the plain rule.
void DecodePicture(std::uint32_t bytes, std::int16_t rows);

// Reads and decodes a picture too large for WorkBuffer in three pieces of
// 20,000, 20,000 and `last_piece_bytes` bytes. The first two pieces are each
// decoded to their last byte. With `tall_rule`, the second piece stops as
// soon as the read position reaches or passes 20,000 and the column then
// moves back by one before the last piece.
void DecodePictureInPieces(std::string_view name, std::int16_t rows,
                           std::uint32_t last_piece_bytes, bool tall_rule);

// Reads a picture file whole and decodes it onto the drawing page.
void LoadPicture(std::string_view name, std::int16_t rows = 240);

}  // namespace brenthaly
