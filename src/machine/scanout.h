// The picture as the beam scanned it. The adapter's own scan-out (Vga::ScanOut)
// draws a whole frame at the start of the vertical retrace from memory, the
// DAC and the registers as they stand then. A monitor sees each dot as it
// stood when the beam reached it: the display start is latched at the
// retrace start (as the adapter does it), pel panning is taken at the start
// of each scan line, and rows advance by the maximum scan line and double
// scanning as the registers give them line by line.
//
// Attached to the adapter like the recorder: while one is attached, port
// writes and processor writes to video memory leave the fast paths, and the
// bus tells it of each before it is made, at the time it completes. A write
// that changes what the scan-out reads (a DAC entry, a CRTC, attribute,
// clocking-mode or miscellaneous output register, a byte inside the shown
// window of video memory, a BIOS call) between the first shown dot and the
// retrace first draws the dots the beam has passed, from the state before
// it. A frame in which none falls is the adapter's own frame, handed over as
// it is; one in which some do is drawn to its end at the retrace and, where
// it differs, handed over as a frame of its own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/clock.h"
#include "machine/frame.h"
#include "machine/vga.h"
#include "machine/vga_registers.h"

namespace brenthaly::machine {

struct ScanoutOptions {
  // Hand the host the picture as scanned in place of the adapter's own
  // (--scanout beam). Without it the machine hands over the adapter's frame
  // and the scanned one is only read, beside it, by a view.
  bool hand_over = false;
  // Keep the registers and the DAC as of the start of every shown scan line
  // of the last frame (about 850 bytes a line), for a view.
  bool keep_lines = false;
};

// The registers the scan-out reads and the DAC, as of one scan line.
struct ScanLineState {
  std::uint8_t misc_output = 0;
  std::array<std::uint8_t, seq::kCount> seq{};
  std::array<std::uint8_t, crtc::kCount> crtc{};
  std::array<std::uint8_t, attr::kCount> attr{};
  std::array<std::uint8_t, 768> dac{};  // 6-bit components, entry 0 first
  bool operator==(const ScanLineState&) const = default;
};

class BeamScanout {
 public:
  explicit BeamScanout(ScanoutOptions options = {});
  const ScanoutOptions& Options() const { return options_; }

  // --- Fed by the bus, the BIOS and the adapter --------------------------------
  // Each is called before the write is made; `now` is when it completes.
  void BeforePortWrite(const Vga& vga, Picos now, std::uint16_t port, std::uint8_t value);
  // A word write: its low byte to `port`, its high byte to the next port,
  // which the low byte may have selected a register for.
  void BeforeWordWrite(const Vga& vga, Picos now, std::uint16_t port, std::uint16_t value);
  void BeforeMemoryWrite(const Vga& vga, Picos now, std::uint16_t offset);
  // Whether BeforeMemoryWrite(vga, now, offset) may do anything. It does
  // nothing for a write outside the shown window of video memory, nor for
  // one before the beam reaches the frame's first shown line, nor once the
  // frame is drawn to its end: the bus leaves those out.
  bool Attends(const Vga& vga, Picos now, std::uint16_t offset) const {
    return now >= attend_from_ && (window_stale_ || InWindow(vga, offset));
  }
  // A BIOS call that sets registers, the DAC or memory itself.
  void BeforeBios(const Vga& vga, Picos now);
  // The raster started again from its top (a new timing): what was drawn of
  // the frame in progress is never shown.
  void OnRasterRestart();

  // Of `count` processor writes to video memory, the first at `offset`
  // and each `step` (1 or -1) after the one before, the first completing
  // `each` after `now` and each the next `each` later: how many come before
  // the first that Attends() would be true of.
  std::uint32_t Unattended(const Vga& vga, Picos now, Picos each, std::uint16_t offset, int step,
                           std::uint32_t count) const;

  // --- Fed by the machine at the start of a vertical retrace ---------------------
  // Once the adapter has scanned `frame` (pixels or not): the frame to hand
  // over. That is `frame` itself where the picture as scanned is the same
  // (with its change flag set when the frame before was not the same), and
  // Scanned() where it differs.
  const Frame& EndFrame(const Vga& vga, Frame& frame);
  // Once the new display start has been taken over: a new frame begins.
  void BeginFrame();

  // --- Read by the views ------------------------------------------------------
  // Whether the last frame as scanned differs from the adapter's frame; where
  // it does, Scanned() is it and DiffMask() has 1 at every pixel that differs.
  bool Differs() const { return differs_; }
  const Frame& Scanned() const { return scanned_; }
  const std::vector<std::uint8_t>& DiffMask() const { return mask_; }
  // The first shown scan line of the last frame whose dots some write
  // changed while it was scanned (-1 for none): below it, all is as scanned
  // from the state at the retrace.
  int FirstChangedLine() const { return first_changed_line_; }
  // With keep_lines, the registers and DAC as of the start of shown scan
  // line `line` of the last frame (clamped to the shown lines).
  ScanLineState LineState(int line) const;
  // The same for every shown line, line 0 first: one state for all of them
  // where no write fell in the shown lines.
  std::span<const ScanLineState> LineStates() const {
    if (last_lines_.empty()) return {&last_state_, 1};
    return last_lines_;
  }
  // How many frames had more than 256 colours as scanned, which a frame
  // cannot carry: those keep the adapter's frame (none in the show).
  std::uint64_t Overflows() const { return overflows_; }

 private:
  // The shown dot the beam has reached at `now`: -1 before the first one of
  // the frame in progress, Dots() once past the last.
  std::int64_t DotOf(const Vga& vga, Picos now) const;
  // Before a write that changes what the scan-out reads.
  void BeforeChange(const Vga& vga, Picos now, bool geometry);
  std::int64_t Dots() const { return static_cast<std::int64_t>(width_) * height_; }
  // Draws the shown dots the beam passes up to `now`, from the state as it
  // is; the first call in a frame starts the frame's own picture.
  void CatchUp(const Vga& vga, Picos now);
  void Start(const Vga& vga);
  void DrawTo(const Vga& vga, std::int64_t to);
  void StartLine(const Vga& vga, int line);
  void DrawGraphics(const Vga& vga, int line, int from, int to);
  void DrawText(const Vga& vga, int line, int from, int to);
  // The window of video memory (plane offsets) that the frame in progress
  // shows, for BeforeMemoryWrite.
  void UpdateWindow(const Vga& vga);
  bool InWindow(const Vga& vga, std::uint16_t offset) const {
    if (window_bytes_ >= kPlaneBytes) return true;
    std::uint32_t plane_offset = offset;
    switch (vga.addressing_) {
      case Vga::Addressing::kChain4:
        plane_offset = offset & 0xFFFCu;
        break;
      case Vga::Addressing::kOddEven:
        plane_offset = offset & 0xFFFEu;
        break;
      case Vga::Addressing::kUnchained:
        break;
    }
    return ((plane_offset - window_base_) & 0xFFFFu) < window_bytes_;
  }
  // After a memory write was seen: from when the next one may matter.
  void UpdateAttention(const Vga& vga, Picos now);
  static ScanLineState StateOf(const Vga& vga);
  // Brings colours_ up to the DAC.
  void UpdateColours(const Vga& vga);

  ScanoutOptions options_;

  // The frame in progress.
  bool started_ = false;
  int width_ = 0;   // shown dots a line
  int height_ = 0;  // shown lines
  std::int64_t drawn_ = 0;  // dots drawn so far
  // Each shown dot as the DAC index in the top byte and its 8-bit RGB in
  // the low three.
  std::vector<std::uint32_t> dots_;
  std::vector<std::uint32_t> samples_;  // the dots the frame's pixels are taken from
  std::vector<ScanLineState> lines_;
  int changed_line_ = -1;
  bool geometry_changed_ = false;  // a register other than the DAC's, or a BIOS call
  // The CRT controller's counters at the line being drawn.
  std::uint32_t row_address_ = 0;  // in bytes of the memory address counter
  int row_scan_ = 0;
  int line_panning_ = 0;
  // Each DAC entry as a dot holds it; entries written since it was taken.
  std::array<std::uint32_t, 256> colours_{};
  bool colours_stale_ = true;
  std::vector<std::uint8_t> stale_entries_;
  bool window_stale_ = true;
  // Processor writes to video memory before this time need not be seen.
  Picos attend_from_ = 0;
  std::uint32_t window_base_ = 0;
  std::uint32_t window_bytes_ = 0;

  // The last frame.
  bool differs_ = false;
  bool differed_before_ = false;
  int first_changed_line_ = -1;
  Frame scanned_;
  std::vector<std::uint8_t> mask_;
  std::vector<ScanLineState> last_lines_;
  ScanLineState last_state_;
  std::uint64_t overflows_ = 0;
};

}  // namespace brenthaly::machine
