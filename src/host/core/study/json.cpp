/*
 * Writes one frame's study data as a single JSON object, appended piece by piece to one string in
 * a fixed order: the frame's own figures, the decoded timing, the registers now and before, the
 * block maps, the step names and lines, and last the port accesses. The small helpers each append
 * a finished value and leave the separating commas to their caller. Everything is read from the
 * arguments and nothing is kept between calls, so the recorder and the adapter must both still
 * stand at the frame being described.
 */
#include "host/core/study/json.h"

#include <cinttypes>
#include <cstdio>
#include <span>

namespace brenthaly::host {

namespace {

// Bytes from 0x80 up pass through unchanged, so text beyond ASCII has to be UTF-8 already for the
// result to be valid JSON.
void Quote(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

// Appends a whole member, name and list. The name is not escaped, so it must hold no quote or
// backslash.
template <std::size_t N>
void Bytes(std::string& out, const char* name, const std::array<std::uint8_t, N>& values) {
  out += '"';
  out += name;
  out += "\":[";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ',';
    out += std::to_string(values[i]);
  }
  out += ']';
}

// Two digits a byte, high half first, so byte i stands at characters 2i and 2i + 1: the bytes
// 0x0f, 0xa0 give "0fa0".
void Hex(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '"';
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  out += '"';
}

// Serves both "registers" and "before", so the two objects have the same keys and can be compared
// member by member.
void Registers(std::string& out, const machine::VgaRegisters& r) {
  out += "{\"misc\":" + std::to_string(r.misc_output) + ",";
  Bytes(out, "seq", r.seq);
  out += ',';
  Bytes(out, "gfx", r.gfx);
  out += ',';
  Bytes(out, "crtc", r.crtc);
  out += ',';
  Bytes(out, "attr", r.attr);
  out += ",\"seqIndex\":" + std::to_string(r.seq_index) + ",\"gfxIndex\":" + std::to_string(r.gfx_index) +
         ",\"crtcIndex\":" + std::to_string(r.crtc_index) + ",\"attrIndex\":" + std::to_string(r.attr_index) +
         ",\"attrFlipFlop\":\"" + (r.attr_expect_data ? "data" : "index") + "\",\"dacWriteIndex\":" +
         std::to_string(r.dac_write_index) + ",\"dacWriteComponent\":" + std::to_string(r.dac_write_component) +
         ",\"dacReadIndex\":" + std::to_string(r.dac_read_index) + ",\"dacReadComponent\":" +
         std::to_string(r.dac_read_component) + "}";
}

}  // namespace

std::string StudyFrameJson(const machine::Frame& frame, std::uint64_t hash, const machine::Vga& vga,
                           const machine::Recorder& recorder, const machine::VgaRegisters& before,
                           std::uint8_t shown_panning, const std::string& note, std::uint64_t last,
                           bool events) {
  // The record is the last one the recorder closed and is not looked up by frame.number, so the
  // call has to come before another frame is closed.
  const machine::FrameRecord& record = recorder.LastFrame();
  const machine::VgaDecoded d = machine::Decode(vga.Registers(), vga.Timing());
  std::string out;
  // A starting size only, to save regrowth: 1,000 port accesses reserve 100,096 bytes, and the
  // string still grows if that falls short.
  out.reserve(4096 + record.ports.size() * 96);
  char text[512];
  // The hash goes out as 16 hexadecimal digits in quotes, because a reader that keeps JSON numbers
  // as doubles holds whole numbers exactly only up to 2^53. Times are divided down from
  // picoseconds to seconds.
  std::snprintf(text, sizeof text,
                "{\"frame\":%" PRIu64 ",\"t\":%.6f,\"began\":%.6f,\"hash\":\"%016" PRIx64
                "\",\"width\":%d,\"height\":%d,\"shownStart\":%" PRIu32 ",\"start\":%" PRIu32
                ",\"panning\":%u,\"shownPanning\":%u,\"step\":%" PRIu32 ",",
                frame.number, static_cast<double>(frame.time) / machine::kPicosPerSecond,
                static_cast<double>(record.began) / machine::kPicosPerSecond, hash, frame.width, frame.height,
                frame.start, record.start, static_cast<unsigned>(record.panning), static_cast<unsigned>(shown_panning),
                record.step);
  out += text;
  std::snprintf(text, sizeof text,
                "\"timing\":{\"dotClockHz\":%" PRId64
                ",\"dotsPerChar\":%d,\"dotsPerLine\":%d,\"linesPerFrame\":%d,\"displayDots\":%d,"
                "\"displayLines\":%d,\"retraceStartLine\":%d,\"retraceLines\":%d,\"refreshHz\":%.4f,"
                "\"rowPitch\":%d,\"linesPerRow\":%d,\"pictureWidth\":%d,\"pictureLines\":%d,\"addressing\":\"%s\","
                "\"graphics\":%s,\"colour256\":%s,\"crtcLocked\":%s,\"mapMask\":%d,\"readPlane\":%d,\"writeMode\":%d,"
                "\"readMode\":%d,\"bitMask\":%d,\"rotate\":%d,\"logic\":\"%s\",\"startRegister\":%" PRIu32
                ",\"lineCompare\":%d,\"pelPanningRegister\":%d},",
                d.dot_clock_hz, d.dots_per_char, d.horizontal_total_dots, d.vertical_total_lines, d.display_dots,
                d.display_lines, d.retrace_start_line, d.retrace_lines, d.refresh_hz, d.row_pitch_bytes,
                d.lines_per_row, d.pixels_per_line, d.picture_lines, d.addressing, d.graphics ? "true" : "false",
                d.colour_256 ? "true" : "false", d.crtc_locked ? "true" : "false", d.map_mask, d.read_plane,
                d.write_mode, d.read_mode, d.bit_mask, d.rotate, d.logic, d.start_register, d.line_compare,
                d.pel_panning_register);
  out += text;
  out += "\"registers\":";
  Registers(out, vga.Registers());
  out += ",\"before\":";
  Registers(out, before);
  out += ",\"blocks\":[";
  // One string for each plane, plane 0 first; the position in the list is all that tells the
  // planes apart.
  for (std::size_t p = 0; p < 4; ++p) {
    if (p > 0) out += ',';
    Hex(out, record.blocks[p]);
  }
  out += "],\"reads\":[";
  for (std::size_t p = 0; p < 4; ++p) {
    if (p > 0) out += ',';
    Hex(out, record.reads[p]);
  }
  out += "],\"dac\":";
  Hex(out, record.dac);
  out += ",\"labels\":[";
  // All the recorder's labels go out, not just those of this frame: the step numbers in "step",
  // "steps" and "ports" are positions in this list, so leaving one out would shift the names after
  // it.
  for (std::size_t i = 0; i < recorder.StepCount(); ++i) {
    if (i > 0) out += ',';
    Quote(out, recorder.StepLabel(static_cast<std::uint32_t>(i)));
  }
  out += "],\"steps\":[";
  for (std::size_t i = 0; i < record.steps.size(); ++i) {
    const machine::StepEvent& s = record.steps[i];
    std::snprintf(text, sizeof text, "%s[%d,%d,%" PRIu32 "]", i > 0 ? "," : "", s.line, s.dot, s.step);
    out += text;
  }
  // [line, dot, port, index, component, value, flags, step, register, meaning]
  // flags: 1 index write, 2 in the retrace, 4 in the shown area, 8 a read,
  // 16 a video BIOS call.
  out += "],\"last\":" + std::to_string(last) + ",\"note\":";
  Quote(out, note);
  // Tells a list left out on request from a frame that had no port accesses, as "ports" is empty
  // in both cases.
  out += events ? ",\"events\":true" : ",\"events\":false";
  out += ",\"ports\":[";
  // Without `events` the loop stops before its first turn, which still leaves a well-formed empty
  // list.
  for (std::size_t i = 0; events && i < record.ports.size(); ++i) {
    const machine::PortEvent& e = record.ports[i];
    // The flags add up: an index write made during the retrace gives 1 + 2 = 3.
    const int flags = (e.is_index ? 1 : 0) | (e.in_retrace ? 2 : 0) | (e.in_display ? 4 : 0) | (e.read ? 8 : 0) |
                      (e.bios ? 16 : 0);
    // The fragment ends in a comma and leaves its bracket open for the two quoted strings that
    // follow.
    std::snprintf(text, sizeof text, "%s[%d,%d,%u,%u,%d,%u,%d,%" PRIu32 ",", i > 0 ? "," : "", e.line, e.dot,
                  static_cast<unsigned>(e.port), static_cast<unsigned>(e.index), e.component,
                  static_cast<unsigned>(e.value), flags, e.step);
    out += text;
    machine::RegisterMeaning meaning;
    // BIOS calls are sorted out first because their index is tested as a call number, not as a
    // register. Index 0 with value 19 reads "set mode 19", the value in decimal; any other index
    // is shown as teletype output.
    if (e.bios) {
      meaning = {"video BIOS", e.index == 0x00 ? "set mode " + std::to_string(e.value) : "teletype output"};
    } else if (e.read) {
      // A read of DAC data is named by its entry; a read of another port gets the words a write of
      // the same register and value would get.
      meaning = e.port == machine::port::kDacData ? machine::RegisterMeaning{"DAC data (read)", "entry " + std::to_string(e.index)}
                                                  : machine::DescribePortWrite(e.port, e.index, e.component, e.is_index, e.value);
    } else {
      meaning = machine::DescribePortWrite(e.port, e.index, e.component, e.is_index, e.value);
    }
    Quote(out, meaning.name);
    out += ',';
    Quote(out, meaning.meaning);
    out += ']';
  }
  out += "]}";
  return out;
}

}  // namespace brenthaly::host
