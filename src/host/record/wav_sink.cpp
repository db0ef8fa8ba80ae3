// The sound of a run as a WAV file (16-bit PCM), laid out by WavData
// (host/core/trace_format.h). The header is written last, with the length of
// what was written: a run that ends on a full disk still leaves a file
// whose header matches its data.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/core/output_file.h"
#include "host/core/sinks.h"
#include "host/core/trace_format.h"

namespace brenthaly::host {

namespace {

constexpr std::size_t kHeaderBytes = 44;
constexpr std::size_t kFlushBytes = 1 << 18;

class WavSink : public FrameSink {
 public:
  WavSink(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {
    buffer_ = WavHeader(data_.Rate(), data_.Channels(), 0);
  }
  ~WavSink() override { Finish(); }

  bool NeedsPixels() const override { return false; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) override {
    if (failed_) return false;
    data_.AddFrame(session.FrameBegan(), frame.time, audio, buffer_);
    if (buffer_.size() >= kFlushBytes && !Flush()) {
      Report();
      session.RequestQuit(kExitIoError);
      return false;
    }
    return true;
  }

  void Finish() override {
    if (fd_ < 0) return;
    bool ok = !failed_;
    if (ok) {
      data_.Finish(buffer_);
      ok = Flush();
    }
    // The data chunk holds whole sample frames of what reached the file.
    const std::uint64_t block = static_cast<std::uint64_t>(data_.Channels()) * 2;
    std::uint64_t data_bytes = written_ > kHeaderBytes ? written_ - kHeaderBytes : 0;
    data_bytes -= data_bytes % block;
    data_bytes = std::min<std::uint64_t>(data_bytes, 0xFFFFFFFFu - 36u);
    if (written_ >= kHeaderBytes) {
      if (written_ != kHeaderBytes + data_bytes &&
          ::ftruncate(fd_, static_cast<off_t>(kHeaderBytes + data_bytes)) != 0 && ok) {
        ok = false;
        error_ = errno;
      }
      const auto header = WavHeader(data_.Rate(), data_.Channels(), static_cast<std::uint32_t>(data_bytes));
      if (::pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) && ok) {
        ok = false;
        error_ = errno;
      }
    }
    if (::close(fd_) != 0 && ok) {
      ok = false;
      error_ = errno;
    }
    fd_ = -1;
    if (!ok && !failed_) Report();
    if (!ok) failed_ = true;
  }

  bool Failed() const override { return failed_; }

 private:
  bool Flush() {
    const std::uint8_t* data = buffer_.data();
    std::size_t size = buffer_.size();
    // Piece by piece, so that what reached the file is known when a write
    // fails.
    while (size > 0) {
      const std::size_t piece = std::min<std::size_t>(size, 1 << 16);
      error_ = WriteAll(fd_, data, piece);
      if (error_ != 0) return false;
      data += piece;
      size -= piece;
      written_ += piece;
    }
    buffer_.clear();
    return true;
  }

  void Report() {
    failed_ = true;
    if (error_ == EINTR) return;
    std::fprintf(stderr, "brenthaly: cannot write the sound file %s: %s\n", Echo(file_.string(), 200).c_str(),
                 std::strerror(error_));
  }

  int fd_;
  std::filesystem::path file_;
  WavData data_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t written_ = 0;  // bytes that reached the file, header included
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace

std::unique_ptr<FrameSink> CreateWavSink(const std::filesystem::path& file, std::string& error) {
  std::string why;
  const int fd = OpenOutputFile(file, false, why);
  if (fd < 0) {
    error = "cannot write the sound file " + Echo(file.string(), 200) + ": " + why;
    return nullptr;
  }
  return std::make_unique<WavSink>(fd, file);
}

}  // namespace brenthaly::host
