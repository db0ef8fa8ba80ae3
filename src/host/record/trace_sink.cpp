// The trace: one JSON line per frame and one per script step
// (host/core/trace_format.h).
//
// Hashing a frame is one long chain of multiplications, so frames are
// hashed side by side: a few frames interleaved in each task
// (machine::Frame::HashTogether), the tasks on worker threads, and the
// lines are written in the order the frames came. A frame that the machine
// says did not change (a still picture, a wait), or whose colours are those
// of the last frame hashed, shares that frame's hash without being hashed
// again.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <optional>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "host/core/output_file.h"
#include "host/core/sinks.h"
#include "host/core/trace_format.h"
#include "host/record/worker_pool.h"

namespace brenthaly::host {

namespace {

// A frame to hash, and its hash once a worker has it.
struct HashJob {
  machine::Frame frame;
  std::uint64_t hash = 0;
  std::atomic<bool> done{false};
};

// One line of the trace: a step's, or a frame's once its hash is known.
struct Entry {
  std::string step;  // the step's name, for a step's line
  machine::Frame frame;  // the frame's number, time, start and size (no pixels)
  std::shared_ptr<HashJob> job;
};

class TraceSink : public FrameSink {
 public:
  explicit TraceSink(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}
  ~TraceSink() override { Finish(); }
  bool NeedsSound() const override { return false; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    if (failed_) return false;
    consumed_ = true;
    Entry entry;
    entry.frame.number = frame.number;
    entry.frame.time = frame.time;
    entry.frame.start = frame.start;
    entry.frame.width = frame.width;
    entry.frame.height = frame.height;
    bool same_pixels = false;
    if (last_ && (!frame.changed || SameColours(frame, same_pixels))) {
      entry.job = last_;
    } else {
      auto job = std::make_shared<HashJob>();
      // What the hash reads: the pixels (into a buffer used before, when
      // there is one: fresh ones cost page faults) and the palette.
      if (!spare_.empty()) {
        job->frame.pixels = std::move(spare_.back());
        spare_.pop_back();
      }
      job->frame.pixels.assign(frame.pixels.begin(), frame.pixels.end());
      job->frame.palette = frame.palette;
      last_ = job;
      entry.job = job;
      batch_.push_back(job);
      // The entries in use follow from the pixels alone: a fade's frames
      // keep them.
      if (!same_pixels) last_used_.reset();
      if (batch_.size() == machine::Frame::kHashedTogether) HashBatch();
    }
    entries_.push_back(std::move(entry));
    if (WriteDone(false) != 0) return Fail(session);
    return true;
  }

  void OnStep(std::string_view name) override {
    Entry entry;
    entry.step = std::string(name);
    entries_.push_back(std::move(entry));
  }

  void Finish() override {
    if (!file_->IsOpen()) return;
    if (!consumed_ && file_->IsRegular()) {
      // A run that showed no frame (it failed at the question) leaves no
      // file in the way of the next.
      file_->Discard();
      return;
    }
    HashBatch();
    WriteDone(true);
    const WriteStatus status = file_->Close();
    if (status != 0 && !failed_) {
      failed_ = true;
      Report();
    }
  }

  bool Failed() const override { return failed_; }

 private:
  // Whether the frame shows the same RGB bytes as the last frame hashed:
  // the same pixels (then `same_pixels`), and the same colours in the
  // entries they use.
  bool SameColours(const machine::Frame& frame, bool& same_pixels) {
    const machine::Frame& last = last_->frame;
    if (frame.pixels != last.pixels) return false;
    same_pixels = true;
    if (frame.palette == last.palette) return true;
    if (!last_used_) {
      last_used_.emplace();
      for (const std::uint8_t index : last.pixels) (*last_used_)[index] = 1;
    }
    for (std::size_t i = 0; i < 256; ++i) {
      if ((*last_used_)[i] != 0 && std::memcmp(&frame.palette[i * 3], &last.palette[i * 3], 3) != 0) return false;
    }
    return true;
  }

  // The frames waiting to be hashed, as one task.
  void HashBatch() {
    if (batch_.empty()) return;
    workers_.Run([batch = std::move(batch_)] {
      std::array<const machine::Frame*, machine::Frame::kHashedTogether> frames{};
      std::array<std::uint64_t, machine::Frame::kHashedTogether> hashes{};
      for (std::size_t i = 0; i < batch.size(); ++i) frames[i] = &batch[i]->frame;
      machine::Frame::HashTogether({frames.data(), batch.size()}, {hashes.data(), batch.size()});
      for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i]->hash = hashes[i];
        batch[i]->done.store(true);
      }
    });
    batch_.clear();
  }

  // Turns the entries at the front whose hashes are known into lines; with
  // `all`, waits for every hash.
  WriteStatus WriteDone(bool all) {
    WriteStatus status = file_->Failure();
    while (!entries_.empty()) {
      Entry& front = entries_.front();
      if (front.job && !front.job->done.load()) {
        if (!all) break;
        HashBatch();
        workers_.WaitUntil([&front] { return front.job->done.load(); });
      }
      if (front.job) {
        if (status == 0) status = file_->Write(FrameTraceLine(front.frame, front.job->hash));
        // The last frame hashed keeps its pixels for the next to be held
        // against.
        if (front.job != last_ && front.job->frame.pixels.capacity() > 0) {
          if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(front.job->frame.pixels));
          front.job->frame.pixels = {};
        }
      } else {
        if (status == 0) status = file_->Write(StepTraceLine(front.step));
      }
      entries_.pop_front();
    }
    return status;
  }

  bool Fail(Session& session) {
    failed_ = true;
    Report();
    session.RequestQuit(kExitIoError);
    return false;
  }

  void Report() const {
    // A signal while a pipe was full: the run ends as interrupted.
    const WriteStatus error = file_->Failure();
    if (error == EINTR || error == 0) return;
    std::fprintf(stderr, "brenthaly: cannot write the trace file %s: %s\n", Echo(file_->Path().string(), 200).c_str(),
                 std::strerror(error));
  }

  std::unique_ptr<OutputFile> file_;
  bool failed_ = false;
  bool consumed_ = false;
  std::deque<Entry> entries_;
  std::shared_ptr<HashJob> last_;  // the last frame hashed, whose hash an unchanged frame shares
  std::optional<std::array<std::uint8_t, 256>> last_used_;  // the palette entries its pixels use, once asked
  std::vector<std::shared_ptr<HashJob>> batch_;  // to be hashed together
  static constexpr std::size_t kSpareBuffers = 64;
  std::vector<std::vector<std::uint8_t>> spare_;  // pixel buffers to use again

  WorkerPool workers_;  // last: its threads end before the entries go
};

}  // namespace

std::unique_ptr<FrameSink> CreateTraceSink(const std::filesystem::path& file, std::string& error) {
  std::string why;
  // A pipe is a fine place for a trace (a compressor, another program).
  auto out = std::make_unique<OutputFile>();
  if (!out->Open(file, {.pipe_allowed = true, .buffer = 1 << 16}, why)) {
    error = "cannot write the trace file " + Echo(file.string(), 200) + ": " + why;
    return nullptr;
  }
  return std::make_unique<TraceSink>(std::move(out));
}

}  // namespace brenthaly::host
