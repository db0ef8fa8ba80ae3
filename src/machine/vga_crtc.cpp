// CRT controller: the timing registers with the lock of 0x11, the display
// start (taken over at the start of the vertical retrace), offset, maximum
// scan line; and the raster that they and the dot clock give (ports
// 0x3D4/0x3D5, input status 1 at 0x3DA).
#include <algorithm>
#include <numeric>

#include "machine/vga.h"

namespace brenthaly::machine {

namespace {
// Derives the raster from the registers and answers where the beam is at a given time. A register
// write passes through WriteCrtc and SetCrtcDirect to UpdateTiming, which flags a changed timing
// for the bus to collect with TakeTimingChanged. No beam counter is kept: DotAt turns the time
// since raster_origin into a dot count, which the queries split into frame, line and dot, and
// TimeOfDot turns a dot back into a time.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division truncates towards zero, so -5 / 4 gives -1 and is corrected to -2.
  // NextRetraceStart needs this before the first retrace, where its dividend is negative.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// These are the CRTC registers UpdateTiming reads; one added there must be added here too, or
// writing it leaves timing_ stale.
bool IsTimingRegister(int index) {
  switch (index) {
    case crtc::kHorizontalTotal:
    case crtc::kHorizontalDisplayEnd:
    case crtc::kVerticalTotal:
    case crtc::kOverflow:
    case crtc::kVerticalRetraceStart:
    case crtc::kVerticalRetraceEnd:
    case crtc::kVerticalDisplayEnd:
      return true;
    default:
      return false;
  }
}
}  // namespace

void Vga::WriteCrtc(std::uint8_t value) {
  if (state_.registers.crtc_index >= crtc::kCount) return;
  const bool locked = (state_.registers.crtc[crtc::kVerticalRetraceEnd] & 0x80) != 0;
  if (locked && state_.registers.crtc_index <= crtc::kOverflow) {
    // With the lock on, only the line compare bit of the overflow register
    // can still be written.
    if (state_.registers.crtc_index != crtc::kOverflow) return;
    // With 0x1F stored, writing 0x00 under the lock stores 0x0F: bit 4 comes from the new value,
    // the rest stays.
    value = static_cast<std::uint8_t>((state_.registers.crtc[crtc::kOverflow] & ~0x10) | (value & 0x10));
  }
  SetCrtcDirect(state_.registers.crtc_index, value);
}

void Vga::SetCrtcDirect(int index, std::uint8_t value) {
  // The start address is seen through the copy taken at the retrace.
  if (state_.registers.crtc[index] != value && index != crtc::kStartAddressHigh && index != crtc::kStartAddressLow) {
    state_.display_changed = true;
  }
  state_.registers.crtc[index] = value;
  if (IsTimingRegister(index)) UpdateTiming();
}

void Vga::UpdateTiming() {
  RasterTiming t;
  const int clock_select = (state_.registers.misc_output >> 2) & 3;
  t.dot_clock_hz = clock_select == 1 ? kDotClock28MHz : kDotClock25MHz;
  t.dots_per_char = (state_.registers.seq[seq::kClockingMode] & 0x01) ? 8 : 9;
  // A total of 95 with 8-dot characters gives (95 + 5) * 8 = 800 dots. The + 5 also keeps this
  // divisor above zero.
  t.dots_per_line = (state_.registers.crtc[crtc::kHorizontalTotal] + 5) * t.dots_per_char;
  t.display_dots = std::min((state_.registers.crtc[crtc::kHorizontalDisplayEnd] + 1) * t.dots_per_char,
                            t.dots_per_line);
  const int overflow = state_.registers.crtc[crtc::kOverflow];
  // Overflow bits 0 and 5 become bits 8 and 9: 0xBF with overflow 0x1F gives 0x1BF = 447, hence
  // 449 lines.
  const int vertical_total =
      state_.registers.crtc[crtc::kVerticalTotal] | ((overflow & 0x01) << 8) | ((overflow & 0x20) << 4);
  const int retrace_start = state_.registers.crtc[crtc::kVerticalRetraceStart] | ((overflow & 0x04) << 6) |
                            ((overflow & 0x80) << 2);
  const int display_end = state_.registers.crtc[crtc::kVerticalDisplayEnd] | ((overflow & 0x02) << 7) |
                          ((overflow & 0x40) << 3);
  t.lines_per_frame = vertical_total + 2;
  t.retrace_start_line = std::min(retrace_start, t.lines_per_frame - 1);
  // The register holds only the low four bits of the end line, so the length is a difference
  // modulo 16: start 412 and end 0xE give (14 - 412) & 0x0F = 2.
  int retrace_length = ((state_.registers.crtc[crtc::kVerticalRetraceEnd] & 0x0F) - retrace_start) & 0x0F;
  // Equal low bits mean the end matches only after a full turn of 16 lines.
  if (retrace_length == 0) retrace_length = 16;
  // Cut at the frame's bottom, so the retrace never wraps and a plain range test on the line is
  // enough.
  t.retrace_lines = std::min(retrace_length, t.lines_per_frame - t.retrace_start_line);
  t.display_lines = std::min(display_end + 1, t.lines_per_frame);
  // Rewriting a register with the same effect must not flag a change, since a change restarts the
  // raster.
  if (!(t == timing_)) {
    timing_ = t;
    after_write_ |= kTimingChanged;
  }
}

Ratio RasterTiming::FrameRate() const {
  const std::int64_t dots = DotsPerFrame();
  // 25175000 over 800 * 449 = 359200 dots reduces by 200 to 125875/1796, about 70.09 Hz.
  const std::int64_t common = std::gcd(dot_clock_hz, dots);
  return {dot_clock_hz / common, dots / common};
}

std::int64_t Vga::DotAt(Picos t) const {
  return MulDiv(t - state_.raster_origin, timing_.dot_clock_hz, kPicosPerSecond);
}

Picos Vga::TimeOfDot(std::int64_t dot) const {
  // Rounded up, so that the time returned does not still belong to the dot before.
  return state_.raster_origin + MulDivUp(dot, kPicosPerSecond, timing_.dot_clock_hz);
}

// Expects t no earlier than raster_origin, since the remainder of a negative dot count would be
// negative.
bool Vga::InVerticalRetrace(Picos t) const {
  const std::int64_t line = (DotAt(t) % timing_.DotsPerFrame()) / timing_.dots_per_line;
  return line >= timing_.retrace_start_line &&
         line < timing_.retrace_start_line + timing_.retrace_lines;
}

Picos Vga::NextRetraceStart(Picos t) const {
  const std::int64_t frame = timing_.DotsPerFrame();
  const std::int64_t start =
      static_cast<std::int64_t>(timing_.retrace_start_line) * timing_.dots_per_line;
  // The + 1 makes the result strictly later: exactly on a retrace start the quotient is that
  // frame, and the next one is returned. At dot 0 with start 329600 the floor is -1, so k is 0,
  // this frame's own retrace.
  const std::int64_t k = FloorDiv(DotAt(t) - start, frame) + 1;
  return TimeOfDot(k * frame + start);
}

Picos Vga::NextRetraceEdge(Picos t, bool want) const {
  if (InVerticalRetrace(t) == want) return t;
  if (want) return NextRetraceStart(t);
  const std::int64_t frame = timing_.DotsPerFrame();
  const std::int64_t start =
      static_cast<std::int64_t>(timing_.retrace_start_line) * timing_.dots_per_line;
  // No + 1 here: t lies inside a retrace, so k is the frame whose retrace is running, and the
  // result is the first dot after its last line.
  const std::int64_t k = FloorDiv(DotAt(t) - start, frame);
  return TimeOfDot(k * frame + start +
                   static_cast<std::int64_t>(timing_.retrace_lines) * timing_.dots_per_line);
}

std::uint8_t Vga::InputStatus1(Picos t) const {
  const std::int64_t in_frame = DotAt(t) % timing_.DotsPerFrame();
  const std::int64_t line = in_frame / timing_.dots_per_line;
  const std::int64_t dot = in_frame % timing_.dots_per_line;
  std::uint8_t bits = 0;
  if (line >= timing_.retrace_start_line &&
      line < timing_.retrace_start_line + timing_.retrace_lines) {
    bits |= status::kVerticalRetrace;
  }
  // Set beside the shown dots of every line as well as below the last shown line, so it also
  // changes within a line, unlike the retrace bit.
  if (line >= timing_.display_lines || dot >= timing_.display_dots) bits |= status::kDisplayDisabled;
  return bits;
}

void Vga::TakeOverDisplayStart() {
  // The two halves are written separately; joining them only here keeps a start address changed
  // mid-frame out of shown_start until the takeover.
  state_.shown_start = static_cast<std::uint32_t>((state_.registers.crtc[crtc::kStartAddressHigh] << 8) |
                                            state_.registers.crtc[crtc::kStartAddressLow]);
  state_.shown_panning = state_.registers.attr[attr::kPelPanning];
}

}  // namespace brenthaly::machine
