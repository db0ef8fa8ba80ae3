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

// The four planes' bytes at one offset, plane p in byte p (bits 8p to 8p+7):
// the adapter reads and writes all four planes of an offset at once, so the
// latches, the map mask and the bit mask apply to one word. A word store
// also cannot be taken for a store to the bus's clock or flags, as a byte
// store could.
using PlaneWord = std::uint32_t;
// A byte repeated into each plane's byte; a 4-bit plane mask as 0xFF in the
// bytes of the planes it selects.
constexpr PlaneWord EveryPlane(std::uint8_t value) { return value * PlaneWord{0x01010101}; }
constexpr PlaneWord PlaneBytes(std::uint8_t planes) {
  return ((planes & 0x0Fu) * PlaneWord{0x00204081} & PlaneWord{0x01010101}) * 0xFF;
}
// All four planes as separate byte arrays.
using PlaneArrays = std::array<std::array<std::uint8_t, kPlaneBytes>, 4>;
inline constexpr std::int64_t kDotClock25MHz = 25'175'000;
inline constexpr std::int64_t kDotClock28MHz = 28'322'000;

class BeamScanout;
class Recorder;

// Every register and every internal index and step of the adapter's ports.
struct VgaRegisters {
  std::uint8_t misc_output = 0;
  std::uint8_t seq_index = 0;
  std::array<std::uint8_t, seq::kCount> seq{};
  std::uint8_t gfx_index = 0;
  std::array<std::uint8_t, gfx::kCount> gfx{};
  std::uint8_t crtc_index = 0;
  std::array<std::uint8_t, crtc::kCount> crtc{};
  std::uint8_t attr_index = 0;    // bits 0-4 index, bit 5 palette address source
  bool attr_expect_data = false;  // the attribute controller's flip-flop
  std::array<std::uint8_t, attr::kCount> attr{};
  int dac_write_index = 0;
  int dac_read_index = 0;
  int dac_write_component = 0;  // 0 red, 1 green, 2 blue
  int dac_read_component = 0;
  bool dac_last_was_read = false;

  template <class F>
  void Fields(F&& f) { List(*this, f); }
  template <class F>
  void Fields(F&& f) const { List(*this, f); }
  bool operator==(const VgaRegisters&) const = default;

 private:
  template <class S, class F>
  static void List(S& s, F& f) {
    f("misc_output", s.misc_output);
    f("seq_index", s.seq_index);
    f("seq", s.seq);
    f("gfx_index", s.gfx_index);
    f("gfx", s.gfx);
    f("crtc_index", s.crtc_index);
    f("crtc", s.crtc);
    f("attr_index", s.attr_index);
    f("attr_expect_data", s.attr_expect_data);
    f("attr", s.attr);
    f("dac_write_index", s.dac_write_index);
    f("dac_read_index", s.dac_read_index);
    f("dac_write_component", s.dac_write_component);
    f("dac_read_component", s.dac_read_component);
    f("dac_last_was_read", s.dac_last_was_read);
  }
};

// Everything the adapter carries from one moment to the next: memory,
// latches, registers, the DAC, when its raster started, and what the last
// frame handed over was scanned from. What is derived from it (the timing,
// the decoded write path, the fast paths) and what is attached (a recorder,
// a watcher) live in Vga and are made again by Vga::Load.
struct VgaState {
  std::array<PlaneWord, kPlaneBytes> planes{};
  PlaneWord latches = 0;
  VgaRegisters registers;
  std::array<std::uint8_t, 768> dac{};  // 6-bit components, entry 0 first
  Picos raster_origin = 0;              // when the raster last started from its top
  // Display start and pel panning as taken over at the last retrace.
  std::uint32_t shown_start = 0;
  std::uint8_t shown_panning = 0;
  int cursor_blink_frames = 0;
  // What the last frame handed over was scanned from, beyond the registers
  // and memory: set on every write that the scan-out would see.
  bool display_changed = true;
  bool handed_over = false;
  std::uint32_t handed_start = 0;
  std::uint8_t handed_panning = 0;
  bool handed_cursor = false;

  template <class F>
  void Fields(F&& f) { List(*this, f); }
  template <class F>
  void Fields(F&& f) const { List(*this, f); }
  bool operator==(const VgaState&) const = default;

 private:
  template <class S, class F>
  static void List(S& s, F& f) {
    f("planes", s.planes);
    f("latches", s.latches);
    f("registers", s.registers);
    f("dac", s.dac);
    f("raster_origin", s.raster_origin);
    f("shown_start", s.shown_start);
    f("shown_panning", s.shown_panning);
    f("cursor_blink_frames", s.cursor_blink_frames);
    f("display_changed", s.display_changed);
    f("handed_over", s.handed_over);
    f("handed_start", s.handed_start);
    f("handed_panning", s.handed_panning);
    f("handed_cursor", s.handed_cursor);
  }
};

// A point of the raster: the scan line from the top of the frame (line 0 is
// the first shown line) and the dot within it, by the CRT controller's
// totals.
struct ScanPosition {
  int line = 0;
  int dot = 0;
  bool in_retrace = false;  // bit 3 of input status 1
  bool in_display = false;  // inside the shown lines and dots
  bool operator==(const ScanPosition&) const = default;
};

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
  // Vga is not copied: its state is (State(), Load()).
  Vga(const Vga&) = delete;
  Vga& operator=(const Vga&) = delete;

  // The adapter's state, and the adapter going on from one taken from an
  // adapter of the same machine: the derived values are made again and the
  // recorder and watcher attached now stay attached.
  const VgaState& State() const { return state_; }
  void Load(const VgaState& state);

  // Port access. `now` is the virtual time at which the access completes.
  std::uint8_t ReadPort(std::uint16_t port, Picos now);
  void WritePort(std::uint16_t port, std::uint8_t value);

  // Processor access to the 64 KiB window at segment 0xA000.
  std::uint8_t ReadMemory(std::uint16_t offset);
  void WriteMemory(std::uint16_t offset, std::uint8_t value);

  // The fast paths, for the bus's inline accesses: each may be taken only
  // while its flag says so; everything else goes through ReadPort,
  // WritePort, ReadMemory and WriteMemory. While KeepOffFastPaths(true)
  // holds, no flag is set, so that whoever watches the general paths sees
  // every access.
  void KeepOffFastPaths(bool off);
  // The map mask, read map and bit mask (a beam scan-out does not read
  // them), and the DAC's data port (it does).
  bool FastPorts() const { return fast_ports_; }
  bool FastDacPort() const { return fast_dac_port_; }
  bool FastWrite() const { return fast_write_; }
  bool FastRead() const { return fast_read_; }
  // Whether the fast write path applies but for a beam scan-out attached,
  // whose writes it does not see go that way all the same (scanout.h).
  bool FastPathUnrecorded() const { return fast_path_ && recorder_ == nullptr; }
  void MarkDisplayChanged() { state_.display_changed = true; }
  inline void WriteMemoryFast(std::uint16_t offset, std::uint8_t value);
  inline std::uint8_t ReadMemoryFast(std::uint16_t offset);
  // `count` fast writes of `value` from `offset` on, wrapping at 64 KiB.
  void FillMemoryFast(std::uint16_t offset, std::uint32_t count, std::uint8_t value);
  // `count` fast writes of bytes[i] at offset + i, wrapping at 64 KiB.
  void WriteMemoryRunFast(std::uint16_t offset, const std::uint8_t* bytes, std::uint32_t count);
  // `count` fast pairs of a read at `from` and a write at `to`, both moving
  // on by `step` (1 or -1) and wrapping at 64 KiB: the write is of the byte
  // read when `move`, of `value` (through the latches the read loaded) when
  // not.
  void CopyMemoryFast(std::uint16_t from, std::uint16_t to, std::uint32_t count, int step, bool move,
                      std::uint8_t value);
  // Word writes of an index and its register that planar drawing makes
  // before nearly every pixel (ports 0x3C4 and 0x3CE): the same as the two
  // byte writes.
  void WriteMapMask(std::uint8_t value) {
    state_.registers.seq_index = seq::kMapMask;
    state_.registers.seq[seq::kMapMask] = value;
    map_mask_ = value & 0x0F;
    map_mask_bytes_ = PlaneBytes(map_mask_);
  }
  void WriteReadMap(std::uint8_t value) {
    state_.registers.gfx_index = gfx::kReadMapSelect;
    state_.registers.gfx[gfx::kReadMapSelect] = value;
    read_plane_ = value & 3;
    read_shift_ = 8 * read_plane_;
  }
  void WriteBitMask(std::uint8_t value) {
    state_.registers.gfx_index = gfx::kBitMask;
    state_.registers.gfx[gfx::kBitMask] = value;
    bit_mask_ = value;
    bit_mask_bytes_ = EveryPlane(value);
  }
  // A byte to the DAC's write index (0x3C8) and to its data port (0x3C9),
  // as WritePort does them.
  void WriteDacIndex(std::uint8_t value) {
    state_.registers.dac_write_index = value;
    state_.registers.dac_write_component = 0;
    state_.registers.dac_last_was_read = false;
  }
  inline void WriteDacData(std::uint8_t value);

  // Timing. Changes to the clock select or the CRTC timing registers restart
  // the raster at the time of the change (see Machine).
  const RasterTiming& Timing() const { return timing_; }
  bool TakeTimingChanged() {
    const bool changed = (after_write_ & kTimingChanged) != 0;
    after_write_ &= static_cast<std::uint8_t>(~kTimingChanged);
    return changed;
  }
  // Whether the bus has work after a port write: a new timing to start, or
  // a recorder to tell. One test on the port paths for both.
  bool AfterWriteWork() const { return after_write_ != 0; }
  void RestartRaster(Picos now) {
    state_.raster_origin = now;
    if (scanout_ != nullptr) NoteRasterRestart();
  }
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
  // Whoever takes the planes to write may change what is shown: the display
  // counts as changed and a recorder as every block written. A view reads
  // PlaneWords(), which changes nothing.
  std::array<PlaneWord, kPlaneBytes>& PlanesToWrite() {
    state_.display_changed = true;
    if (recorder_ != nullptr) NotePlanesTaken();
    return state_.planes;
  }
  const std::array<PlaneWord, kPlaneBytes>& PlaneWords() const { return state_.planes; }
  std::uint8_t PlaneByte(int plane, std::uint32_t offset) const {
    return static_cast<std::uint8_t>(state_.planes[offset & 0xFFFF] >> (8 * (plane & 3)));
  }
  void SetPlaneByte(int plane, std::uint32_t offset, std::uint8_t value) {
    const int shift = 8 * (plane & 3);
    PlaneWord& word = state_.planes[offset & 0xFFFF];
    word = (word & ~(PlaneWord{0xFF} << shift)) | (PlaneWord{value} << shift);
    state_.display_changed = true;
  }
  // A copy of the four planes, each as its bytes, and the planes set from
  // such a copy.
  PlaneArrays Planes() const;
  void SetPlanes(const PlaneArrays& planes);
  const VgaRegisters& Registers() const { return state_.registers; }
  std::uint8_t Seq(int index) const { return state_.registers.seq[index]; }
  std::uint8_t Gfx(int index) const { return state_.registers.gfx[index]; }
  std::uint8_t Crtc(int index) const { return state_.registers.crtc[index]; }
  std::uint8_t Attr(int index) const { return state_.registers.attr[index]; }
  std::uint8_t MiscOutput() const { return state_.registers.misc_output; }
  std::array<std::uint8_t, 4> Latches() const {
    return {static_cast<std::uint8_t>(state_.latches), static_cast<std::uint8_t>(state_.latches >> 8),
            static_cast<std::uint8_t>(state_.latches >> 16), static_cast<std::uint8_t>(state_.latches >> 24)};
  }
  const std::array<std::uint8_t, 768>& Dac() const { return state_.dac; }
  void SetDacEntry(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b);
  void SetCrtcDirect(int index, std::uint8_t value);
  void SetSeqDirect(int index, std::uint8_t value);
  void SetGfxDirect(int index, std::uint8_t value);
  void SetAttrDirect(int index, std::uint8_t value);
  void SetMiscDirect(std::uint8_t value);
  std::uint32_t LatchedStart() const { return state_.shown_start; }
  bool TextMode() const { return (state_.registers.attr[attr::kModeControl] & 0x01) == 0; }

  // The text cursor's blink phase, advanced by the machine once a frame.
  void AdvanceCursorBlink() { ++state_.cursor_blink_frames; }

  // vga_state.cpp: the scan position at `t`.
  ScanPosition PositionAt(Picos t) const;
  // While a recorder is attached every processor write to video memory
  // takes the general path, which tells it what was written (recorder.h).
  void SetRecorder(Recorder* recorder);
  Recorder* AttachedRecorder() const { return recorder_; }
  // While a beam scan-out is attached every port write and processor write
  // to video memory takes the general path, and the bus tells it of each
  // before it is made (scanout.h).
  void SetScanout(BeamScanout* scanout);
  BeamScanout* AttachedScanout() const { return scanout_; }

 private:
  friend class BeamScanout;  // reads what the scan-out reads, dot by dot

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
  std::uint8_t ReadDacData();
  // vga_memory.cpp
  std::uint8_t ApplyLogic(int plane, std::uint8_t data) const;
  void WriteMemoryGeneral(std::uint16_t offset, std::uint8_t value);
  std::uint8_t ReadMemoryGeneral(std::uint16_t offset);
  // vga_state.cpp
  void NotePlanesTaken();
  void NoteRasterRestart();
  // Whether something attached watches the general paths' writes.
  bool Observed() const { return recorder_ != nullptr || scanout_ != nullptr; }
  void UpdatePortPaths() {
    fast_ports_ = !off_fast_paths_ && recorder_ == nullptr;
    fast_dac_port_ = fast_ports_ && scanout_ == nullptr;
  }
  // vga_draw.cpp
  void HandOver(Frame& frame, std::uint64_t frame_counter);
  void SetFrameSize(Frame& frame) const;
  bool CursorShown() const;
  void ScanOutGraphics(Frame& frame) const;
  void ScanOutText(Frame& frame) const;

  VgaState state_;

  // Derived from the registers when they are written (and by Load).
  enum class Addressing { kUnchained, kChain4, kOddEven };
  Addressing addressing_ = Addressing::kUnchained;
  bool window_at_a000_ = true;
  bool write_simple_ = true;  // write mode 0, no rotation, function or set/reset
  bool fast_path_ = true;     // unchained, simple writes, window at 0xA000
  // The fast path for writes, once this frame's memory is marked changed: the
  // first write after a frame is handed over takes the general path, which
  // marks it, so that the writes after it need not.
  bool fast_write_ = false;
  bool fast_read_ = true;  // the fast path, read mode 0
  bool off_fast_paths_ = false;
  bool fast_ports_ = true;
  bool fast_dac_port_ = true;
  bool read_mode0_ = true;
  int read_plane_ = 0;
  int read_shift_ = 0;  // 8 * read_plane_
  std::uint8_t map_mask_ = 0x0F;
  std::uint8_t bit_mask_ = 0xFF;
  PlaneWord map_mask_bytes_ = PlaneBytes(0x0F);
  PlaneWord bit_mask_bytes_ = EveryPlane(0xFF);

  RasterTiming timing_{};
  // What the bus does after a port write (AfterWriteWork).
  static constexpr std::uint8_t kTimingChanged = 1;
  static constexpr std::uint8_t kRecording = 2;
  std::uint8_t after_write_ = 0;

  // Attached.
  Recorder* recorder_ = nullptr;
  BeamScanout* scanout_ = nullptr;
};

// Fast paths of the processor's video memory access, inline for the show's
// inner loops; everything else goes through the general path. Write mode 0
// without rotation, logic or set/reset: the bit mask takes the processor's
// byte where set and the latches elsewhere, in the planes of the map mask.
inline void Vga::WriteMemoryFast(std::uint16_t offset, std::uint8_t value) {
  PlaneWord& word = state_.planes[offset];
  const PlaneWord data = (EveryPlane(value) & bit_mask_bytes_) | (state_.latches & ~bit_mask_bytes_);
  word = (word & ~map_mask_bytes_) | (data & map_mask_bytes_);
}

inline std::uint8_t Vga::ReadMemoryFast(std::uint16_t offset) {
  state_.latches = state_.planes[offset];
  return static_cast<std::uint8_t>(state_.latches >> read_shift_);
}

inline void Vga::WriteMemory(std::uint16_t offset, std::uint8_t value) {
  if (fast_write_) {
    WriteMemoryFast(offset, value);
    return;
  }
  WriteMemoryGeneral(offset, value);
}

inline std::uint8_t Vga::ReadMemory(std::uint16_t offset) {
  if (fast_read_) return ReadMemoryFast(offset);
  return ReadMemoryGeneral(offset);
}

inline void Vga::WriteDacData(std::uint8_t value) {
  std::uint8_t& entry = state_.dac[static_cast<std::size_t>(state_.registers.dac_write_index * 3 + state_.registers.dac_write_component)];
  if (entry != (value & 0x3F)) state_.display_changed = true;
  entry = value & 0x3F;
  if (++state_.registers.dac_write_component == 3) {
    state_.registers.dac_write_component = 0;
    state_.registers.dac_write_index = (state_.registers.dac_write_index + 1) & 0xFF;
  }
}

}  // namespace brenthaly::machine
