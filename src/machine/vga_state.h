// The adapter's whole visible state as one value: what a study view shows
// and what a test compares. Taken by Vga::State and put back by
// Vga::LoadState; the registers are decoded here for a reader.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/vga.h"

namespace brenthaly::machine {

using VgaPlanes = PlaneArrays;

// Every register and every internal index and step of the adapter's ports.
struct VgaRegisters {
  std::uint8_t misc_output = 0;
  std::array<std::uint8_t, seq::kCount> seq{};
  std::array<std::uint8_t, gfx::kCount> gfx{};
  std::array<std::uint8_t, crtc::kCount> crtc{};
  std::array<std::uint8_t, attr::kCount> attr{};
  std::uint8_t seq_index = 0;
  std::uint8_t gfx_index = 0;
  std::uint8_t crtc_index = 0;
  std::uint8_t attr_index = 0;         // bits 0-4 index, bit 5 palette address source
  bool attr_expect_data = false;       // the attribute controller's flip-flop
  int dac_write_index = 0;
  int dac_write_component = 0;         // 0 red, 1 green, 2 blue
  int dac_read_index = 0;
  int dac_read_component = 0;
  bool dac_last_was_read = false;
  bool operator==(const VgaRegisters&) const = default;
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

struct VgaState {
  VgaRegisters registers;
  std::array<std::uint8_t, 768> dac{};  // 6-bit components, entry 0 first
  VgaPlanes planes{};
  std::array<std::uint8_t, 4> latches{};
  // The display start and pel panning as taken over at the last retrace.
  std::uint32_t shown_start = 0;
  std::uint8_t shown_panning = 0;
  // Derived from the registers.
  RasterTiming timing;
  Picos raster_origin = 0;  // when the raster last started from its top
  // The scan position at the time the state was taken.
  Picos time = 0;
  ScanPosition position;
};

// The registers as a reader names them.
struct VgaDecoded {
  std::int64_t dot_clock_hz = 0;
  int dots_per_char = 8;
  int horizontal_total_dots = 0;
  int vertical_total_lines = 0;
  int display_dots = 0;
  int display_lines = 0;
  int retrace_start_line = 0;
  int retrace_lines = 0;
  double refresh_hz = 0;
  int row_pitch_bytes = 0;      // bytes from one row of the display to the next
  int lines_per_row = 1;        // scan lines per row of the picture (max scan line and double scan)
  int pixels_per_line = 0;      // graphics: the picture's size
  int picture_lines = 0;
  const char* addressing = "";  // "unchained", "chain 4", "odd/even"
  bool graphics = false;
  bool colour_256 = false;
  bool crtc_locked = false;     // 0x11 bit 7 protects 0x00-0x07
  std::uint8_t map_mask = 0;
  int read_plane = 0;
  int write_mode = 0;
  int read_mode = 0;
  std::uint8_t bit_mask = 0;
  int rotate = 0;
  const char* logic = "";       // "none", "and", "or", "xor"
  std::uint32_t start_register = 0;  // as the two start bytes hold it now
  int line_compare = 0;
  int pel_panning_register = 0;
};

VgaDecoded Decode(const VgaState& state);

// The name of the register a port write goes to and what its value means,
// for the list of a frame's writes: e.g. ("map mask", "planes 0 1 2 3").
struct RegisterMeaning {
  std::string name;
  std::string meaning;
};
// `index` is the register selected for a data port (the sequencer's,
// graphics controller's or CRT controller's index, the attribute index, the
// DAC entry), `component` the DAC component (0 to 2) of a data write.
RegisterMeaning DescribePortWrite(std::uint16_t port, std::uint8_t index, int component, bool is_index,
                                  std::uint8_t value);

}  // namespace brenthaly::machine
