// The adapter's registers decoded for a reader, and what a port write means:
// what the study views show of the adapter's state (VgaState, in vga.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/vga.h"

namespace brenthaly::machine {

using VgaPlanes = PlaneArrays;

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

VgaDecoded Decode(const VgaRegisters& registers, const RasterTiming& timing);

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
