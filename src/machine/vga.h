// The VGA adapter at register level: four planes of 64 KiB, the latches, the
// sequencer, the graphics controller, the CRT controller, the attribute
// controller and the DAC. The display is derived from the registers alone.
// Each block lives in its own file (vga_seq.cpp, vga_gfx.cpp, vga_crtc.cpp,
// vga_attr.cpp, vga_dac.cpp, vga_memory.cpp, vga_draw.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "machine/clock.h"
#include "machine/frame.h"
#include "machine/vga_registers.h"

namespace brenthaly::machine {

inline constexpr std::uint32_t kPlaneBytes = 65536;
inline constexpr std::int64_t kDotClock25MHz = 25'175'000;
inline constexpr std::int64_t kDotClock28MHz = 28'322'000;

// The raster timing as the CRT controller and the dot clock give it.
struct RasterTiming {
  std::int64_t dot_clock_hz = kDotClock25MHz;
  int dots_per_char = 8;
  int dots_per_line = 800;         // horizontal total
  int lines_per_frame = 449;       // vertical total
  int display_dots = 640;          // horizontal display end
  int display_lines = 400;         // vertical display end
  int retrace_start_line = 412;
  int retrace_lines = 2;

  std::int64_t DotsPerFrame() const {
    return static_cast<std::int64_t>(dots_per_line) * lines_per_frame;
  }
  // Frames per second, exact and in lowest terms.
  Ratio FrameRate() const;
  double RefreshHz() const { return FrameRate().Value(); }
  bool operator==(const RasterTiming&) const = default;
};

class Vga {
 public:
  Vga();
  // A copy is the whole adapter: registers, memory, latches, the raster and
  // what the last frame handed over was scanned from.
  bool operator==(const Vga&) const = default;

  // Port access. `now` is the virtual time at which the access completes.
  std::uint8_t ReadPort(std::uint16_t port, Picos now);
  void WritePort(std::uint16_t port, std::uint8_t value);

  // Processor access to the 64 KiB window at segment 0xA000.
  std::uint8_t ReadMemory(std::uint16_t offset);
  void WriteMemory(std::uint16_t offset, std::uint8_t value);

  // Timing. Changes to the clock select or the CRTC timing registers restart
  // the raster at the time of the change (see Machine).
  const RasterTiming& Timing() const { return timing_; }
  bool TakeTimingChanged() {
    const bool changed = timing_changed_;
    timing_changed_ = false;
    return changed;
  }
  void RestartRaster(Picos now) { raster_origin_ = now; }
  bool InVerticalRetrace(Picos t) const;
  // The first time at or after t at which InVerticalRetrace(t) == want.
  Picos NextRetraceEdge(Picos t, bool want) const;
  // The start of the first vertical retrace strictly after t.
  Picos NextRetraceStart(Picos t) const;
  std::uint8_t InputStatus1(Picos t) const;

  // At the start of a vertical retrace: renders the frame that the retrace
  // ends (from the start address taken over at the previous retrace), then
  // takes over the current start address and pel panning for the next one.
  void ScanOut(Frame& frame, std::uint64_t frame_counter);
  // The same frame's number, start, size, rate and change flag, without its
  // pixels.
  void DescribeFrame(Frame& frame, std::uint64_t frame_counter);
  void TakeOverDisplayStart();

  // Direct access for the machine's own devices (BIOS, console) and tests.
  // Whoever takes the planes to write may change what is shown.
  std::array<std::array<std::uint8_t, kPlaneBytes>, 4>& Planes() {
    display_changed_ = true;
    return planes_;
  }
  const std::array<std::array<std::uint8_t, kPlaneBytes>, 4>& Planes() const { return planes_; }
  std::uint8_t Seq(int index) const { return seq_[index]; }
  std::uint8_t Gfx(int index) const { return gfx_[index]; }
  std::uint8_t Crtc(int index) const { return crtc_[index]; }
  std::uint8_t Attr(int index) const { return attr_[index]; }
  std::uint8_t MiscOutput() const { return misc_output_; }
  std::array<std::uint8_t, 4> Latches() const { return latches_; }
  const std::array<std::uint8_t, 768>& Dac() const { return dac_; }
  void SetDacEntry(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b);
  void SetCrtcDirect(int index, std::uint8_t value);
  void SetSeqDirect(int index, std::uint8_t value);
  void SetGfxDirect(int index, std::uint8_t value);
  void SetAttrDirect(int index, std::uint8_t value);
  void SetMiscDirect(std::uint8_t value);
  std::uint32_t LatchedStart() const { return shown_start_; }
  bool TextMode() const { return (attr_[attr::kModeControl] & 0x01) == 0; }

  // The text cursor's blink phase, advanced by the machine once a frame.
  void AdvanceCursorBlink() { ++cursor_blink_frames_; }

 private:
  // vga_seq.cpp
  void WriteSeq(std::uint8_t value);
  // vga_gfx.cpp
  void WriteGfx(std::uint8_t value);
  void UpdateWritePath();
  // vga_crtc.cpp
  void WriteCrtc(std::uint8_t value);
  void UpdateTiming();
  std::int64_t DotAt(Picos t) const;
  Picos TimeOfDot(std::int64_t dot) const;  // first time whose dot index >= dot
  // vga_attr.cpp
  void WriteAttr(std::uint8_t value);
  std::uint8_t ReadAttrData() const;
  // vga_dac.cpp
  void WriteDacData(std::uint8_t value);
  std::uint8_t ReadDacData();
  // vga_memory.cpp
  std::uint8_t ApplyLogic(int plane, std::uint8_t data) const;
  void WriteMemoryGeneral(std::uint16_t offset, std::uint8_t value);
  std::uint8_t ReadMemoryGeneral(std::uint16_t offset);
  // vga_draw.cpp
  void HandOver(Frame& frame, std::uint64_t frame_counter);
  void SetFrameSize(Frame& frame) const;
  bool CursorShown() const;
  void ScanOutGraphics(Frame& frame) const;
  void ScanOutText(Frame& frame) const;

  std::array<std::array<std::uint8_t, kPlaneBytes>, 4> planes_{};
  std::array<std::uint8_t, 4> latches_{};

  std::uint8_t misc_output_ = 0;
  std::uint8_t seq_index_ = 0;
  std::array<std::uint8_t, seq::kCount> seq_{};
  std::uint8_t gfx_index_ = 0;
  std::array<std::uint8_t, gfx::kCount> gfx_{};
  std::uint8_t crtc_index_ = 0;
  std::array<std::uint8_t, crtc::kCount> crtc_{};
  std::uint8_t attr_index_ = 0;  // bits 0-4 index, bit 5 palette address source
  bool attr_expect_data_ = false;
  std::array<std::uint8_t, attr::kCount> attr_{};

  std::array<std::uint8_t, 768> dac_{};
  int dac_write_index_ = 0;
  int dac_read_index_ = 0;
  int dac_write_component_ = 0;
  int dac_read_component_ = 0;
  bool dac_last_was_read_ = false;

  // Derived from the registers when they are written.
  enum class Addressing { kUnchained, kChain4, kOddEven };
  Addressing addressing_ = Addressing::kUnchained;
  bool window_at_a000_ = true;
  bool write_simple_ = true;  // write mode 0, no rotation, function or set/reset
  bool fast_path_ = true;     // unchained, simple writes, window at 0xA000
  // The fast path for writes, once this frame's memory is marked changed: the
  // first write after a frame is handed over takes the general path, which
  // marks it, so that the writes after it need not.
  bool fast_write_ = false;
  bool read_mode0_ = true;
  int read_plane_ = 0;
  std::uint8_t map_mask_ = 0x0F;
  std::uint8_t bit_mask_ = 0xFF;

  RasterTiming timing_{};
  bool timing_changed_ = false;
  Picos raster_origin_ = 0;

  // Display start and pel panning as taken over at the last retrace.
  std::uint32_t shown_start_ = 0;
  std::uint8_t shown_panning_ = 0;

  int cursor_blink_frames_ = 0;

  // What the last frame handed over was scanned from, beyond the registers
  // and memory: set on every write that the scan-out would see.
  bool display_changed_ = true;
  bool handed_over_ = false;
  std::uint32_t handed_start_ = 0;
  std::uint8_t handed_panning_ = 0;
  bool handed_cursor_ = false;
};

// Fast paths of the processor's video memory access, inline for the show's
// inner loops; everything else goes through the general path.
inline void Vga::WriteMemory(std::uint16_t offset, std::uint8_t value) {
  if (fast_write_) {
    const std::uint8_t mask = map_mask_;
    if (bit_mask_ == 0xFF) {
      if (mask & 1) planes_[0][offset] = value;
      if (mask & 2) planes_[1][offset] = value;
      if (mask & 4) planes_[2][offset] = value;
      if (mask & 8) planes_[3][offset] = value;
      return;
    }
    if (bit_mask_ == 0x00) {
      if (mask & 1) planes_[0][offset] = latches_[0];
      if (mask & 2) planes_[1][offset] = latches_[1];
      if (mask & 4) planes_[2][offset] = latches_[2];
      if (mask & 8) planes_[3][offset] = latches_[3];
      return;
    }
  }
  WriteMemoryGeneral(offset, value);
}

inline std::uint8_t Vga::ReadMemory(std::uint16_t offset) {
  if (fast_path_ && read_mode0_) {
    latches_[0] = planes_[0][offset];
    latches_[1] = planes_[1][offset];
    latches_[2] = planes_[2][offset];
    latches_[3] = planes_[3][offset];
    return latches_[read_plane_];
  }
  return ReadMemoryGeneral(offset);
}

}  // namespace brenthaly::machine
