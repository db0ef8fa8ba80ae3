// The adapter going on from a state, the scan position at a time, the
// recorder's attachment, and the registers decoded for a reader.
#include "machine/vga_state.h"

#include <cstdio>

#include "machine/recorder.h"
#include "machine/scanout.h"

namespace brenthaly::machine {

// Replaces the whole state, then rebuilds what is derived from it; the registers must be in place
// before any of the updates run. The recorder and scan-out pointers are not part of the state and
// stay attached.
void Vga::Load(const VgaState& state) {
  state_ = state;
  UpdateTiming();
  TakeTimingChanged();
  // Built from nothing but the recorder's presence, so other bits left over from the earlier state
  // are dropped. SetRecorder, by contrast, keeps them.
  after_write_ = static_cast<std::uint8_t>(recorder_ != nullptr ? kRecording : 0);
  UpdatePortPaths();
  UpdateWritePath();
}

ScanPosition Vga::PositionAt(Picos t) const {
  const std::int64_t frame = timing_.DotsPerFrame();
  std::int64_t in_frame = DotAt(t) % frame;
  // The remainder takes the sign of the dividend, so a negative dot count needs one frame added:
  // -1 becomes the last dot of a frame.
  if (in_frame < 0) in_frame += frame;
  ScanPosition p;
  p.line = static_cast<int>(in_frame / timing_.dots_per_line);
  p.dot = static_cast<int>(in_frame % timing_.dots_per_line);
  p.in_retrace = p.line >= timing_.retrace_start_line && p.line < timing_.retrace_start_line + timing_.retrace_lines;
  p.in_display = p.line < timing_.display_lines && p.dot < timing_.display_dots;
  return p;
}

// Attaches a recorder, or detaches it with null. Only the pointer is kept, so the recorder must
// live until it is replaced or detached.
void Vga::SetRecorder(Recorder* recorder) {
  recorder_ = recorder;
  after_write_ = static_cast<std::uint8_t>(recorder != nullptr ? after_write_ | kRecording : after_write_ & ~kRecording);
  fast_write_ = false;  // the next write takes the general path and sets it anew
  // Reads do not depend on display_changed, so their flag can be settled at once instead of
  // waiting for the next access.
  fast_read_ = fast_path_ && read_mode0_ && recorder == nullptr;
  UpdatePortPaths();
}

// Null detaches here too, and the pointer is likewise not owned. A beam scan-out has to see writes
// but not reads, so fast_read_ is left alone.
void Vga::SetScanout(BeamScanout* scanout) {
  scanout_ = scanout;
  fast_write_ = false;  // the next write takes the general path and sets it anew
  UpdatePortPaths();
}

// Needs an attached scan-out, since the pointer is used unchecked.
void Vga::NoteRasterRestart() { scanout_->OnRasterRestart(); }

// Needs an attached recorder, for the same reason.
void Vga::NotePlanesTaken() { recorder_->OnPlanesTaken(); }

// Works only on its arguments, so it can describe a saved state as well as a live one. The timing
// must belong to the same registers, or the sizes will contradict the rest.
VgaDecoded Decode(const VgaRegisters& r, const RasterTiming& timing) {
  VgaDecoded d;
  d.dot_clock_hz = timing.dot_clock_hz;
  d.dots_per_char = timing.dots_per_char;
  d.horizontal_total_dots = timing.dots_per_line;
  d.vertical_total_lines = timing.lines_per_frame;
  d.display_dots = timing.display_dots;
  d.display_lines = timing.display_lines;
  d.retrace_start_line = timing.retrace_start_line;
  d.retrace_lines = timing.retrace_lines;
  d.refresh_hz = timing.RefreshHz();
  // The same precedence as in ScanOutGraphics: double-word mode wins over byte mode, and word mode
  // is what remains. An offset of 40 is then a pitch of 320, 80 or 160 bytes; the two places must
  // stay in step.
  int scale = 2;
  if (r.crtc[crtc::kUnderlineLocation] & 0x40) {
    scale = 4;
  } else if (r.crtc[crtc::kModeControl] & 0x40) {
    scale = 1;
  }
  d.row_pitch_bytes = r.crtc[crtc::kOffset] * 2 * scale;
  const std::uint8_t max_scan = r.crtc[crtc::kMaxScanLine];
  // The low five bits hold the count less one and bit 7 doubles it: 0x41 gives 2 lines, 0xC1 gives
  // 4.
  d.lines_per_row = ((max_scan & 0x1F) + 1) * ((max_scan & 0x80) ? 2 : 1);
  d.graphics = (r.attr[attr::kModeControl] & 0x01) != 0;
  d.colour_256 = (r.attr[attr::kModeControl] & 0x40) != 0;
  // Graphics takes two dots a pixel, so 640 dots are 320 pixels; with 2 lines a row, 400 lines are
  // 200 picture lines.
  d.pixels_per_line = d.graphics ? timing.display_dots / 2 : timing.display_dots;
  d.picture_lines = d.graphics ? timing.display_lines / d.lines_per_row : timing.display_lines;
  const std::uint8_t memory_mode = r.seq[seq::kMemoryMode];
  // Chain 4 is tested first, as in UpdateWritePath, because it overrides the odd/even bit.
  d.addressing = (memory_mode & 0x08) ? "chain 4" : (memory_mode & 0x04) == 0 ? "odd/even" : "unchained";
  d.crtc_locked = (r.crtc[crtc::kVerticalRetraceEnd] & 0x80) != 0;
  d.map_mask = r.seq[seq::kMapMask] & 0x0F;
  d.read_plane = r.gfx[gfx::kReadMapSelect] & 3;
  d.write_mode = r.gfx[gfx::kMode] & 3;
  d.read_mode = (r.gfx[gfx::kMode] >> 3) & 1;
  d.bit_mask = r.gfx[gfx::kBitMask];
  d.rotate = r.gfx[gfx::kDataRotate] & 7;
  static constexpr const char* kLogic[] = {"none", "and", "or", "xor"};
  d.logic = kLogic[(r.gfx[gfx::kDataRotate] >> 3) & 3];
  // The value now in the registers, which can differ from the start address of the frame being
  // shown until the next takeover.
  d.start_register = static_cast<std::uint32_t>((r.crtc[crtc::kStartAddressHigh] << 8) | r.crtc[crtc::kStartAddressLow]);
  const std::uint8_t overflow = r.crtc[crtc::kOverflow];
  // Ten bits from three registers: overflow bit 4 moves to bit 8 and maximum scan line bit 6 to
  // bit 9. All of them set give 0xFF + 0x100 + 0x200 = 1023.
  d.line_compare = r.crtc[crtc::kLineCompare] | ((overflow & 0x10) << 4) | ((r.crtc[crtc::kMaxScanLine] & 0x40) << 3);
  d.pel_panning_register = r.attr[attr::kPelPanning];
  return d;
}

namespace {

// The format must be a literal of this file with at most two int conversions; an argument it does
// not use is ignored. Longer text is cut to 95 characters.
std::string Format(const char* format, int a, int b = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Lists the low four bits as plane numbers, so 0x05 reads "planes 0 2"; higher bits are ignored.
std::string Planes(std::uint8_t mask) {
  std::string text = "planes";
  for (int p = 0; p < 4; ++p) {
    if (mask & (1 << p)) {
      text += ' ';
      text += static_cast<char>('0' + p);
    }
  }
  return mask & 0x0F ? text : "no plane";
}

// This and the next three functions turn one register value into a name and a meaning. The name
// does not depend on the value, which lets DescribePortWrite pass 0 when it needs only the name.
// An unknown index is named by its number, with an empty meaning.
RegisterMeaning Sequencer(std::uint8_t index, std::uint8_t v) {
  switch (index) {
    case seq::kReset:
      // Both reset bits must be set for the sequencer to run; either one at 0 holds it.
      return {"reset", (v & 3) == 3 ? "running" : "held in reset"};
    case seq::kClockingMode:
      return {"clocking mode", Format("%d-dot characters", (v & 1) ? 8 : 9) + ((v & 0x20) ? ", screen off" : "")};
    case seq::kMapMask:
      return {"map mask", Planes(v)};
    case seq::kCharMapSelect:
      return {"character map select", Format("maps %d and %d", v & 3, (v >> 2) & 3)};
    case seq::kMemoryMode:
      return {"memory mode", (v & 0x08) ? "chain 4" : (v & 0x04) ? "unchained" : "odd/even"};
    default:
      return {Format("sequencer 0x%02X", index), ""};
  }
}

RegisterMeaning Graphics(std::uint8_t index, std::uint8_t v) {
  switch (index) {
    case gfx::kSetReset:
      return {"set/reset", Planes(v)};
    case gfx::kEnableSetReset:
      return {"enable set/reset", Planes(v)};
    case gfx::kColorCompare:
      return {"colour compare", Format("colour %d", v & 0x0F)};
    case gfx::kDataRotate: {
      static constexpr const char* kLogic[] = {"no logic", "and", "or", "xor"};
      return {"data rotate", Format("rotate %d, ", v & 7) + kLogic[(v >> 3) & 3]};
    }
    case gfx::kReadMapSelect:
      return {"read map select", Format("plane %d", v & 3)};
    case gfx::kMode:
      return {"graphics mode", Format("write mode %d, read mode %d", v & 3, (v >> 3) & 1)};
    case gfx::kMisc:
      return {"miscellaneous", std::string((v & 1) ? "graphics" : "text") + Format(", memory map %d", (v >> 2) & 3)};
    case gfx::kColorDontCare:
      return {"colour don't care", Planes(v)};
    case gfx::kBitMask:
      // The two extremes are spelled out because they are whole modes of drawing: 0x00 writes back
      // the latches alone, 0xFF ignores them unless a logic function is chosen.
      return {"bit mask", v == 0x00 ? "all bits from the latches" : v == 0xFF ? "all bits from the processor"
                                                                        : Format("bits 0x%02X", v)};
    default:
      return {Format("graphics 0x%02X", index), ""};
  }
}

RegisterMeaning CrtController(std::uint8_t index, std::uint8_t v) {
  switch (index) {
    case crtc::kHorizontalTotal:
      // The register holds the total less 5, so 0x5F is 100 characters; the display end below
      // holds its count less 1, so 0x4F is 80.
      return {"horizontal total", Format("%d characters", v + 5)};
    case crtc::kHorizontalDisplayEnd:
      return {"horizontal display end", Format("%d characters", v + 1)};
    case crtc::kStartHorizontalBlank:
      return {"start horizontal blanking", Format("character %d", v)};
    case crtc::kEndHorizontalBlank:
      return {"end horizontal blanking", ""};
    case crtc::kStartHorizontalRetrace:
      return {"start horizontal retrace", Format("character %d", v)};
    case crtc::kEndHorizontalRetrace:
      return {"end horizontal retrace", ""};
    case crtc::kVerticalTotal:
      // The higher bits sit in the overflow register, so one write cannot give the full number.
      return {"vertical total", "low 8 bits"};
    case crtc::kOverflow:
      return {"overflow", "bit 8 (and 9) of the vertical registers"};
    case crtc::kPresetRowScan:
      return {"preset row scan", Format("line %d", v & 0x1F)};
    case crtc::kMaxScanLine:
      return {"maximum scan line", Format("%d lines a row", (v & 0x1F) + 1) + ((v & 0x80) ? ", double scan" : "")};
    case crtc::kCursorStart:
      return {"cursor start", (v & 0x20) ? "cursor off" : Format("line %d", v & 0x1F)};
    case crtc::kCursorEnd:
      return {"cursor end", Format("line %d", v & 0x1F)};
    case crtc::kStartAddressHigh:
      return {"start address high", Format("0x%02X00", v)};
    // Printed in its place in the 16-bit address: 0x40 reads "0x4000".
    case crtc::kStartAddressLow:
      return {"start address low", Format("0x%02X", v)};
    case crtc::kCursorLocationHigh:
      return {"cursor location high", ""};
    case crtc::kCursorLocationLow:
      return {"cursor location low", ""};
    case crtc::kVerticalRetraceStart:
      return {"vertical retrace start", "low 8 bits"};
    case crtc::kVerticalRetraceEnd:
      return {"vertical retrace end", Format("line %d (low 4 bits)", v & 0x0F) + ((v & 0x80) ? ", 0x00-0x07 locked" : "")};
    case crtc::kVerticalDisplayEnd:
      return {"vertical display end", "low 8 bits"};
    case crtc::kOffset:
      // The pitch before scaling, since the addressing mode is in other registers: 40 reads as 80
      // words. Decode applies the scale for a pitch in bytes.
      return {"offset", Format("row pitch %d words", v * 2)};
    case crtc::kUnderlineLocation:
      return {"underline location", (v & 0x40) ? "double-word addresses" : "no double-word addresses"};
    case crtc::kStartVerticalBlank:
      return {"start vertical blanking", ""};
    case crtc::kEndVerticalBlank:
      return {"end vertical blanking", ""};
    case crtc::kModeControl:
      return {"mode control", (v & 0x40) ? "byte addresses" : "word addresses"};
    case crtc::kLineCompare:
      return {"line compare", "low 8 bits"};
    default:
      return {Format("CRT controller 0x%02X", index), ""};
  }
}

RegisterMeaning Attribute(std::uint8_t index, std::uint8_t v) {
  // Drops the palette address source bit, so 0x33 and 0x13 both name pel panning.
  const int i = index & 0x1F;
  if (i < 0x10) return {Format("palette %d", i), Format("colour %d", v & 0x3F)};
  switch (i) {
    case attr::kModeControl:
      return {"attribute mode control", std::string((v & 1) ? "graphics" : "text") + ((v & 0x40) ? ", 256 colours" : "")};
    case attr::kOverscan:
      return {"overscan colour", Format("colour %d", v)};
    case attr::kColorPlaneEnable:
      return {"colour plane enable", Planes(v)};
    case attr::kPelPanning:
      // The pixel figure uses the same halving as ScanOutGraphics: a value of 6 shifts by 3
      // pixels.
      return {"pel panning", Format("%d dots (%d pixels in 256 colours)", v & 0x0F, (v & 7) / 2)};
    case attr::kColorSelect:
      return {"colour select", ""};
    default:
      return {Format("attribute 0x%02X", i), ""};
  }
}

}  // namespace

// The index is the register already selected for a data port, or the DAC entry for DAC data. The
// component matters only for DAC data, and is_index only for the attribute port; the other cases
// ignore them.
RegisterMeaning DescribePortWrite(std::uint16_t port, std::uint8_t index, int component, bool is_index,
                                  std::uint8_t value) {
  static constexpr const char* kComponents[] = {"red", "green", "blue"};
  switch (port) {
    case port::kMiscOutputWrite:
      // Bits 2-3 choose the clock and bits 6-7 the line count: 0x63 reads "25 MHz dot clock, 400
      // lines", 0xE3 the same clock with 480 lines.
      return {"miscellaneous output",
              std::string(((value >> 2) & 3) == 1 ? "28 MHz" : "25 MHz") + " dot clock" +
                  ((value & 0xC0) == 0xC0 ? ", 480 lines" : (value & 0xC0) == 0x40 ? ", 400 lines" : "")};
    case port::kSeqIndex:
      // An index write carries the register number in its value, so the value is looked up as an
      // index.
      return {"sequencer index", Sequencer(value, 0).name};
    case port::kSeqData:
      return Sequencer(index, value);
    case port::kGfxIndex:
      return {"graphics index", Graphics(value, 0).name};
    case port::kGfxData:
      return Graphics(index, value);
    case port::kCrtcIndex:
      return {"CRT controller index", CrtController(value, 0).name};
    case port::kCrtcData:
      return CrtController(index, value);
    case port::kAttrIndexData:
      // Index and data share this port, and the value alone cannot tell them apart; the caller
      // supplies the flip-flop's state.
      if (is_index) {
        return {"attribute index", Attribute(value, 0).name + ((value & attr::kPaletteAddressSource) ? ", display on" : ", display off")};
      }
      return Attribute(index, value);
    case port::kDacReadIndex:
      return {"DAC read index", Format("entry %d", value)};
    case port::kDacWriteIndex:
      return {"DAC write index", Format("entry %d", value)};
    case port::kDacData:
      // A component outside 0 to 2 is shown as red, which keeps the table lookup in range. Only
      // the six bits the DAC stores are printed.
      return {"DAC data", Format("entry %d ", index) + kComponents[component < 0 || component > 2 ? 0 : component] +
                              Format(" %d", value & 0x3F)};
    case port::kInputStatus1:
      return {"input status 1", "read: the attribute flip-flop expects an index"};
    default:
      return {Format("port 0x%03X", port), ""};
  }
}

}  // namespace brenthaly::machine
