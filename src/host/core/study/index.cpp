/*
 * Builds a per-frame index of a whole run and answers finds and histories from it without running
 * the show again. RunForStudy drives the pass, whose frame callback hands each frame to Add. Add
 * appends the frame's port keys, runs of written bytes, palette and summary to long shared lists,
 * with the end of each frame's slice noted in key_begin_ and run_begin_. Find tries frames one by
 * one with Meets, which searches those slices by bisection, so their sorted order matters. A
 * frame's number is its position in the lists.
 */
#include "host/core/study/index.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "host/core/progress.h"
#include "host/core/snapshots.h"
#include "host/core/steps.h"
#include "machine/pc.h"
#include "show/entry.h"
#include "show/state.h"

namespace brenthaly::host {

namespace {

// The result is a position in the summary's `writes`. Port 3C6, the pel mask, counts with the DAC,
// and the CRTC's two address pairs, 3B4 and 3D4, count as one kind.
int KindOf(std::uint16_t port) {
  switch (port) {
    case 0x3C6:
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
      return kWriteDac;
    case 0x3C4:
    case 0x3C5:
      return kWriteSeq;
    case 0x3CE:
    case 0x3CF:
      return kWriteGfx;
    case 0x3B4:
    case 0x3B5:
    case 0x3D4:
    case 0x3D5:
      return kWriteCrtc;
    case 0x3C0:
      return kWriteAttr;
    default:
      return kWriteMisc;
  }
}

constexpr std::uint32_t kAnyWrite = 0x100;
// Nine bits are left for the index: 00 to FF for a register, or kAnyWrite, which no 8-bit index
// can equal. Port 3D4 index 0C gives 7A80C in hexadecimal, and a write of 3D4 at large gives
// 7A900.
std::uint32_t Key(std::uint32_t port, std::uint32_t index) { return port << 9 | index; }

// The mode and geometry: every register but the ones a drawing loop sets
// per pixel or per plane (map mask, read map, bit mask) and the ones that
// scroll (the start address, pel panning) or move the cursor.
bool ModeDiffers(const machine::VgaRegisters& a, const machine::VgaRegisters& b) {
  if (a.misc_output != b.misc_output) return true;
  for (std::size_t i = 0; i < a.seq.size(); ++i) {
    if (i != machine::seq::kMapMask && a.seq[i] != b.seq[i]) return true;
  }
  for (std::size_t i = 0; i < a.gfx.size(); ++i) {
    if (i != machine::gfx::kReadMapSelect && i != machine::gfx::kBitMask && a.gfx[i] != b.gfx[i]) return true;
  }
  for (std::size_t i = 0; i < a.crtc.size(); ++i) {
    // The start address and the cursor location are four registers in a row, so one range leaves
    // them out. The cursor's shape registers lie just below it and still count as geometry.
    if (i >= machine::crtc::kStartAddressHigh && i <= machine::crtc::kCursorLocationLow) continue;
    if (a.crtc[i] != b.crtc[i]) return true;
  }
  for (std::size_t i = 0; i < a.attr.size(); ++i) {
    if (i != machine::attr::kPelPanning && a.attr[i] != b.attr[i]) return true;
  }
  return false;
}

// A 0x prefix switches to hexadecimal even where decimal is expected, so "37" and "0x25" name the
// same DAC entry. Eight digits at most keep the value within 32 bits, and `out` is written only on
// success.
bool ParseNumber(const std::string& text, bool hex, std::uint32_t limit, std::uint32_t& out) {
  if (text.empty()) return false;
  int base = hex ? 16 : 10;
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  }
  if (digits.empty() || digits.size() > 8) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(digits.c_str(), &end, base);
  if (*end != '\0' || value > limit) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

const char* WriteKindName(int kind) {
  static constexpr const char* kNames[] = {"dac", "sequencer", "graphics", "crtc", "attribute", "other"};
  return kNames[kind];
}

std::optional<FindCondition> ParseFind(const std::string& text, std::string& error) {
  FindCondition c;
  std::string rest = text;
  if (!rest.empty() && rest[0] == '-') {
    c.back = true;
    rest = rest.substr(1);
  }
  std::vector<std::string> parts;
  std::stringstream in(rest);
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  // getline yields no part after a closing colon. Adding the empty one makes "port:3d4:" fail for
  // its missing index instead of passing as a find for the whole port.
  if (!rest.empty() && rest.back() == ':') parts.emplace_back();
  const auto bad = [&](const std::string& why) {
    error = "a find needs " + why + ", not \"" + Echo(text) + "\"";
    return std::nullopt;
  };
  if (parts.empty()) return bad("dac:N, port:PPP, port:PPP:II, vram:PLANE:OFFSET or mode");
  if (parts[0] == "mode" && parts.size() == 1) {
    c.kind = FindCondition::kMode;
    return c;
  }
  if (parts[0] == "dac") {
    c.kind = FindCondition::kDac;
    if (parts.size() != 2 || !ParseNumber(parts[1], false, 255, c.a)) return bad("a DAC entry from 0 to 255 (dac:37)");
    return c;
  }
  if (parts[0] == "port") {
    if (parts.size() < 2 || parts.size() > 3 || !ParseNumber(parts[1], true, 0xFFFF, c.a)) {
      return bad("a port in hexadecimal and maybe an index (port:3c9, port:3d4:0c)");
    }
    c.kind = FindCondition::kPort;
    if (parts.size() == 3) {
      if (!ParseNumber(parts[2], true, 0xFF, c.b)) return bad("an index from 00 to ff (port:3d4:0c)");
      c.kind = FindCondition::kPortIndex;
    }
    return c;
  }
  if (parts[0] == "vram") {
    c.kind = FindCondition::kVram;
    if (parts.size() != 3 || !ParseNumber(parts[1], false, 3, c.a) || !ParseNumber(parts[2], false, 0xFFFF, c.b)) {
      return bad("a plane from 0 to 3 and an offset from 0 to 65535 (vram:2:38400)");
    }
    return c;
  }
  return bad("dac:N, port:PPP, port:PPP:II, vram:PLANE:OFFSET or mode");
}

std::string Describe(const FindCondition& c) {
  char text[96];
  switch (c.kind) {
    case FindCondition::kDac:
      std::snprintf(text, sizeof text, "DAC entry %u changes", c.a);
      break;
    case FindCondition::kPort:
      std::snprintf(text, sizeof text, "a write of port %03x", c.a);
      break;
    case FindCondition::kPortIndex:
      std::snprintf(text, sizeof text, "a write of port %03x index %02x", c.a, c.b);
      break;
    case FindCondition::kVram:
      std::snprintf(text, sizeof text, "a write of plane %u offset %u", c.a, c.b);
      break;
    case FindCondition::kMode:
      std::snprintf(text, sizeof text, "the mode or geometry changes");
      break;
  }
  return text;
}

// Call it once per frame, from frame 0 without gaps, and before the next frame runs: the recorder
// knows only a byte's last writer, so a later frame would hide this one's writes. Both begin lists
// need an entry before the first call, as a frame's slice lies between two of them.
void StudyIndex::Add(const machine::FrameRecord& record, const machine::Recorder& recorder, const machine::Vga& vga) {
  StudyFrameSummary s;
  const std::size_t key_start = keys_.size();
  for (const machine::PortEvent& e : record.ports) {
    if (e.read || e.bios) continue;
    ++s.writes[static_cast<std::size_t>(KindOf(e.port))];
    keys_.push_back(Key(e.port, kAnyWrite));
    if (e.is_index) continue;
    keys_.push_back(Key(e.port, e.index));
    // A data write is also filed under its index port, the one people tend to name: a write of 3D5
    // with index 0C is found by both port:3d5:0c and port:3d4:0c.
    if (e.port == 0x3C5 || e.port == 0x3CF || e.port == 0x3D5 || e.port == 0x3B5 || e.port == 0x3C9) {
      keys_.push_back(Key(e.port - 1u, e.index));
    }
  }
  const auto first = keys_.begin() + static_cast<std::ptrdiff_t>(key_start);
  // Sorts only this frame's tail of the list; Meets relies on the order for its binary search.
  std::sort(first, keys_.end());
  keys_.erase(std::unique(first, keys_.end()), keys_.end());
  key_begin_.push_back(static_cast<std::uint32_t>(keys_.size()));

  // The bytes written this frame: in the blocks it wrote, the ones whose
  // last writer is this frame.
  const std::uint32_t number = static_cast<std::uint32_t>(record.number);
  for (int p = 0; p < 4; ++p) {
    for (int block = 0; block < machine::kBlocksPerPlane; ++block) {
      if (record.BlockRead(p, block)) ++s.reads;
      if (!record.BlockWritten(p, block)) continue;
      ++s.blocks;
      for (std::uint32_t o = static_cast<std::uint32_t>(block) * machine::kBlockBytes;
           o < static_cast<std::uint32_t>(block + 1) * machine::kBlockBytes; ++o) {
        if (recorder.WriterFrame(p, o) != number) continue;
        const std::uint32_t step = recorder.WriterStep(p, o);
        // Step 0 in frame 0 is how the recorder keeps a byte nobody wrote.
        if (step == 0 && number == 0) continue;
        const std::uint32_t place = static_cast<std::uint32_t>(p) << 16 | o;
        const std::uint8_t operation = recorder.WriterOperation(p, o);
        // The first test keeps a run from growing out of the frame before. Bytes 100 to 103
        // written by one step with one operation make a single run of length 4; another operation
        // at 104 starts a new one. The loops go up through the places, so runs come out sorted.
        if (runs_.size() > run_begin_.back() && runs_.back().begin + runs_.back().length == place &&
            runs_.back().step == step && run_operations_.back() == operation) {
          ++runs_.back().length;
        } else {
          runs_.push_back(WrittenRun{place, 1, step});
          run_operations_.push_back(operation);
        }
      }
    }
  }
  run_begin_.push_back(static_cast<std::uint32_t>(runs_.size()));

  for (const std::uint8_t b : record.dac) s.dac_changed = static_cast<std::uint16_t>(s.dac_changed + __builtin_popcount(b));
  s.start = record.start;
  s.panning = record.panning;
  s.step = record.step;
  const machine::VgaRegisters now = vga.Registers();
  // The first frame has nothing to be compared with and counts as unchanged.
  s.mode_changed = before_ && ModeDiffers(*before_, now);
  before_ = now;
  summaries_.push_back(s);
  dac_bits_.push_back(record.dac);
  dacs_.insert(dacs_.end(), vga.Dac().begin(), vga.Dac().end());
  // Copies only the names added since the last call, which takes it that a number keeps its name
  // through the run.
  for (std::size_t k = operations_.size(); k < recorder.OperationCount(); ++k) {
    operations_.push_back(recorder.OperationName(static_cast<std::uint8_t>(k)));
  }
  for (std::size_t step = labels_.size(); step < recorder.StepCount(); ++step) {
    labels_.push_back(recorder.StepLabel(static_cast<std::uint32_t>(step)));
  }
}

const std::string& StudyIndex::StepLabel(std::uint32_t step) const {
  static const std::string kNone;
  return step < labels_.size() ? labels_[step] : kNone;
}

// Finds the first run that begins past `place` and steps back one. With runs 100 to 103 and 200 to
// 201, place 102 lands in the first; 150 steps back to it too, but lies past its end and has no
// writer.
std::optional<std::uint32_t> StudyIndex::WriterOf(std::uint64_t frame, std::uint32_t place) const {
  const auto [first, last] = Written(frame);
  const WrittenRun* at = std::upper_bound(first, last, place, [](std::uint32_t p, const WrittenRun& r) { return p < r.begin; });
  if (at == first) return std::nullopt;
  --at;
  if (place >= at->begin + at->length) return std::nullopt;
  return at->step;
}

// Gives at most one entry per frame, the last write in it, since earlier writes to the same byte
// aren't kept.
std::vector<StudyIndex::ByteWrite> StudyIndex::HistoryOf(std::uint32_t place) const {
  std::vector<ByteWrite> writes;
  for (std::uint64_t f = 0; f < Frames(); ++f) {
    if (const auto step = WriterOf(f, place)) writes.push_back(ByteWrite{f, *step, OperationOf(f, place)});
  }
  return writes;
}

std::uint8_t StudyIndex::OperationOf(std::uint64_t frame, std::uint32_t place) const {
  const auto [first, last] = Written(frame);
  const WrittenRun* at = std::upper_bound(first, last, place, [](std::uint32_t p, const WrittenRun& r) { return p < r.begin; });
  if (at == first || place >= (at - 1)->begin + (at - 1)->length) return 0;
  // Operations are listed for the whole run, so the position is counted from the start of runs_,
  // not of the frame. The 0 returned above is also a valid operation number; ask WriterOf whether
  // there was a write at all.
  return run_operations_[static_cast<std::size_t>(at - 1 - runs_.data())];
}

std::vector<std::uint64_t> StudyIndex::DacHistoryOf(int entry) const {
  std::vector<std::uint64_t> frames;
  const auto e = static_cast<std::size_t>(entry & 0xFF);
  for (std::size_t f = 0; f < dac_bits_.size(); ++f) {
    // Entry 37 is bit 5 of byte 4.
    if ((dac_bits_[f][e >> 3] >> (e & 7)) & 1) frames.push_back(f);
  }
  return frames;
}

// `number` must be below Frames(), which Find sees to; it is used as a position unchecked.
bool StudyIndex::Meets(const FindCondition& c, std::uint64_t number) const {
  const auto frame = static_cast<std::size_t>(number);
  switch (c.kind) {
    case FindCondition::kDac:
      return (dac_bits_[frame][c.a >> 3] >> (c.a & 7)) & 1;
    case FindCondition::kPort:
    case FindCondition::kPortIndex: {
      const std::uint32_t key = Key(c.a, c.kind == FindCondition::kPort ? kAnyWrite : c.b);
      return std::binary_search(keys_.begin() + key_begin_[frame], keys_.begin() + key_begin_[frame + 1], key);
    }
    case FindCondition::kVram:
      return WriterOf(number, c.a << 16 | c.b).has_value();
    case FindCondition::kMode:
      return summaries_[frame].mode_changed;
  }
  return false;
}

std::optional<std::uint64_t> StudyIndex::Find(const FindCondition& c, std::uint64_t from) const {
  if (c.back) {
    // The test comes before the decrement, so `from` itself is left out: 5 tries 4 down to 0, and
    // 0 tries nothing. A `from` past the end starts at the last frame.
    for (std::uint64_t f = std::min<std::uint64_t>(from, Frames()); f-- > 0;) {
      if (Meets(c, f)) return f;
    }
    return std::nullopt;
  }
  for (std::uint64_t f = from + 1; f < Frames(); ++f) {
    if (Meets(c, f)) return f;
  }
  return std::nullopt;
}

// Counts capacity, the memory really held, rather than size. Step labels and operation names are
// left out.
std::size_t StudyIndex::Bytes() const {
  return summaries_.capacity() * sizeof(StudyFrameSummary) + dac_bits_.capacity() * 32 + dacs_.capacity() +
         keys_.capacity() * 4 + key_begin_.capacity() * 4 + runs_.capacity() * sizeof(WrittenRun) +
         run_operations_.capacity() + run_begin_.capacity() * 4;
}

StudyRun RunForStudy(const machine::MachineConfig& config, const std::string& answer) {
  StudyRun run;
  UnseenProgress progress;
  bool interrupted = false;
  // A run with a recorder that keeps the writers, making a snapshot at every
  // step line and adding each frame to the index.
  PassWatch watch;
  watch.recording = machine::RecorderOptions{true};
  watch.frame = [&](const machine::Machine& m) {
    // A signal ends it at once.
    if (Session::interrupted.load()) {
      interrupted = true;
      return false;
    }
    progress.Frame(m.Now());
    // An endless show (a bad answer) is indexed up to a bound; the run goes
    // on to its steps.
    const machine::Recorder* recorder = m.Recording();
    // One bound for both, so that the landing gets the same frames as the index.
    if (recorder != nullptr && run.index.Frames() < kStudyIndexFrames) {
      run.index.Add(recorder->LastFrame(), *recorder, m.Adapter());
      run.landing.Add(*recorder, recorder->LastFrame().number);
    }
    return true;
  };
  SecondPass pass(config, answer, std::move(watch));
  while (pass.Advance()) {
  }
  progress.End();
  if (auto table = pass.Table()) run.steps = std::move(*table);
  run.landing.SetSnapshots(pass.SharedSnapshots());
  // Comes after the table is moved in, which would otherwise overwrite the exit code. The frames
  // indexed up to then stay in the result.
  if (interrupted) {
    run.steps.exit_code = kExitInterrupted;
    run.steps.message.clear();
  }
  return run;
}

}  // namespace brenthaly::host
