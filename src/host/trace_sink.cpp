// The trace: one JSON line per frame and one per script step
// (host/trace_format.h).
//
// Hashing a frame is one long chain of multiplications, so frames are
// hashed side by side on worker threads, one frame per task, and the lines
// are written in the order the frames came. A frame that repeats the one
// before (a still picture, a wait) shares its hash without being hashed
// again.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "host/sinks.h"
#include "host/trace_format.h"

namespace brenthaly::host {

namespace {

// A frame to hash, and its hash once a worker has it.
struct HashJob {
  machine::Frame frame;
  std::uint64_t hash = 0;
  bool done = false;  // under the sink's mutex
};

// One line of the trace: a step's, or a frame's once its hash is known.
struct Entry {
  std::string step;  // the step's name, for a step's line
  machine::Frame frame;  // the frame's number, time, start and size (no pixels)
  std::shared_ptr<HashJob> job;
};

unsigned WorkerCount() {
#ifdef __EMSCRIPTEN__
  return 0;
#else
  // The cores this process may run on (a container's or taskset's share).
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  // The machine runs on this thread; one core left is the least a worker
  // needs to pay for itself.
  return cores >= 2 ? std::min(cores - 1, 8u) : 0;
#endif
}

class TraceSink : public FrameSink {
 public:
  TraceSink(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {
    const unsigned workers = WorkerCount();
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
    max_pending_ = 2 * static_cast<std::size_t>(workers);
  }
  ~TraceSink() override {
    Finish();
    Stop();
  }
  bool NeedsSound() const override { return false; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    if (failed_) return false;
    Entry entry;
    entry.frame.number = frame.number;
    entry.frame.time = frame.time;
    entry.frame.start = frame.start;
    entry.frame.width = frame.width;
    entry.frame.height = frame.height;
    if (last_ && frame.width == last_->frame.width && frame.height == last_->frame.height &&
        frame.palette == last_->frame.palette && frame.pixels == last_->frame.pixels) {
      entry.job = last_;
    } else {
      auto job = std::make_shared<HashJob>();
      job->frame = frame;
      last_ = job;
      entry.job = job;
      // With every worker busy, this thread hashes the frame itself.
      bool queued = false;
      if (!workers_.empty()) {
        std::lock_guard lock(mutex_);
        if (pending_ < max_pending_) {
          jobs_.push_back(job);
          ++pending_;
          queued = true;
        }
      }
      if (queued) {
        work_ready_.notify_one();
      } else {
        const std::uint64_t hash = job->frame.Hash();
        std::lock_guard lock(mutex_);
        job->hash = hash;
        job->done = true;
      }
    }
    entries_.push_back(std::move(entry));
    WriteDone(false);
    if (!Flush(false)) return Fail(session);
    return true;
  }

  void OnStep(std::string_view name) override {
    Entry entry;
    entry.step = std::string(name);
    entries_.push_back(std::move(entry));
  }

  void Finish() override {
    if (fd_ < 0) return;
    WriteDone(true);
    bool ok = Flush(true);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && ok) {
      ok = false;
      error_ = errno;
    }
    if (!ok && !failed_) {
      failed_ = true;
      Report();
    }
  }

  bool Failed() const override { return failed_; }

 private:
  void Work() {
    for (;;) {
      std::shared_ptr<HashJob> job;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      const std::uint64_t hash = job->frame.Hash();
      {
        std::lock_guard lock(mutex_);
        job->hash = hash;
        job->done = true;
        --pending_;
      }
      hash_ready_.notify_all();
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
  }

  // Turns the entries at the front whose hashes are known into lines; with
  // `all`, waits for every hash.
  void WriteDone(bool all) {
    std::unique_lock lock(mutex_);
    while (!entries_.empty()) {
      Entry& front = entries_.front();
      if (front.job && !front.job->done) {
        if (!all) break;
        hash_ready_.wait(lock, [&] { return front.job->done; });
      }
      if (front.job) {
        buffer_ += FrameTraceLine(front.frame, front.job->hash);
        // The pixels of a hashed frame are kept only as long as the next
        // frame may repeat them.
        if (front.job != last_) front.job->frame.pixels = {};
      } else {
        buffer_ += StepTraceLine(front.step);
      }
      entries_.pop_front();
    }
  }

  // Writes the lines made so far once there are enough of them (all, with
  // `all`); false on a failed write.
  bool Flush(bool all) {
    if (fd_ < 0) return false;
    if (!all && buffer_.size() < (1u << 16)) return true;
    const char* data = buffer_.data();
    std::size_t size = buffer_.size();
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      if (n == 0) {
        error_ = EIO;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
  }

  bool Fail(Session& session) {
    failed_ = true;
    Report();
    session.RequestQuit(kExitIoError);
    return false;
  }

  void Report() const {
    std::fprintf(stderr, "brenthaly: cannot write the trace file %s: %s\n", Echo(file_.string(), 200).c_str(),
                 std::strerror(error_));
  }

  int fd_;
  std::filesystem::path file_;
  int error_ = 0;
  bool failed_ = false;
  std::deque<Entry> entries_;
  std::shared_ptr<HashJob> last_;  // the last frame hashed, for the next to compare with
  std::string buffer_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable hash_ready_;
  std::deque<std::shared_ptr<HashJob>> jobs_;
  std::size_t pending_ = 0;  // frames sent to the workers and not hashed yet
  std::size_t max_pending_ = 4;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

std::unique_ptr<FrameSink> CreateTraceSink(const std::filesystem::path& file, std::string& error) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write the trace file " + Echo(file.string(), 200) + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<TraceSink>(fd, file);
}

}  // namespace brenthaly::host
