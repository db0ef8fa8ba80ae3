#include "pcx.h"

#include <stdexcept>

namespace pictures {
namespace {

std::runtime_error Fail(const std::string& name, const std::string& what) {
  return std::runtime_error(name + ": " + what);
}

void Put16(std::vector<std::uint8_t>& out, std::size_t at, int v) {
  out[at] = static_cast<std::uint8_t>(v & 0xff);
  out[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xff);
}

std::vector<std::size_t> Offsets(const std::vector<Code>& codes, std::size_t start) {
  std::vector<std::size_t> at(codes.size() + 1);
  std::size_t pos = start;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    at[i] = pos;
    pos += codes[i].Size();
  }
  at[codes.size()] = pos;
  return at;
}

// Grows the file by one byte somewhere in codes [first, last) without
// changing what either a PCX reader or the show draws: a one-byte pixel
// becomes a run of one. Returns false when no such code is there.
bool WidenOne(std::vector<Code>& codes, std::size_t first, std::size_t last) {
  for (std::size_t i = last; i > first; --i) {
    Code& c = codes[i - 1];
    if (c.count == 1 && c.Size() == 1) {
      c.forced_run = true;
      return true;
    }
  }
  return false;
}

// Makes a piece end exactly on a code end at file offset `boundary`, working
// only on codes of the piece that starts at file offset `piece_start`.
// Returns the index of the first code of the next piece.
std::size_t AlignPieceEnd(const std::string& name, std::vector<Code>& codes, std::size_t piece_start,
                          std::size_t boundary, bool never_at_row_start) {
  for (int guard = 0; guard < 100000; ++guard) {
    const auto at = Offsets(codes, 128);
    if (at.back() <= boundary) {
      throw Fail(name, "image data (" + std::to_string(at.back()) +
                           " bytes) too short to reach the piece end at " + std::to_string(boundary));
    }
    std::size_t i = 0;
    while (at[i + 1] <= boundary) ++i;  // code i is the first not wholly before the boundary
    std::size_t first = 0;
    while (at[first] < piece_start) ++first;
    if (at[i] == boundary) {
      if (never_at_row_start) {
        long pixels = 0;
        for (std::size_t k = 0; k < i; ++k) pixels += codes[k].count;
        if (pixels % 320 != 0) return i;
      } else {
        return i;
      }
    }
    // Push the boundary's code one byte further.
    if (!WidenOne(codes, first, i)) codes.insert(codes.begin() + static_cast<long>(i), Code{});
  }
  throw Fail(name, "could not align a piece end");
}

}  // namespace

std::vector<Code> EncodeRows(const Picture& picture) {
  std::vector<Code> codes;
  for (int y = 0; y < picture.height; ++y) {
    int x = 0;
    while (x < picture.width) {
      const std::uint8_t v = picture.Get(x, y);
      int n = 1;
      while (x + n < picture.width && n < 63 && picture.Get(x + n, y) == v) ++n;
      if (n == 2 && v < 192) {
        codes.push_back({1, v});
        codes.push_back({1, v});
      } else {
        codes.push_back({n, v});
      }
      x += n;
    }
  }
  return codes;
}

std::vector<std::uint8_t> PcxHeader(int height) {
  std::vector<std::uint8_t> h(128, 0);
  h[0] = 0x0a;  // PCX
  h[1] = 5;     // version 3.0 with a 256-colour palette
  h[2] = 1;     // run-length coded
  h[3] = 8;     // bits per pixel
  Put16(h, 4, 0);
  Put16(h, 6, 0);
  Put16(h, 8, 319);
  Put16(h, 10, height - 1);
  Put16(h, 12, 72);
  Put16(h, 14, 72);
  h[65] = 1;  // planes
  Put16(h, 66, 320);
  Put16(h, 68, 1);  // colour palette
  Put16(h, 70, 320);
  Put16(h, 72, height);
  return h;
}

void AppendCodes(std::vector<std::uint8_t>& out, const std::vector<Code>& codes) {
  for (const Code& c : codes) {
    if (c.count == 0) {
      out.push_back(kPadCode);
    } else if (c.Size() == 1) {
      out.push_back(c.value);
    } else {
      out.push_back(static_cast<std::uint8_t>(192 + c.count));
      out.push_back(c.value);
    }
  }
}

void AppendPcxPalette(std::vector<std::uint8_t>& out, const Palette& palette) {
  out.push_back(0x0c);
  for (std::uint8_t v : palette.bytes) out.push_back(static_cast<std::uint8_t>((v * 255 + 31) / 63));
}

std::vector<std::uint8_t> WholePictureFile(const std::string& name, const Picture& picture,
                                           const Palette& palette) {
  std::vector<std::uint8_t> out = PcxHeader(picture.height);
  AppendCodes(out, EncodeRows(picture));
  if (out.size() > kWorkBufferBytes) {
    throw Fail(name, "picture is " + std::to_string(out.size()) + " bytes, the limit is " +
                         std::to_string(kWorkBufferBytes) + " (the work buffer)");
  }
  if (out.size() + 769 <= kWorkBufferBytes) AppendPcxPalette(out, palette);
  return out;
}

std::vector<std::uint8_t> ThreePiecePictureFile(const std::string& name, const Picture& picture,
                                                const Palette& palette) {
  constexpr std::size_t kEnd1 = 20000, kEnd2 = 40000, kRead = 50599;
  std::vector<Code> codes = EncodeRows(picture);
  AlignPieceEnd(name, codes, 128, kEnd1, false);
  AlignPieceEnd(name, codes, kEnd1, kEnd2, false);
  std::vector<std::uint8_t> out = PcxHeader(picture.height);
  AppendCodes(out, codes);
  if (out.size() > kRead) {
    throw Fail(name, "picture is " + std::to_string(out.size()) + " bytes, the limit is " +
                         std::to_string(kRead) + " (three pieces of 20,000, 20,000 and 10,599)");
  }
  out.resize(kRead, 0);
  AppendPcxPalette(out, palette);
  return out;
}

std::vector<std::uint8_t> TallPictureFile(const std::string& name, const Picture& picture,
                                          const Palette& palette) {
  constexpr std::size_t kEnd1 = 20000, kEnd2 = 40000, kRead = 44113;
  std::vector<Code> codes = EncodeRows(picture);
  AlignPieceEnd(name, codes, 128, kEnd1, false);
  const std::size_t third = AlignPieceEnd(name, codes, kEnd1, kEnd2, true);
  // The reader steps back one column before the third piece: draw the last
  // pixel of the second piece once more.
  std::size_t last_pixel = third - 1;
  while (codes[last_pixel].count == 0) --last_pixel;
  const std::uint8_t last = codes[last_pixel].value;
  codes.insert(codes.begin() + static_cast<long>(third), Code{1, last});
  std::vector<std::uint8_t> out = PcxHeader(picture.height);
  AppendCodes(out, codes);
  if (out.size() > kRead) {
    throw Fail(name, "picture is " + std::to_string(out.size()) + " bytes, the limit is " +
                         std::to_string(kRead) + " (three pieces of 20,000, 20,000 and 4,113)");
  }
  out.resize(kRead, 0);
  AppendPcxPalette(out, palette);
  return out;
}

}  // namespace pictures
