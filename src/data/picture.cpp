#include "data/picture.h"

#include "data/buffers.h"
#include "data/files.h"

namespace brenthaly {

void PictureCodes::Start(std::uint32_t bytes) {
  p = kPictureHeaderBytes;
  x = 0;
  y = 0;
  end_ = bytes;
  held_run_ = 0;
}

void PictureCodes::NextPiece(std::uint32_t bytes) {
  p = 0;
  end_ = bytes;
}

bool PictureCodes::Next(PictureCode& code) {
  if (held_run_ != 0) {
    if (p >= end_) return false;
    code.count = held_run_;
    code.value = Buffers().WorkBuffer[++p];
    held_run_ = 0;
    return true;
  }
  if (p >= end_) return false;
  const std::uint8_t b = Buffers().WorkBuffer[++p];
  if (b < 192) {
    code.count = 1;
    code.value = b;
    return true;
  }
  if (b == 192) {
    code.count = 0;
    return true;
  }
  if (p >= end_) {
    held_run_ = static_cast<std::uint8_t>(b - 192);
    return false;
  }
  code.count = static_cast<std::uint8_t>(b - 192);
  code.value = Buffers().WorkBuffer[++p];
  return true;
}

void PictureCodes::Advance(std::uint8_t count) {
  x = static_cast<std::int16_t>(x + count);
  if (x >= kPictureWidth) {
    y = static_cast<std::int16_t>(y + 1);
    x = static_cast<std::int16_t>(x - kPictureWidth);
  }
}

void DecodePicture(std::uint32_t bytes, std::int16_t rows) {
  PictureCodes codes;
  codes.Start(bytes);
  DecodeCodes(codes, rows, PaintPlain);
}

void DecodePictureInPieces(std::string_view name, std::int16_t rows,
                           std::uint32_t last_piece_bytes, bool tall_rule) {
  DataFile file(name);
  PictureCodes codes;

  file.BlockRead(kPieceBytes);
  codes.Start(kPieceBytes);
  DecodePiece(codes, PaintPlain);

  file.BlockRead(kPieceBytes);
  codes.NextPiece(kPieceBytes);
  DecodeUntil(codes, PaintPlain, [tall_rule](const PictureCodes& c) { return tall_rule && c.p >= kPieceBytes; });
  if (tall_rule) codes.x = static_cast<std::int16_t>(codes.x - 1);

  file.BlockRead(last_piece_bytes);
  file.Close();
  codes.NextPiece(last_piece_bytes);
  DecodeCodes(codes, rows, PaintPlain);
}

void LoadPicture(std::string_view name, std::int16_t rows) {
  const std::uint32_t bytes = ReadWholeFile(name);
  DecodePicture(bytes, rows);
}

}  // namespace brenthaly
