// What a whole run of the show did to the adapter, frame by frame, made by
// one unseen run with the recorder before a study opens: for the finds
// (forward and back), the timeline and the histories of one byte and of one
// DAC entry. Its figures are those of the study trace (host/core/study/trace.h):
// the same recorder makes both.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/session.h"
#include "host/core/study/landing.h"
#include "machine/recorder.h"
#include "machine/vga_state.h"

namespace brenthaly::host {

// Port writes by what they write, as the timeline counts them (a word write
// counts at both of its ports, as in the study trace's "ports").
enum WriteKind : int { kWriteDac, kWriteSeq, kWriteGfx, kWriteCrtc, kWriteAttr, kWriteMisc, kWriteKinds };
const char* WriteKindName(int kind);

struct StudyFrameSummary {
  std::array<std::uint32_t, kWriteKinds> writes{};
  std::uint32_t start = 0;  // as taken over at the frame's retrace
  std::uint16_t blocks = 0;  // 64-byte blocks written, of all four planes
  std::uint16_t reads = 0;   // and read
  std::uint16_t dac_changed = 0;
  std::uint8_t panning = 0;
  bool mode_changed = false;  // see FindCondition::kMode
  std::uint32_t step = 0;     // the recorder's step at the retrace
};

// One run of bytes written in one frame by one step: plane p, offset o is
// p * 65536 + o.
struct WrittenRun {
  std::uint32_t begin = 0;
  std::uint32_t length = 0;
  std::uint32_t step = 0;
};

// "dac:N", "port:PPP", "port:PPP:II", "vram:PLANE:OFFSET", "mode", each with
// a leading "-" to search back. Port and index are hexadecimal; entry, plane
// and offset decimal (or hexadecimal with "0x").
struct FindCondition {
  enum Kind { kDac, kPort, kPortIndex, kVram, kMode };
  Kind kind = kDac;
  bool back = false;
  std::uint32_t a = 0;  // entry, port or plane
  std::uint32_t b = 0;  // index or offset
};
// The condition, or nullopt with `error` set (naming the text).
std::optional<FindCondition> ParseFind(const std::string& text, std::string& error);
// In words: "DAC entry 37 changes", "a write of CRTC register 0x0c", ...
std::string Describe(const FindCondition& c);

// The most frames an index holds (ten minutes of show; the show has under
// 9,000): about 100 MB at most.
inline constexpr std::uint64_t kStudyIndexFrames = 36000;

class StudyIndex {
 public:
  // Adds the frame the recorder has just closed, with the adapter as the
  // frame's retrace left it.
  void Add(const machine::FrameRecord& record, const machine::Recorder& recorder, const machine::Vga& vga);

  std::uint64_t Frames() const { return summaries_.size(); }
  const StudyFrameSummary& Summary(std::uint64_t frame) const { return summaries_[static_cast<std::size_t>(frame)]; }
  // The DAC as frame `frame` ended (768 six-bit components).
  const std::uint8_t* DacAt(std::uint64_t frame) const { return dacs_.data() + static_cast<std::size_t>(frame) * 768; }
  // The runs of bytes frame `frame` wrote, by place.
  std::pair<const WrittenRun*, const WrittenRun*> Written(std::uint64_t frame) const {
    const auto f = static_cast<std::size_t>(frame);
    return {runs_.data() + run_begin_[f], runs_.data() + run_begin_[f + 1]};
  }
  // Whether frame `frame` meets the condition (its direction aside).
  bool Meets(const FindCondition& c, std::uint64_t frame) const;
  // The first frame after `from` (or the last before it, searching back)
  // that meets the condition.
  std::optional<std::uint64_t> Find(const FindCondition& c, std::uint64_t from) const;
  // The step of the frame's write of byte `place` (p * 65536 + o), or
  // nullopt when the frame did not write it.
  std::optional<std::uint32_t> WriterOf(std::uint64_t frame, std::uint32_t place) const;
  // Every frame that wrote byte `place` (p * 65536 + o), by the processor
  // or the BIOS, with the step of its last write there, in order.
  struct ByteWrite {
    std::uint64_t frame = 0;
    std::uint32_t step = 0;
    std::uint8_t operation = 0;  // OperationName
  };
  std::vector<ByteWrite> HistoryOf(std::uint32_t place) const;
  // "NAME#N" of a step the index names (a WrittenRun's, a ByteWrite's, a
  // summary's), as the whole run's recorder labelled it; "" for none.
  const std::string& StepLabel(std::uint32_t step) const;
  // The graphics layer's operation behind a write (machine/recorder.h), ""
  // for none; and the operation of the frame's write of byte `place`.
  const char* OperationName(std::uint8_t operation) const {
    return operation < operations_.size() ? operations_[operation] : "";
  }
  std::uint8_t OperationOf(std::uint64_t frame, std::uint32_t place) const;
  // The operations by number, and each of Runs()'s.
  const std::vector<const char*>& Operations() const { return operations_; }
  const std::vector<std::uint8_t>& RunOperations() const { return run_operations_; }
  // Every frame whose record says DAC entry `entry` changed, in order.
  std::vector<std::uint64_t> DacHistoryOf(int entry) const;
  // What the index holds, in bytes.
  std::size_t Bytes() const;

  // The arrays for the page's views: per frame, in order.
  const std::vector<StudyFrameSummary>& Summaries() const { return summaries_; }
  const std::vector<std::uint8_t>& Dacs() const { return dacs_; }
  const std::vector<WrittenRun>& Runs() const { return runs_; }
  const std::vector<std::uint32_t>& RunBegins() const { return run_begin_; }
  const std::vector<std::uint32_t>& Keys() const { return keys_; }
  const std::vector<std::uint32_t>& KeyBegins() const { return key_begin_; }
  const std::vector<std::array<std::uint8_t, 32>>& DacBits() const { return dac_bits_; }

 private:
  std::vector<StudyFrameSummary> summaries_;
  std::vector<std::array<std::uint8_t, 32>> dac_bits_;
  std::vector<std::uint8_t> dacs_;
  // Per frame, sorted: port << 9 | 0x100 for any write of the port, and
  // port << 9 | index for a write of register `index` through it (the
  // index port's data port counted at the index port too).
  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> key_begin_{0};
  std::vector<WrittenRun> runs_;
  std::vector<std::uint32_t> run_begin_{0};
  std::optional<machine::VgaRegisters> before_;
  std::vector<std::string> labels_;
  std::vector<std::uint8_t> run_operations_;  // beside runs_
  std::vector<const char*> operations_;
};

// What a study opens with: the steps of a whole run for the answer, its
// index and what a frame back goes on from (host/core/study/landing.h),
// from one unseen run (only one show runs in a process at a time: call it
// when no other run is in progress).
struct StudyRun {
  StepTable steps;
  StudyIndex index;
  StudyLanding landing;
};
StudyRun RunForStudy(const machine::MachineConfig& config, const std::string& answer);

}  // namespace brenthaly::host
