#include "vga/draw.h"

#include <algorithm>
#include <array>

#include "machine/pc.h"
#include "vga/modes.h"
#include "vga/registers.h"

namespace brenthaly {

namespace {

std::uint16_t PixelAddress(std::uint16_t x, std::uint16_t y) {
  return static_cast<std::uint16_t>(Graphics().DrawOffset + y * Graphics().RowBytes + (x >> 2));
}

std::int16_t Signed(std::uint16_t v) { return static_cast<std::int16_t>(v); }

// Writes one display start with the waits of a page flip: the start changes
// during the display period and the call returns once the retrace has begun
// and taken it over.
void WriteDisplayStart(std::uint16_t start) {
  pc::WaitInputStatus(vga::status::kVerticalRetrace, 0);
  pc::OutW(vga::port::kCrtcIndex, vga::IndexValue(vga::crtc::kStartAddressLow, static_cast<std::uint8_t>(start & 0xFF)));
  pc::OutW(vga::port::kCrtcIndex, vga::IndexValue(vga::crtc::kStartAddressHigh, static_cast<std::uint8_t>(start >> 8)));
  pc::WaitInputStatus(vga::status::kVerticalRetrace, vga::status::kVerticalRetrace);
}

void HorizontalRun(std::int16_t xa, std::int16_t xb, std::uint16_t y, std::uint8_t colour) {
  const auto ua = static_cast<std::uint16_t>(xa);
  const auto ub = static_cast<std::uint16_t>(xb);
  const int first_column = ua >> 2;
  const int last_column = ub >> 2;
  const auto row = static_cast<std::uint16_t>(Graphics().DrawOffset + y * Graphics().RowBytes);
  auto address = [row](int column) { return static_cast<std::uint16_t>(row + column); };
  if (first_column == last_column) {
    SetMapMask(LeftMask[ua & 3] & RightMask[ub & 3]);
    pc::Poke(address(first_column), colour);
    return;
  }
  SetMapMask(LeftMask[ua & 3]);
  pc::Poke(address(first_column), colour);
  if (first_column + 1 < last_column) {
    SetMapMask(0x0F);
    // for column = first_column + 1 to last_column - 1: Poke(address(column), colour)
    pc::FillVideo(address(first_column + 1), static_cast<std::uint32_t>(last_column - first_column - 1), colour);
  }
  SetMapMask(RightMask[ub & 3]);
  pc::Poke(address(last_column), colour);
}

}  // namespace

void SetMapMask(std::uint8_t planes) {
  pc::OutW(vga::port::kSeqIndex, vga::IndexValue(vga::seq::kMapMask, planes));
}

void SetReadMap(std::uint8_t plane) {
  pc::OutW(vga::port::kGfxIndex, vga::IndexValue(vga::gfx::kReadMapSelect, plane));
}

void ClearDrawPage(std::uint16_t colour) {
  pc::Operation operation("ClearDrawPage");
  SetMapMask(0x0F);
  const auto value = static_cast<std::uint8_t>(colour);
  // The byte loop `for i < PageSize: Poke(DrawOffset + i, value)`, as one run.
  pc::FillVideo(Graphics().DrawOffset, Graphics().PageSize, value);
}

void PutPixel(std::uint16_t x, std::uint16_t y, std::uint16_t colour) {
  SetMapMask(static_cast<std::uint8_t>(1u << (x & 3)));
  pc::Poke(PixelAddress(x, y), static_cast<std::uint8_t>(colour));
}

std::uint8_t GetPixel(std::uint16_t x, std::uint16_t y) {
  SetReadMap(static_cast<std::uint8_t>(x & 3));
  return pc::Peek(PixelAddress(x, y));
}

void GetPixels(const std::uint16_t* xs, const std::uint16_t* ys, std::uint32_t count, std::uint8_t* out) {
  // for i < count: out[i] = GetPixel(xs[i], ys[i]), as runs
  constexpr std::uint32_t kChunk = 256;
  std::array<std::uint16_t, kChunk> offsets;
  std::array<std::uint8_t, kChunk> planes;
  for (std::uint32_t first = 0; first < count; first += kChunk) {
    const std::uint32_t n = std::min(count - first, kChunk);
    for (std::uint32_t i = 0; i < n; ++i) {
      offsets[i] = PixelAddress(xs[first + i], ys[first + i]);
      planes[i] = static_cast<std::uint8_t>(xs[first + i] & 3);
    }
    pc::PeekPixels(offsets.data(), planes.data(), n, out + first);
  }
}

void DrawLine(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2,
              std::uint16_t colour) {
  const auto value = static_cast<std::uint8_t>(colour);
  if (x1 == x2) {
    const std::uint16_t top = Signed(y1) <= Signed(y2) ? y1 : y2;
    const int count = std::abs(Signed(y2) - Signed(y1)) + 1;
    SetMapMask(static_cast<std::uint8_t>(1u << (x1 & 3)));
    // for i < count: Poke(PixelAddress(x1, top) + i * RowBytes, value), as one run
    pc::FillVideoStrided(PixelAddress(x1, top), Graphics().RowBytes, static_cast<std::uint32_t>(count), value);
    return;
  }
  if (y1 == y2) {
    HorizontalRun(std::min(Signed(x1), Signed(x2)), std::max(Signed(x1), Signed(x2)), y1, value);
    return;
  }
  // The fixed-point walk, from the end with the smaller y.
  if (y2 < y1) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const int dx = std::abs(Signed(x2) - Signed(x1));
  const int dy = std::abs(Signed(y2) - Signed(y1));
  const int x_step = Signed(x2) >= Signed(x1) ? 1 : -1;
  const bool x_major = dx >= dy;
  const int steps = x_major ? dx : dy;
  const auto step = static_cast<std::uint16_t>(x_major ? (dy * 65535) / dx : (dx * 65536) / dy);
  std::uint16_t accumulator = 32768;
  std::uint16_t address = PixelAddress(x1, y1);
  int plane = x1 & 3;

  auto step_x = [&] {
    if (x_step > 0) {
      if (++plane == 4) {
        plane = 0;
        ++address;
      }
    } else if (plane-- == 0) {
      plane = 3;
      --address;
    }
  };
  // Each pixel is SetMapMask(1 << plane) and Poke(address, value): they go
  // to the bus as runs.
  constexpr std::size_t kChunk = 256;
  std::array<std::uint16_t, kChunk> offsets;
  std::array<std::uint8_t, kChunk> masks;
  std::size_t pending = 0;
  auto flush = [&] {
    pc::PokePixels(offsets.data(), masks.data(), static_cast<std::uint32_t>(pending), value);
    pending = 0;
  };
  auto plot = [&] {
    offsets[pending] = address;
    masks[pending] = static_cast<std::uint8_t>(1u << plane);
    if (++pending == kChunk) flush();
  };

  plot();
  for (int k = 0; k < steps; ++k) {
    const std::uint32_t sum = static_cast<std::uint32_t>(accumulator) + step;
    const bool carry = sum > 0xFFFF;
    accumulator = static_cast<std::uint16_t>(sum);
    if (x_major) {
      step_x();
      if (carry) address = static_cast<std::uint16_t>(address + Graphics().RowBytes);
    } else {
      address = static_cast<std::uint16_t>(address + Graphics().RowBytes);
      if (carry) step_x();
    }
    plot();
  }
  flush();
}

void FillBlock(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2,
               std::uint16_t colour) {
  pc::Operation operation("FillBlock");
  const auto value = static_cast<std::uint8_t>(colour);
  const auto xa = static_cast<std::uint16_t>(std::min(Signed(x1), Signed(x2)));
  const auto xb = static_cast<std::uint16_t>(std::max(Signed(x1), Signed(x2)));
  const auto ya = static_cast<std::uint16_t>(std::min(Signed(y1), Signed(y2)));
  const auto yb = static_cast<std::uint16_t>(std::max(Signed(y1), Signed(y2)));
  const int rows = Signed(yb) - Signed(ya) + 1;
  const std::uint16_t first = PixelAddress(xa, ya);
  const std::uint16_t last = PixelAddress(xb, ya);
  // A column of one byte address: for r < rows: Poke(top + r * RowBytes, value), as one run.
  auto column = [&](std::uint16_t top) {
    if (rows > 0) pc::FillVideoStrided(top, Graphics().RowBytes, static_cast<std::uint32_t>(rows), value);
  };
  if (first == last) {
    SetMapMask(LeftMask[xa & 3] & RightMask[xb & 3]);
    column(first);
    return;
  }
  std::uint16_t middle_first = first;
  std::uint16_t middle_last = last;
  if ((xa & 3) != 0) {
    SetMapMask(LeftMask[xa & 3]);
    column(first);
    ++middle_first;
  }
  if ((xb & 3) != 3) {
    SetMapMask(RightMask[xb & 3]);
    column(last);
    --middle_last;
  }
  SetMapMask(0x0F);
  for (int r = 0; r < rows; ++r) {
    const auto row = static_cast<std::uint16_t>(r * Graphics().RowBytes);
    // for a = middle_first while (int16)(middle_last - a) >= 0: Poke(a + row, value)
    const int columns = static_cast<std::int16_t>(middle_last - middle_first) + 1;
    if (columns > 0) pc::FillVideo(static_cast<std::uint16_t>(middle_first + row), static_cast<std::uint32_t>(columns), value);
  }
}

void SetDrawPage(std::uint16_t page) {
  if (page >= Graphics().PageCount) return;
  Graphics().DrawPage = static_cast<std::uint8_t>(page);
  Graphics().DrawOffset = Graphics().PageOffset[page];
}

std::uint8_t GetDrawPage() { return Graphics().DrawPage; }

void ShowPage(std::uint16_t page) {
  pc::Operation operation("ShowPage");
  if (page >= Graphics().PageCount) return;
  Graphics().ShownPage = static_cast<std::uint8_t>(page);
  WriteDisplayStart(static_cast<std::uint16_t>(Graphics().PageOffset[page] + Graphics().WindowOffset));
}

std::uint8_t GetShownPage() { return Graphics().ShownPage; }

void SetViewWindow(std::uint16_t page, std::uint16_t x, std::uint16_t y) {
  pc::Operation operation("SetViewWindow");
  if (page >= Graphics().PageCount || y > Graphics().MaxWindowY || x > Graphics().MaxWindowX) return;
  Graphics().WindowOffset = static_cast<std::uint16_t>(y * Graphics().RowBytes + x / 4);
  Graphics().ShownPage = static_cast<std::uint8_t>(page);
  WriteDisplayStart(static_cast<std::uint16_t>(Graphics().PageOffset[page] + Graphics().WindowOffset));
  pc::Out(vga::port::kAttrIndexData, vga::attr::kPaletteAddressSource | vga::attr::kPelPanning);
  pc::Out(vga::port::kAttrIndexData, static_cast<std::uint8_t>(2 * (x % 4)));
}

std::uint16_t GetViewX() { return Graphics().ViewX; }
std::uint16_t GetViewY() { return Graphics().ViewY; }

void WaitRetrace() {
  pc::WaitInputStatus(vga::status::kVerticalRetrace, 0);
  pc::WaitInputStatus(vga::status::kVerticalRetrace, vga::status::kVerticalRetrace);
}

namespace {
void PutImageImpl(const std::uint8_t* source, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                  std::uint16_t height, bool transparent) {
  int plane = x & 3;
  std::uint16_t start = PixelAddress(x, y);
  for (int pass = 0; pass < 4; ++pass) {
    SetMapMask(static_cast<std::uint8_t>(1u << plane));
    const int bytes = width / 4 + (pass < width % 4 ? 1 : 0);
    for (int row = 0; row < height; ++row) {
      std::uint16_t address = static_cast<std::uint16_t>(start + row * Graphics().RowBytes);
      const std::uint8_t* line = source + static_cast<std::ptrdiff_t>(row) * width;
      if (!transparent) {
        // for b < bytes: Poke(address + b, line[pass + 4 * b]), as runs
        std::array<std::uint8_t, 256> run;
        for (int b = 0; b < bytes; b += static_cast<int>(run.size())) {
          const int n = std::min(bytes - b, static_cast<int>(run.size()));
          for (int k = 0; k < n; ++k) run[static_cast<std::size_t>(k)] = line[pass + 4 * (b + k)];
          pc::PokeRun(static_cast<std::uint16_t>(address + b), run.data(), static_cast<std::uint32_t>(n));
        }
        continue;
      }
      // for b < bytes: if line[pass + 4 * b] != 0: Poke(address + b, it), each
      // stretch of bytes that are not 0 as one run
      std::array<std::uint8_t, 256> run;
      int b = 0;
      while (b < bytes) {
        while (b < bytes && line[pass + 4 * b] == 0) ++b;
        int n = 0;
        const int from = b;
        while (b < bytes && n < static_cast<int>(run.size()) && line[pass + 4 * b] != 0) {
          run[static_cast<std::size_t>(n++)] = line[pass + 4 * b];
          ++b;
        }
        if (n > 0) pc::PokeRun(static_cast<std::uint16_t>(address + from), run.data(), static_cast<std::uint32_t>(n));
      }
    }
    if (++plane == 4) {
      plane = 0;
      ++start;
    }
  }
}
}  // namespace

void PutImage(const std::uint8_t* source, std::uint16_t x, std::uint16_t y, std::uint16_t width,
              std::uint16_t height) {
  pc::Operation operation("PutImage");
  PutImageImpl(source, x, y, width, height, false);
}

void PutImageTransparent(const std::uint8_t* source, std::uint16_t x, std::uint16_t y,
                         std::uint16_t width, std::uint16_t height) {
  pc::Operation operation("PutImageTransparent");
  PutImageImpl(source, x, y, width, height, true);
}

bool CopyBlock(std::uint16_t source_page, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2,
               std::uint16_t y2, std::uint16_t destination_page, std::uint16_t tx,
               std::uint16_t ty) {
  pc::Operation operation("CopyBlock");
  if (source_page >= Graphics().PageCount || destination_page >= Graphics().PageCount || (x1 & 3) != (tx & 3)) {
    return false;
  }
  pc::OutW(vga::port::kGfxIndex, vga::IndexValue(vga::gfx::kBitMask, 0x00));
  const int columns = (x2 >> 2) - (x1 >> 2) + 1;
  const int rows = Signed(y2) - Signed(y1) + 1;
  const auto source =
      static_cast<std::uint16_t>(Graphics().PageOffset[source_page] + y1 * Graphics().RowBytes + (x1 >> 2));
  const auto target =
      static_cast<std::uint16_t>(Graphics().PageOffset[destination_page] + ty * Graphics().RowBytes + (tx >> 2));
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      std::uint8_t mask = 0x0F;
      if (col == 0) mask &= LeftMask[x1 & 3];
      if (col == columns - 1) mask &= RightMask[x2 & 3];
      SetMapMask(mask);
      const auto offset = static_cast<std::uint16_t>(row * Graphics().RowBytes + col);
      pc::Peek(static_cast<std::uint16_t>(source + offset));
      pc::Poke(static_cast<std::uint16_t>(target + offset), 0);
    }
  }
  pc::OutW(vga::port::kGfxIndex, vga::IndexValue(vga::gfx::kBitMask, 0xFF));
  return true;
}

}  // namespace brenthaly
