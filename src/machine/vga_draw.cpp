// Scan-out: turns video memory and the DAC into one frame, at the size the
// CRT controller's display registers give, from the start address taken
// over at the vertical retrace that began the frame.
#include <array>
#include <bit>
#include <cstring>

#include "machine/rom_font.h"
#include "machine/vga.h"

namespace brenthaly::machine {

namespace {

// For each row of a glyph, 0xFF in the bytes of the dots that are set, the
// leftmost dot (bit 7) first.
constexpr std::array<std::array<std::uint8_t, 8>, 256> MakeDotMasks() {
  std::array<std::array<std::uint8_t, 8>, 256> masks{};
  for (int bits = 0; bits < 256; ++bits) {
    for (int dot = 0; dot < 8; ++dot) {
      masks[static_cast<std::size_t>(bits)][static_cast<std::size_t>(dot)] = (bits & (0x80 >> dot)) ? 0xFF : 0x00;
    }
  }
  return masks;
}

constexpr auto kDotMasks = MakeDotMasks();
constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;

}  // namespace

void Vga::HandOver(Frame& frame, std::uint64_t frame_counter) {
  frame.number = frame_counter;
  frame.rate = timing_.FrameRate();
  frame.start = state_.shown_start;
  frame.text_mode = TextMode();
  SetFrameSize(frame);
  const bool cursor = CursorShown();
  frame.changed = state_.display_changed || !state_.handed_over || state_.handed_start != state_.shown_start ||
                  state_.handed_panning != state_.shown_panning || state_.handed_cursor != cursor;
  state_.display_changed = false;
  fast_write_ = false;
  state_.handed_over = true;
  state_.handed_start = state_.shown_start;
  state_.handed_panning = state_.shown_panning;
  state_.handed_cursor = cursor;
}

void Vga::SetFrameSize(Frame& frame) const {
  if (TextMode()) {
    frame.width = timing_.display_dots;
    frame.height = timing_.display_lines;
    return;
  }
  // Graphics is scanned as 256 colours, two dots a pixel (attribute mode
  // control bit 6): the one graphics mode the BIOS offers, and all the show
  // programs.
  const std::uint8_t max_scan = state_.registers.crtc[crtc::kMaxScanLine];
  const int lines_per_row = ((max_scan & 0x1F) + 1) * ((max_scan & 0x80) ? 2 : 1);
  frame.width = timing_.display_dots / 2;
  frame.height = timing_.display_lines / lines_per_row;
}

// Whether the text cursor is drawn in this blink phase (its cell and lines
// are registers of their own).
bool Vga::CursorShown() const {
  return TextMode() && (state_.registers.crtc[crtc::kCursorStart] & 0x20) == 0 && (state_.cursor_blink_frames & 16) == 0;
}

void Vga::DescribeFrame(Frame& frame, std::uint64_t frame_counter) {
  HandOver(frame, frame_counter);
  frame.pixels.clear();
}

void Vga::ScanOut(Frame& frame, std::uint64_t frame_counter) {
  HandOver(frame, frame_counter);
  for (std::size_t i = 0; i < 768; ++i) frame.palette[i] = Frame::Expand6(state_.dac[i]);
  if (frame.text_mode) {
    ScanOutText(frame);
  } else {
    ScanOutGraphics(frame);
  }
}

void Vga::ScanOutGraphics(Frame& frame) const {
  const int width = frame.width;
  const int height = frame.height;
  std::uint32_t scale = 2;
  if (state_.registers.crtc[crtc::kUnderlineLocation] & 0x40) {
    scale = 4;
  } else if (state_.registers.crtc[crtc::kModeControl] & 0x40) {
    scale = 1;
  }
  const std::uint32_t pitch = state_.registers.crtc[crtc::kOffset] * 2u * scale;
  const int pan = (state_.shown_panning & 7) / 2;  // in dots: two a pixel

  frame.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::uint8_t* out = frame.pixels.data();
  std::uint32_t row_start = state_.shown_start * scale;
  const int groups = width / 4;
  // A plane word holds the four pixels of one byte address, plane 0 (the
  // leftmost) in its lowest byte: in memory order on a little-endian host.
  static_assert(std::endian::native == std::endian::little);
  for (int y = 0; y < height; ++y) {
    int x = 0;
    if (pan == 0 && (width & 3) == 0 && row_start + static_cast<std::uint32_t>(groups) * scale <= kPlaneBytes) {
      // The common case: a whole row inside the planes, four pixels a byte
      // address, one from each plane.
      const PlaneWord* source = &state_.planes[row_start];
      if (scale == 1) {
        std::memcpy(out, source, static_cast<std::size_t>(groups) * sizeof(PlaneWord));
        out += 4 * groups;
      } else {
        for (int g = 0; g < groups; ++g) {
          std::memcpy(out, &source[static_cast<std::size_t>(g) * scale], sizeof(PlaneWord));
          out += 4;
        }
      }
    } else if (pan == 0 && (width & 3) == 0) {
      for (; x < width; x += 4) {
        const std::uint32_t a = (row_start + static_cast<std::uint32_t>(x / 4) * scale) & 0xFFFF;
        std::memcpy(out, &state_.planes[a], sizeof(PlaneWord));
        out += 4;
      }
    } else {
      for (; x < width; ++x) {
        const int px = x + pan;
        const std::uint32_t a = (row_start + static_cast<std::uint32_t>(px / 4) * scale) & 0xFFFF;
        *out++ = PlaneByte(px & 3, a);
      }
    }
    row_start = (row_start + pitch) & 0xFFFF;
  }
}

void Vga::ScanOutText(Frame& frame) const {
  const int char_width = timing_.dots_per_char;
  const int char_height = (state_.registers.crtc[crtc::kMaxScanLine] & 0x1F) + 1;
  const int width = frame.width;
  const int height = frame.height;
  const int columns = width / char_width;
  const int rows = (height + char_height - 1) / char_height;
  const std::uint32_t pitch = state_.registers.crtc[crtc::kOffset] * 2u;
  const bool line_graphics = (state_.registers.attr[attr::kModeControl] & 0x04) != 0;
  const bool blink_enabled = (state_.registers.attr[attr::kModeControl] & 0x08) != 0;
  const std::uint8_t colour_high = static_cast<std::uint8_t>((state_.registers.attr[attr::kColorSelect] & 0x0C) << 4);
  const auto& font = RomFont8x16();

  const std::uint32_t cursor = static_cast<std::uint32_t>(
      (state_.registers.crtc[crtc::kCursorLocationHigh] << 8) | state_.registers.crtc[crtc::kCursorLocationLow]);
  const bool cursor_on = CursorShown();
  const int cursor_first = state_.registers.crtc[crtc::kCursorStart] & 0x1F;
  const int cursor_last = state_.registers.crtc[crtc::kCursorEnd] & 0x1F;

  frame.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      const std::uint32_t cell = (state_.shown_start + static_cast<std::uint32_t>(row) * pitch +
                                  static_cast<std::uint32_t>(col)) & 0xFFFF;
      const std::uint8_t code = PlaneByte(0, cell);
      const std::uint8_t attribute = PlaneByte(1, cell);
      const std::uint8_t fg =
          colour_high | (state_.registers.attr[attribute & 0x0F] & 0x3F);
      const std::uint8_t bg =
          colour_high | (state_.registers.attr[(attribute >> 4) & (blink_enabled ? 0x07 : 0x0F)] & 0x3F);
      const bool is_cursor = cursor_on && cell == cursor;
      for (int line = 0; line < char_height; ++line) {
        const int y = row * char_height + line;
        if (y >= height) break;
        std::uint8_t bits = line < 16 ? font[code][static_cast<std::size_t>(line)] : 0;
        if (is_cursor && line >= cursor_first && line <= cursor_last) bits = 0xFF;
        std::uint8_t* out = &frame.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                          static_cast<std::size_t>(col * char_width)];
        // Eight dots at once: foreground where the glyph's bit is set.
        std::uint64_t mask = 0;
        std::memcpy(&mask, kDotMasks[bits].data(), 8);
        const std::uint64_t dots = (mask & (fg * kEveryByte)) | (~mask & (bg * kEveryByte));
        std::memcpy(out, &dots, 8);
        if (char_width == 9) {
          const bool extend = line_graphics && code >= 0xC0 && code <= 0xDF;
          out[8] = (extend && (bits & 1)) ? fg : (is_cursor && bits == 0xFF ? fg : bg);
        }
      }
    }
  }
}

}  // namespace brenthaly::machine
