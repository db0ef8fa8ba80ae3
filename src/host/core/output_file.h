// The one type through which a run writes its files: the trace, the study
// trace, the WAV, frames.tsv and the PNG frames.
//
// Opening never waits: a FIFO nobody reads is refused at once, a device is
// opened without blocking. A regular file is taken for the run with a lock
// (a POSIX record lock, so that a second run can say whose it is) before it
// is emptied: a second run at the same file is refused and leaves the
// first's file as it is. Writes are buffered and every one is checked; a
// wait on a full pipe ends on a signal (EINTR, and the run ends as
// interrupted). A write that fails on a regular file leaves it cut back to
// the end of the last whole Write before it, so that a trace on a full disk
// ends on a whole line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace brenthaly::host {

// What a write gives back: 0, or the errno of what failed (EINTR: a signal
// came while it waited).
using WriteStatus = int;

class OutputFile {
 public:
  struct Settings {
    bool pipe_allowed = false;    // a FIFO or a socket is a fine target (a trace)
    std::size_t buffer = 1 << 16;  // bytes kept before they are written
    bool empty = true;             // emptied once locked (else: Truncate when the caller is ready)
  };

  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `file` for the run (made, or emptied once it is locked). False
  // with the reason in `why`: "it is a FIFO that nothing reads", "process
  // 1234 is writing it".
  bool Open(const std::filesystem::path& file, const Settings& settings, std::string& why);
  bool IsOpen() const { return fd_ >= 0; }
  const std::filesystem::path& Path() const { return path_; }

  // Adds to the buffer, writing it once it is full.
  WriteStatus Write(std::string_view bytes);
  WriteStatus Write(const void* data, std::size_t size) {
    return Write(std::string_view(static_cast<const char*>(data), size));
  }
  // Writes what is buffered.
  WriteStatus Flush();
  // Writes bytes at an offset of a regular file (a header), past the buffer.
  WriteStatus WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // Cuts a regular file to `size` bytes (what was flushed beyond it goes).
  WriteStatus Truncate(std::uint64_t size);
  // Flushes and closes; the lock goes with the descriptor. A file that
  // failed is closed without a flush.
  WriteStatus Close();
  // Closes without writing what is buffered and removes the file (a
  // capture that failed before anything of it was worth keeping).
  void Discard();

  // Bytes that reached the file.
  std::uint64_t Written() const { return written_; }
  // The first failure, once there was one (nothing more is written then).
  WriteStatus Failure() const { return failure_; }
  bool IsRegular() const { return regular_; }

 private:
  int fd_ = -1;
  bool regular_ = false;
  std::filesystem::path path_;
  std::string buffer_;
  std::size_t buffer_limit_ = 1 << 16;
  std::uint64_t written_ = 0;
  WriteStatus failure_ = 0;
};

// Writes `parts`, one after the other, as the whole of `file`, which is
// there whole or not at all: made without a name (O_TMPFILE) and linked in
// once whole where the file system allows it, else written under a
// temporary name beside it (TemporaryBeside) and renamed; a file of that
// name is replaced. False with the reason in `why`, leaving no file.
bool WriteWholeFile(const std::filesystem::path& file, std::span<const std::string_view> parts, std::string& why);

// Opens `file` for writing without waiting (the rules above), without a
// lock and without emptying it; -1 with the reason in `why`.
int OpenOutputFile(const std::filesystem::path& file, bool pipe_allowed, std::string& why);

// Takes the run's lock on an open regular file; false with "process N is
// writing it" in `why` when another process holds it.
bool LockOutput(int fd, std::string& why);

// Writes all of `size` bytes, waiting in poll where the descriptor is full
// (a pipe). Returns 0, or the errno of the failed write; EINTR when a
// signal came while it waited (nothing more is written then).
WriteStatus WriteAll(int fd, const void* data, std::size_t size);

// The lock on a target that is written under another name until it is
// whole (a video): a hidden file beside it, ".NAME.brenthaly-lock", held for
// the run and removed at its end.
class TargetLock {
 public:
  TargetLock() = default;
  ~TargetLock();
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;
  // False with "process N is writing it" (or why the lock cannot be made)
  // in `why`.
  bool Take(const std::filesystem::path& target, std::string& why);

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Whether two names are one file: the same file where both exist, else the
// same path once made absolute and resolved.
bool SameOutput(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether a name is a frame's, as a PNG capture or ffmpeg's %06d.png names
// them: digits, then ".png".
bool LooksLikeFrame(const std::string& name);

// A hidden name beside `target` for a file that becomes it, carrying this
// process's id: ".NAME.brenthaly-PID.TAG". Where that would be too long for
// the file system, a short one made from a hash of the name.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target, std::string_view tag);
// The process id in a name made by TemporaryBeside (or 0), and whether that
// process has ended (its leftovers are then nobody's).
pid_t TemporaryOwner(std::string_view name);
bool ProcessEnded(pid_t pid);

}  // namespace brenthaly::host
