// The sound of a run as a WAV file (16-bit PCM), laid out by WavData
// (host/core/trace_format.h). The header is brought up to date with every
// write of the data (under a second of sound each), so that a run killed
// at any point leaves a file that reads to within a second of its end; a
// run that ends on a full disk leaves a header that matches its data.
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
// About three quarters of a second at 44.1 kHz in stereo.
constexpr std::size_t kFlushBytes = 1 << 17;

class WavSink : public FrameSink {
 public:
  explicit WavSink(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {
    buffer_ = WavHeader(data_.Rate(), data_.Channels(), 0);
  }
  ~WavSink() override { Finish(); }

  bool NeedsPixels() const override { return false; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) override {
    if (failed_) return false;
    consumed_ = true;
    data_.AddFrame(session.FrameBegan(), frame.time, audio, buffer_);
    if (buffer_.size() >= kFlushBytes && (!Flush() || !WriteHeader())) {
      Report();
      session.RequestQuit(kExitIoError);
      return false;
    }
    return true;
  }

  void Finish() override {
    if (!file_->IsOpen()) return;
    if (!consumed_) {
      // A run that showed no frame (it failed at the question) leaves no
      // empty file in the way of the next.
      file_->Discard();
      return;
    }
    bool ok = !failed_;
    if (ok) {
      data_.Finish(buffer_);
      ok = Flush();
    }
    if (file_->Written() >= kHeaderBytes) {
      const std::uint64_t data_bytes = DataBytes();
      if (file_->Written() != kHeaderBytes + data_bytes) {
        if (const WriteStatus status = file_->Truncate(kHeaderBytes + data_bytes); status != 0 && ok) {
          ok = false;
          error_ = status;
        }
      }
      if (!WriteHeader() && ok) ok = false;
    }
    if (const WriteStatus status = file_->Close(); status != 0 && ok && !failed_) {
      ok = false;
      error_ = status;
    }
    if (!ok && !failed_) Report();
    if (!ok) failed_ = true;
  }

  bool Failed() const override { return failed_; }

 private:
  // The data chunk's length: whole sample frames of what reached the file.
  std::uint64_t DataBytes() const {
    const std::uint64_t block = static_cast<std::uint64_t>(data_.Channels()) * 2;
    const std::uint64_t written = file_->Written();
    std::uint64_t data_bytes = written > kHeaderBytes ? written - kHeaderBytes : 0;
    data_bytes -= data_bytes % block;
    return std::min<std::uint64_t>(data_bytes, 0xFFFFFFFFu - 36u);
  }

  bool WriteHeader() {
    if (file_->Written() < kHeaderBytes) return true;
    const auto header = WavHeader(data_.Rate(), data_.Channels(), static_cast<std::uint32_t>(DataBytes()));
    error_ = file_->WriteAt(0, header.data(), header.size());
    return error_ == 0;
  }

  bool Flush() {
    if (!buffer_.empty()) error_ = file_->Write(buffer_.data(), buffer_.size());
    if (error_ == 0) error_ = file_->Flush();
    buffer_.clear();
    return error_ == 0;
  }

  void Report() {
    failed_ = true;
    if (error_ == EINTR || error_ == 0) return;
    std::fprintf(stderr, "brenthaly: cannot write the sound file %s: %s\n",
                 Echo(file_->Path().string(), 200).c_str(), std::strerror(error_));
  }

  std::unique_ptr<OutputFile> file_;
  WavData data_;
  std::vector<std::uint8_t> buffer_;
  bool failed_ = false;
  bool consumed_ = false;
  int error_ = 0;
};

}  // namespace

std::unique_ptr<FrameSink> CreateWavSink(const std::filesystem::path& file, std::string& error) {
  std::string why;
  auto out = std::make_unique<OutputFile>();
  if (!out->Open(file, {.pipe_allowed = false, .buffer = kFlushBytes}, why)) {
    error = "cannot write the sound file " + Echo(file.string(), 200) + ": " + why;
    return nullptr;
  }
  return std::make_unique<WavSink>(std::move(out));
}

}  // namespace brenthaly::host
