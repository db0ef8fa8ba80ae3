#include "machine/scanout.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "machine/rom_font.h"
#include "machine/vga.h"
#include "machine/vga_state.h"

namespace brenthaly::machine {

namespace {

std::uint32_t DacColour(const std::array<std::uint8_t, 768>& dac, std::uint8_t index) {
  const std::uint8_t* c = &dac[index * 3u];
  return std::uint32_t{index} << 24 | std::uint32_t{Frame::Expand6(c[2])} << 16 |
         std::uint32_t{Frame::Expand6(c[1])} << 8 | Frame::Expand6(c[0]);
}

// Bytes of the memory address counter between a graphics dot's address and
// the plane offset it is read from (byte, word and double-word modes).
std::uint32_t GraphicsScale(const std::array<std::uint8_t, crtc::kCount>& crtc) {
  if (crtc[crtc::kUnderlineLocation] & 0x40) return 4;
  if (crtc[crtc::kModeControl] & 0x40) return 1;
  return 2;
}

int LinesPerRow(const std::array<std::uint8_t, crtc::kCount>& crtc, bool text) {
  const std::uint8_t max_scan = crtc[crtc::kMaxScanLine];
  const int lines = (max_scan & 0x1F) + 1;
  // Text rows are glyph rows: double scanning is the graphics modes' own.
  return text ? lines : lines * ((max_scan & 0x80) ? 2 : 1);
}

constexpr std::uint32_t kWholeMemory = kPlaneBytes;

}  // namespace

BeamScanout::BeamScanout(ScanoutOptions options) : options_(options) {}

ScanLineState BeamScanout::StateOf(const Vga& vga) {
  ScanLineState s;
  s.misc_output = vga.Registers().misc_output;
  s.seq = vga.Registers().seq;
  s.crtc = vga.Registers().crtc;
  s.attr = vga.Registers().attr;
  s.dac = vga.State().dac;
  return s;
}

ScanLineState BeamScanout::LineState(int line) const {
  if (last_lines_.empty()) return last_state_;
  return last_lines_[static_cast<std::size_t>(std::clamp(line, 0, static_cast<int>(last_lines_.size()) - 1))];
}

std::int64_t BeamScanout::DotOf(const Vga& vga, Picos now) const {
  const RasterTiming& t = vga.Timing();
  const ScanPosition p = vga.PositionAt(now);
  // The lines from the retrace on belong to the frame before this one's
  // first shown line; those between the last shown line and the retrace,
  // after its last shown dot.
  if (p.line >= t.retrace_start_line) return -1;
  if (p.line >= t.display_lines) return static_cast<std::int64_t>(t.display_dots) * t.display_lines;
  return static_cast<std::int64_t>(p.line) * t.display_dots + std::min(p.dot, t.display_dots);
}

void BeamScanout::BeforePortWrite(const Vga& vga, Picos now, std::uint16_t port, std::uint8_t value) {
  bool changes = false;
  switch (port) {
    case port::kDacData:
      changes = (value & 0x3F) != vga.State().dac[static_cast<std::size_t>(vga.Registers().dac_write_index * 3 + vga.Registers().dac_write_component)];
      if (changes) {
        BeforeChange(vga, now, false);
        // The entry's colour is taken anew before the next dots are drawn.
        if (!colours_stale_) stale_entries_.push_back(static_cast<std::uint8_t>(vga.Registers().dac_write_index));
      }
      return;
    case port::kCrtcData: {
      const int index = vga.Registers().crtc_index;
      // The start address is seen through the copy taken at the retrace.
      changes = index < crtc::kCount && index != crtc::kStartAddressHigh && index != crtc::kStartAddressLow &&
                vga.Registers().crtc[static_cast<std::size_t>(index)] != value;
      break;
    }
    case port::kAttrIndexData: {
      const int index = vga.Registers().attr_index & 0x1F;
      changes = vga.Registers().attr_expect_data && index < attr::kCount && vga.Registers().attr[static_cast<std::size_t>(index)] != value;
      break;
    }
    case port::kSeqData:
      changes = vga.Registers().seq_index == seq::kClockingMode && vga.Registers().seq[seq::kClockingMode] != value;
      break;
    case port::kMiscOutputWrite:
      changes = vga.Registers().misc_output != value;
      break;
    default:
      break;
  }
  if (changes) BeforeChange(vga, now, true);
}

void BeamScanout::BeforeWordWrite(const Vga& vga, Picos now, std::uint16_t port, std::uint16_t value) {
  const auto low = static_cast<std::uint8_t>(value & 0xFF);
  const auto high = static_cast<std::uint8_t>(value >> 8);
  BeforePortWrite(vga, now, port, low);
  // The index the low byte selects does not change the picture; the value
  // the high byte gives that register may.
  switch (port) {
    case port::kCrtcIndex:
      if (low < crtc::kCount && low != crtc::kStartAddressHigh && low != crtc::kStartAddressLow &&
          vga.Registers().crtc[low] != high) {
        BeforeChange(vga, now, true);
      }
      break;
    case port::kSeqIndex:
      if (low == seq::kClockingMode && vga.Registers().seq[seq::kClockingMode] != high) BeforeChange(vga, now, true);
      break;
    case port::kDacWriteIndex:
      if ((high & 0x3F) != vga.Dac()[low * 3u]) {
        BeforeChange(vga, now, false);
        if (!colours_stale_) stale_entries_.push_back(low);
      }
      break;
    default:
      break;
  }
}

void BeamScanout::BeforeChange(const Vga& vga, Picos now, bool geometry) {
  CatchUp(vga, now);
  if (geometry && started_) geometry_changed_ = true;
  if (geometry) {
    // Rows already scanned may have moved the address counter anywhere.
    window_stale_ = false;
    window_base_ = 0;
    window_bytes_ = kWholeMemory;
  }
}

void BeamScanout::BeforeMemoryWrite(const Vga& vga, Picos now, std::uint16_t offset) {
  if (!vga.window_at_a000_) return;
  if (window_stale_) UpdateWindow(vga);
  if (!InWindow(vga, offset)) return;
  CatchUp(vga, now);
  UpdateAttention(vga, now);
}

std::uint32_t BeamScanout::Unattended(const Vga& vga, Picos now, Picos each, std::uint16_t offset, int step,
                                      std::uint32_t count) const {
  std::uint64_t unseen = 0;
  // Those that complete before the scan-out attends again.
  if (attend_from_ > now) unseen = static_cast<std::uint64_t>((attend_from_ - now - 1) / each);
  // Those outside the shown window, up to the first inside it.
  if (unseen < count && !window_stale_ && window_bytes_ < kWholeMemory && vga.addressing_ == Vga::Addressing::kUnchained) {
    const std::uint32_t from_base = (offset - window_base_) & 0xFFFFu;
    if (from_base >= window_bytes_) {
      const std::uint32_t outside = step > 0 ? kWholeMemory - from_base : from_base - window_bytes_ + 1;
      unseen = std::max<std::uint64_t>(unseen, outside);
    }
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(unseen, count));
}

void BeamScanout::UpdateAttention(const Vga& vga, Picos now) {
  if (started_) {
    // Drawn to its end: nothing more changes the frame as scanned.
    if (drawn_ >= Dots()) attend_from_ = std::numeric_limits<Picos>::max();
    return;
  }
  // Before the first shown line (the frame would have been started
  // otherwise): nothing is drawn until the beam reaches it.
  const std::int64_t frame = vga.Timing().DotsPerFrame();
  const std::int64_t dot = vga.DotAt(now);
  const std::int64_t in_frame = ((dot % frame) + frame) % frame;
  attend_from_ = vga.TimeOfDot(dot - in_frame + frame);
}

void BeamScanout::BeforeBios(const Vga& vga, Picos now) {
  BeforeChange(vga, now, true);
  colours_stale_ = true;
}

void BeamScanout::OnRasterRestart() { BeginFrame(); }

void BeamScanout::BeginFrame() {
  started_ = false;
  attend_from_ = 0;
  drawn_ = 0;
  changed_line_ = -1;
  lines_.clear();
  window_stale_ = true;
  colours_stale_ = true;
  stale_entries_.clear();
  geometry_changed_ = false;
}

void BeamScanout::UpdateWindow(const Vga& vga) {
  window_stale_ = false;
  const RasterTiming& t = vga.Timing();
  const bool text = vga.TextMode();
  const int lines_per_row = LinesPerRow(vga.Registers().crtc, text);
  const int rows = (t.display_lines + lines_per_row - 1) / lines_per_row;
  const std::uint32_t pitch = vga.Registers().crtc[crtc::kOffset] * 2u;
  std::uint64_t bytes = 0;
  if (text) {
    window_base_ = vga.State().shown_start & 0xFFFF;
    bytes = static_cast<std::uint64_t>(rows) * pitch + static_cast<std::uint32_t>(t.display_dots) + 1;
  } else {
    const std::uint32_t scale = GraphicsScale(vga.Registers().crtc);
    window_base_ = (vga.State().shown_start * scale) & 0xFFFF;
    // A line reads a byte address for every four pixels, panned by up to
    // one more.
    bytes = scale * (static_cast<std::uint64_t>(rows) * pitch + static_cast<std::uint32_t>(t.display_dots) / 8 + 2);
  }
  window_bytes_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, kWholeMemory));
}

void BeamScanout::UpdateColours(const Vga& vga) {
  if (colours_stale_) {
    for (int i = 0; i < 256; ++i) colours_[static_cast<std::size_t>(i)] = DacColour(vga.State().dac, static_cast<std::uint8_t>(i));
    colours_stale_ = false;
  } else {
    for (const std::uint8_t i : stale_entries_) colours_[i] = DacColour(vga.State().dac, i);
  }
  stale_entries_.clear();
}

void BeamScanout::CatchUp(const Vga& vga, Picos now) {
  const std::int64_t to = DotOf(vga, now);
  if (to < 0) return;
  if (!started_) Start(vga);
  if (changed_line_ < 0 && to < Dots()) changed_line_ = static_cast<int>(to / width_);
  DrawTo(vga, to);
}

void BeamScanout::Start(const Vga& vga) {
  started_ = true;
  width_ = vga.Timing().display_dots;
  height_ = vga.Timing().display_lines;
  dots_.resize(static_cast<std::size_t>(Dots()));
  drawn_ = 0;
  lines_.clear();
}

void BeamScanout::DrawTo(const Vga& vga, std::int64_t to) {
  to = std::min(to, Dots());
  if (drawn_ >= to) return;
  UpdateColours(vga);
  const bool text = vga.TextMode();
  // Within one call nothing the dots are drawn from changes: a graphics line
  // that starts where the line before it, drawn whole in this call, started
  // (the second scan of a double-scanned row) is that line again.
  int whole_line = -1;
  std::uint32_t whole_address = 0;
  int whole_panning = 0;
  while (drawn_ < to) {
    const int line = static_cast<int>(drawn_ / width_);
    const int from = static_cast<int>(drawn_ % width_);
    if (from == 0) StartLine(vga, line);
    const int end = static_cast<int>(std::min<std::int64_t>(to - static_cast<std::int64_t>(line) * width_, width_));
    if (text) {
      DrawText(vga, line, from, end);
    } else if (line > 0 && from == 0 && end == width_ && whole_line == line - 1 && whole_address == row_address_ &&
               whole_panning == line_panning_) {
      const auto w = static_cast<std::size_t>(width_);
      std::copy_n(&dots_[static_cast<std::size_t>(line - 1) * w], w, &dots_[static_cast<std::size_t>(line) * w]);
    } else {
      DrawGraphics(vga, line, from, end);
    }
    if (from == 0 && end == width_) {
      whole_line = line;
      whole_address = row_address_;
      whole_panning = line_panning_;
    }
    drawn_ = static_cast<std::int64_t>(line) * width_ + end;
  }
}

// The CRT controller's row counters at the start of a scan line: the display
// start at the first, then a row's worth of the offset register each time
// the row's scan lines are done.
void BeamScanout::StartLine(const Vga& vga, int line) {
  if (line == 0) {
    row_address_ = vga.State().shown_start;
    row_scan_ = 0;
  } else if (++row_scan_ >= LinesPerRow(vga.Registers().crtc, vga.TextMode())) {
    row_scan_ = 0;
    row_address_ += vga.Registers().crtc[crtc::kOffset] * 2u;
  }
  line_panning_ = vga.Registers().attr[attr::kPelPanning];
  if (options_.keep_lines) lines_.push_back(StateOf(vga));
}

void BeamScanout::DrawGraphics(const Vga& vga, int line, int from, int to) {
  const std::uint32_t scale = GraphicsScale(vga.Registers().crtc);
  const int pan = (line_panning_ & 7) / 2;  // in pixels, two dots each
  std::uint32_t* out = &dots_[static_cast<std::size_t>(line) * static_cast<std::size_t>(width_)];
  // Two dots a pixel.
  for (int d = from; d < to;) {
    const int px = d / 2 + pan;
    const std::uint32_t a = (scale * (row_address_ + static_cast<std::uint32_t>(px / 4))) & 0xFFFF;
    const std::uint32_t colour = colours_[vga.PlaneByte(px & 3, a)];
    out[d++] = colour;
    if ((d & 1) != 0 && d < to) out[d++] = colour;
  }
}

void BeamScanout::DrawText(const Vga& vga, int line, int from, int to) {
  const auto& crtc = vga.Registers().crtc;
  const auto& attrs = vga.Registers().attr;
  const int char_width = vga.Timing().dots_per_char;
  const int columns = width_ / char_width;
  const bool line_graphics = (attrs[attr::kModeControl] & 0x04) != 0;
  const bool blink_enabled = (attrs[attr::kModeControl] & 0x08) != 0;
  const auto colour_high = static_cast<std::uint8_t>((attrs[attr::kColorSelect] & 0x0C) << 4);
  const auto cursor = static_cast<std::uint32_t>((crtc[crtc::kCursorLocationHigh] << 8) | crtc[crtc::kCursorLocationLow]);
  const bool cursor_on = vga.CursorShown();
  const int cursor_first = crtc[crtc::kCursorStart] & 0x1F;
  const int cursor_last = crtc[crtc::kCursorEnd] & 0x1F;
  const int glyph_line = row_scan_;
  const auto& font = RomFont8x16();
  std::uint32_t* out = &dots_[static_cast<std::size_t>(line) * static_cast<std::size_t>(width_)];
  for (int d = from; d < to; ++d) {
    const int col = d / char_width;
    const int dot = d % char_width;
    if (col >= columns) {
      out[d] = colours_[0];
      continue;
    }
    const std::uint32_t cell = (row_address_ + static_cast<std::uint32_t>(col)) & 0xFFFF;
    const std::uint8_t code = vga.PlaneByte(0, cell);
    const std::uint8_t attribute = vga.PlaneByte(1, cell);
    const auto fg = static_cast<std::uint8_t>(colour_high | (attrs[attribute & 0x0F] & 0x3F));
    const auto bg =
        static_cast<std::uint8_t>(colour_high | (attrs[(attribute >> 4) & (blink_enabled ? 0x07 : 0x0F)] & 0x3F));
    const bool is_cursor = cursor_on && cell == cursor;
    std::uint8_t bits = glyph_line < 16 ? font[code][static_cast<std::size_t>(glyph_line)] : 0;
    if (is_cursor && glyph_line >= cursor_first && glyph_line <= cursor_last) bits = 0xFF;
    std::uint8_t index = bg;
    if (dot < 8) {
      if (bits & (0x80 >> dot)) index = fg;
    } else if (dot == 8) {
      const bool extend = line_graphics && code >= 0xC0 && code <= 0xDF;
      if ((extend && (bits & 1)) || (is_cursor && bits == 0xFF)) index = fg;
    }
    out[d] = colours_[index];
  }
}

const Frame& BeamScanout::EndFrame(const Vga& vga, Frame& frame) {
  differed_before_ = differs_;
  differs_ = false;
  first_changed_line_ = changed_line_;
  mask_.clear();
  if (!started_ && !vga.TextMode() && (vga.Registers().attr[attr::kPelPanning] & 7) / 2 != (vga.State().shown_panning & 7) / 2) {
    // Panned by the register as the first line found it, not as the retrace
    // before took it over.
    Start(vga);
  }
  // Where only the DAC and video memory changed, and the panning is the one
  // taken over, the dots after the last change are drawn from the state at
  // the retrace, as the adapter's frame has them.
  const bool tail_as_frame = started_ && !geometry_changed_ && !frame.pixels.empty() &&
                             (vga.TextMode() || (vga.Registers().attr[attr::kPelPanning] & 7) / 2 ==
                                                    (vga.State().shown_panning & 7) / 2);
  if (started_ && !tail_as_frame) DrawTo(vga, Dots());
  if (tail_as_frame && options_.keep_lines) {
    while (static_cast<int>(lines_.size()) < height_) lines_.push_back(StateOf(vga));
  }
  if (options_.keep_lines) {
    last_lines_ = std::move(lines_);
    lines_.clear();
    if (last_lines_.empty()) last_state_ = StateOf(vga);
  }
  const bool scanned = started_;
  started_ = false;
  if (scanned && frame.pixels.empty()) {
    // No pixels to compare with: counted as differing.
    differs_ = true;
  } else if (scanned) {
    const int sx = frame.text_mode ? 1 : 2;
    const int sy = frame.text_mode ? 1 : LinesPerRow(vga.Registers().crtc, false);
    if (width_ > 0 && (frame.width - 1) * sx < width_ && (frame.height - 1) * sy < height_) {
      const std::size_t n = frame.pixels.size();
      mask_.assign(n, 0);
      std::array<std::uint32_t, 256> palette{};
      for (std::size_t i = 0; i < 256; ++i) {
        palette[i] = std::uint32_t{frame.palette[i * 3]} | std::uint32_t{frame.palette[i * 3 + 1]} << 8 |
                     std::uint32_t{frame.palette[i * 3 + 2]} << 16;
      }
      // The dot each pixel is taken from: the first of its own dots, on the
      // first scan line of its row.
      // The pixels from `tail` on are taken from dots not drawn: the
      // adapter's frame's own.
      // Sampled and compared in one pass.
      samples_.resize(n);
      const auto w = static_cast<std::size_t>(frame.width);
      std::size_t tail = n;
      for (std::size_t y = 0; y < static_cast<std::size_t>(frame.height) && tail == n; ++y) {
        const std::size_t line_dot = y * static_cast<std::size_t>(sy) * static_cast<std::size_t>(width_);
        const std::uint32_t* row = &dots_[line_dot];
        std::uint32_t* to = &samples_[y * w];
        const std::uint8_t* pixels = &frame.pixels[y * w];
        std::uint8_t* marks = &mask_[y * w];
        // The pixels of this row taken from dots drawn.
        const std::size_t drawn = static_cast<std::size_t>(drawn_) > line_dot
                                      ? (static_cast<std::size_t>(drawn_) - line_dot + static_cast<std::size_t>(sx) - 1) /
                                            static_cast<std::size_t>(sx)
                                      : 0;
        const std::size_t end = std::min(w, drawn);
        if (end < w) tail = y * w + end;
        bool row_differs = false;
        for (std::size_t x = 0; x < end; ++x) {
          const std::uint32_t dot = row[x * static_cast<std::size_t>(sx)];
          to[x] = dot;
          const bool off = (dot & 0xFFFFFF) != palette[pixels[x]];
          marks[x] = off ? 1 : 0;
          row_differs = row_differs || off;
        }
        differs_ = differs_ || row_differs;
      }
      auto sample = [&](std::size_t p) { return samples_[p]; };
      if (differs_) {
        // Each dot keeps its own DAC index where its colour is that entry's
        // at the retrace; the other colours take entries no such dot uses.
        std::array<bool, 256> used{};
        for (std::size_t p = 0; p < tail; ++p) {
          const std::uint32_t s = sample(p);
          if ((s & 0xFFFFFF) == palette[s >> 24]) used[s >> 24] = true;
        }
        for (std::size_t p = tail; p < n; ++p) used[frame.pixels[p]] = true;
        scanned_.number = frame.number;
        scanned_.time = frame.time;
        scanned_.width = frame.width;
        scanned_.height = frame.height;
        scanned_.text_mode = frame.text_mode;
        scanned_.start = frame.start;
        scanned_.rate = frame.rate;
        scanned_.changed = true;
        scanned_.palette = frame.palette;
        scanned_.pixels.resize(n);
        std::copy(frame.pixels.begin() + static_cast<std::ptrdiff_t>(tail), frame.pixels.end(),
                  scanned_.pixels.begin() + static_cast<std::ptrdiff_t>(tail));
        std::unordered_map<std::uint32_t, std::uint8_t> others;  // colour, entry
        std::size_t free = 0;
        bool overflow = false;
        for (std::size_t p = 0; p < tail && !overflow; ++p) {
          const std::uint32_t s = sample(p);
          const std::uint32_t colour = s & 0xFFFFFF;
          if (colour == palette[s >> 24]) {
            scanned_.pixels[p] = static_cast<std::uint8_t>(s >> 24);
            continue;
          }
          auto found = others.find(colour);
          if (found == others.end()) {
            while (free < 256 && used[free]) ++free;
            if (free == 256) {
              overflow = true;
              break;
            }
            const auto entry = static_cast<std::uint8_t>(free++);
            scanned_.palette[entry * 3u] = static_cast<std::uint8_t>(colour);
            scanned_.palette[entry * 3u + 1] = static_cast<std::uint8_t>(colour >> 8);
            scanned_.palette[entry * 3u + 2] = static_cast<std::uint8_t>(colour >> 16);
            found = others.emplace(colour, entry).first;
          }
          scanned_.pixels[p] = found->second;
        }
        if (overflow) {
          ++overflows_;
          differs_ = false;
        }
      }
    }
  }
  if (!differs_) {
    if (options_.hand_over && differed_before_) frame.changed = true;
    return frame;
  }
  if (frame.pixels.empty()) {
    if (options_.hand_over) frame.changed = true;
    return frame;
  }
  return scanned_;
}

}  // namespace brenthaly::machine
