// What a frame did to the adapter, for the study views and the study trace:
// every port access that changes its state (with its place in the raster),
// the script's step lines, the 64-byte blocks of each plane written and read, the DAC
// entries that differ at its end from its start and, where asked, which step and frame last wrote each
// byte of video memory.
//
// The adapter reaches it only from its general paths: while a recorder is
// attached, processor writes and reads of video memory leave the fast path, and port
// accesses pass it their port and value. Nothing is recorded, and no fast
// path is slower, while none is attached.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.h"
#include "machine/vga_state.h"

namespace brenthaly::machine {

// One port access of a frame.
struct PortEvent {
  Picos time = 0;
  int line = 0;  // scan position, by the CRT controller's totals
  int dot = 0;
  std::uint16_t port = 0;
  std::uint8_t value = 0;
  // For a data write: the register it goes to (the index selected at its
  // port, the attribute index, the DAC entry); for an index write, the index.
  std::uint8_t index = 0;
  std::int8_t component = -1;  // a DAC data access: 0 red, 1 green, 2 blue
  bool is_index = false;       // a write that selects a register or a DAC entry
  bool in_retrace = false;
  bool in_display = false;
  // A read with a side effect (input status 1 resets the attribute
  // flip-flop, the DAC data port steps its read index); all else are writes.
  bool read = false;
  // A call of the video BIOS (INT 10h), which sets registers, the DAC and
  // memory itself: `index` is its function (AH), `value` its AL.
  bool bios = false;
  std::uint32_t step = 0;  // Recorder::StepLabel(step)
  std::uint8_t operation = 0;  // Recorder::OperationName(operation)
};

// A step line of the script.
struct StepEvent {
  Picos time = 0;
  int line = 0;
  int dot = 0;
  std::uint32_t step = 0;
};

inline constexpr int kBlockBytes = 64;
inline constexpr int kBlocksPerPlane = static_cast<int>(kPlaneBytes) / kBlockBytes;  // 1,024

struct FrameRecord {
  std::uint64_t number = 0;  // the frame the retrace at `time` ends
  Picos began = 0;           // the retrace before
  Picos time = 0;
  std::vector<PortEvent> ports;
  std::vector<StepEvent> steps;
  // One bit per 64-byte block of each plane, block 0 the lowest bit of the
  // first byte; and one per DAC entry changed.
  std::array<std::array<std::uint8_t, kBlocksPerPlane / 8>, 4> blocks{};
  // The blocks read by the processor, laid out as `blocks`: a read counts
  // in the planes whose byte it returns (the read map's plane in read mode
  // 0, the planes compared in read mode 1), not in the latches it loads.
  std::array<std::array<std::uint8_t, kBlocksPerPlane / 8>, 4> reads{};
  std::array<std::uint8_t, 32> dac{};
  std::uint32_t step = 0;  // the step being run at the frame's retrace
  // The display start and pel panning taken over at the frame's retrace.
  std::uint32_t start = 0;
  std::uint8_t panning = 0;

  bool BlockWritten(int plane, int block) const {
    return (blocks[static_cast<std::size_t>(plane)][static_cast<std::size_t>(block >> 3)] >> (block & 7)) & 1;
  }
  bool BlockRead(int plane, int block) const {
    return (reads[static_cast<std::size_t>(plane)][static_cast<std::size_t>(block >> 3)] >> (block & 7)) & 1;
  }
  bool DacChanged(int entry) const { return (dac[static_cast<std::size_t>(entry >> 3)] >> (entry & 7)) & 1; }
  // Port writes by port, a word write counted at both of its ports (no
  // reads, no BIOS calls).
  std::map<std::uint16_t, std::uint32_t> WritesByPort() const;
};

struct RecorderOptions {
  // Keep, for every byte of every plane, the step and the frame that last
  // wrote it (6 bytes per byte of video memory).
  bool writers = false;
};

class Recorder {
 public:
  explicit Recorder(RecorderOptions options = {});

  // --- Fed by the adapter and the machine ------------------------------------
  // Attached at `now`, within frame `frame` (or the machine restored there:
  // the frame in progress is recorded from now on), which began at `began`.
  void Begin(const Vga& vga, Picos now, std::uint64_t frame, Picos began);
  void Begin(const Vga& vga, Picos now, std::uint64_t frame) { Begin(vga, now, frame, now); }
  // A run going on from a snapshot: the steps as a run from the start has
  // counted them, by name, and the label ("NAME#N") of the step being run
  // ("" for none), so that the labels go on as that run's do.
  void ResumeSteps(const std::map<std::string, std::uint64_t, std::less<>>& counts, std::string_view current);
  // A recorder attached as a frame begins, taking over what a whole run's
  // recorder holds there: the labels of the steps so far (label 0 "", then
  // one per step line, in order), their counts by name, the step being run
  // (its label's number), and, through WritersToFill, who wrote each byte.
  void ResumeWholeRun(std::vector<std::string> labels, const std::map<std::string, std::uint64_t, std::less<>>& counts,
                      std::uint32_t step);
  // The writers' arrays, laid out as WriterSteps() and WriterFrames() (empty
  // without Options::writers), for a resume to fill.
  std::span<std::uint16_t> WriterStepsToFill() { return writer_step_; }
  std::span<std::uint32_t> WriterFramesToFill() { return writer_frame_; }
  std::span<std::uint8_t> WriterOperationsToFill() { return writer_operation_; }
  // Takes over a whole run's operations by number (OperationName's order,
  // 0 ""), so that the numbers a resume fills in name what they named there.
  void ResumeOperations(const std::vector<const char*>& names) {
    if (!names.empty()) operations_ = names;
    operation_name_ = nullptr;
    operation_ = 0;
  }
  // A port access about to be made (a read) or made.
  void OnPort(const Vga& vga, Picos now, std::uint16_t port, std::uint8_t value, bool read);
  // A write of one byte, or of a word (its low byte to `port`, its high
  // byte to the next), just made.
  void OnPortWritten(const Vga& vga, Picos now, std::uint16_t port, std::uint16_t value, int bytes);
  // A processor write stored into the planes of `planes` (bits 0-3) at
  // `offset` of each.
  void OnMemoryWrite(std::uint8_t planes, std::uint32_t offset) {
    const std::uint32_t block = offset / kBlockBytes;
    const auto byte = static_cast<std::size_t>(block >> 3);
    const auto bit = static_cast<std::uint8_t>(1u << (block & 7));
    for (std::size_t p = 0; p < 4; ++p) {
      if ((planes >> p) & 1) current_.blocks[p][byte] |= bit;
    }
    if (!writer_step_.empty()) NoteWriters(planes, offset);
  }
  // A processor read of the planes of `planes` at `offset` of each.
  void OnMemoryRead(std::uint8_t planes, std::uint32_t offset) {
    const std::uint32_t block = (offset & 0xFFFF) / kBlockBytes;
    const auto byte = static_cast<std::size_t>(block >> 3);
    const auto bit = static_cast<std::uint8_t>(1u << (block & 7));
    for (std::size_t p = 0; p < 4; ++p) {
      if ((planes >> p) & 1) current_.reads[p][byte] |= bit;
    }
  }
  void OnBios(const Vga& vga, Picos now, std::uint8_t function, std::uint8_t value);
  // The planes were taken to be written directly (the BIOS): all of them.
  void OnPlanesTaken();
  // The BIOS wrote `count` bytes from `offset` of each plane of `planes`
  // directly (a mode set's clearing, a character, a scroll): their writer
  // is the step and frame in progress, as for the processor's writes.
  void OnBiosWrite(std::uint8_t planes, std::uint32_t offset, std::uint32_t count);
  void OnStep(const Vga& vga, Picos now, std::string_view name);
  // The graphics layer enters an operation (`name` a string literal) or
  // leaves it for the one it was in (pc::Operation): returns the one it was
  // in. Where operations nest, the outermost names the writes.
  const char* EnterOperation(const char* name);
  void LeaveOperation(const char* previous);
  // At the start of a vertical retrace, once the new start has been taken
  // over: closes the frame `number` that it ends.
  void EndFrame(const Vga& vga, std::uint64_t number, Picos retrace);

  // --- Read by the views ------------------------------------------------------
  // The last frame closed (empty before the first).
  const FrameRecord& LastFrame() const { return last_; }
  // What the frame in progress has done so far.
  const FrameRecord& CurrentFrame() const { return current_; }
  // "NAME#N", as --list-steps prints it; "" for none.
  const std::string& StepLabel(std::uint32_t step) const { return labels_[step]; }
  std::size_t StepCount() const { return labels_.size(); }
  // Which step and frame last wrote byte `offset` of `plane` (with
  // Options::writers; step 0 and frame 0 otherwise, and for a byte never
  // written).
  std::uint32_t WriterStep(int plane, std::uint32_t offset) const;
  std::uint32_t WriterFrame(int plane, std::uint32_t offset) const;
  // The graphics layer's operation that last wrote the byte (0 for none:
  // the show's own loop, the BIOS, or no writers kept).
  std::uint8_t WriterOperation(int plane, std::uint32_t offset) const;
  // "PutPixel", ...; "" for 0.
  const char* OperationName(std::uint8_t operation) const { return operation < operations_.size() ? operations_[operation] : ""; }
  std::size_t OperationCount() const { return operations_.size(); }
  const std::uint16_t* WriterSteps() const { return writer_step_.data(); }
  const std::uint32_t* WriterFrames() const { return writer_frame_.data(); }
  const std::uint8_t* WriterOperations() const { return writer_operation_.data(); }

 private:
  static PortEvent Written(const Vga& vga, std::uint16_t port, std::uint8_t value);
  void Place(const Vga& vga, Picos now, PortEvent& e);
  void NoteWriters(std::uint8_t planes, std::uint32_t offset);

  FrameRecord current_;
  FrameRecord last_;
  std::vector<std::string> labels_{""};  // step 0: before the first step line
  std::map<std::string, std::uint64_t, std::less<>> counts_;
  std::uint32_t step_ = 0;
  std::uint64_t frame_ = 0;  // the frame in progress
  std::vector<std::uint16_t> writer_step_;  // plane p, offset o at p * 65536 + o
  std::vector<std::uint32_t> writer_frame_;
  std::vector<std::uint8_t> writer_operation_;
  // The operations seen, by number (0: none), and the one in progress.
  std::vector<const char*> operations_{""};
  const char* operation_name_ = nullptr;
  std::uint8_t operation_ = 0;
  // The DAC as the frame in progress found it: an entry is changed when it
  // differs at the frame's end.
  std::array<std::uint8_t, 768> dac_before_{};
};

}  // namespace brenthaly::machine
