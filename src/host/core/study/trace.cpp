#include "host/core/study/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <span>

namespace brenthaly::host {

namespace {

void AppendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
}

}  // namespace

std::string StudyTraceLine(const machine::FrameRecord& record, const machine::Recorder& recorder,
                           const machine::Frame& frame, std::uint64_t hash) {
  std::string line;
  line.reserve(2400);
  char text[96];
  std::snprintf(text, sizeof text, "{\"frame\":%" PRIu64 ",\"t\":%.6f,\"step\":\"", frame.number,
                static_cast<double>(frame.time) / machine::kPicosPerSecond);
  line += text;
  line += recorder.StepLabel(record.step);
  line += "\",\"ports\":{";
  bool first = true;
  for (const auto& [port, count] : record.WritesByPort()) {
    std::snprintf(text, sizeof text, "%s\"%03x\":%" PRIu32, first ? "" : ",", static_cast<unsigned>(port), count);
    line += text;
    first = false;
  }
  line += "},\"blocks\":[";
  for (std::size_t p = 0; p < record.blocks.size(); ++p) {
    line += p == 0 ? "\"" : ",\"";
    AppendHex(line, record.blocks[p]);
    line += '"';
  }
  line += "],\"reads\":[";
  for (std::size_t p = 0; p < record.reads.size(); ++p) {
    line += p == 0 ? "\"" : ",\"";
    AppendHex(line, record.reads[p]);
    line += '"';
  }
  line += "],\"dac\":\"";
  AppendHex(line, record.dac);
  std::snprintf(text, sizeof text, "\",\"start\":%" PRIu32 ",\"panning\":%u,\"hash\":\"%016" PRIx64 "\"}\n",
                record.start, static_cast<unsigned>(record.panning), hash);
  line += text;
  return line;
}

bool StudyTraceLines::Add(const machine::Frame& frame, Session& session, std::string& out) {
  const machine::Recorder* recorder = session.Machine().Recording();
  if (recorder == nullptr) return false;
  if (frame.changed || !hashed_) {
    hash_ = frame.Hash();
    hashed_ = true;
  }
  out += StudyTraceLine(recorder->LastFrame(), *recorder, frame, hash_);
  return true;
}

namespace {

class StudyTraceSink : public FrameSink {
 public:
  StudyTraceSink(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}
  ~StudyTraceSink() override { Finish(); }
  bool NeedsSound() const override { return false; }
  std::optional<machine::RecorderOptions> Recording() const override { return machine::RecorderOptions{}; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    if (failed_) return false;
    // A frame with no recorder behind it has no record to write.
    if (!lines_.Add(frame, session, buffer_)) return true;
    if (buffer_.size() >= (1u << 16) && !Flush()) {
      failed_ = true;
      Report();
      session.RequestQuit(kExitIoError);
      return false;
    }
    return true;
  }

  void Finish() override {
    if (fd_ < 0) return;
    bool ok = Flush();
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
  bool Flush() {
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

  void Report() const {
    std::fprintf(stderr, "brenthaly: cannot write the study trace file %s: %s\n", Echo(file_.string(), 200).c_str(),
                 std::strerror(error_));
  }

  int fd_;
  std::filesystem::path file_;
  int error_ = 0;
  bool failed_ = false;
  StudyTraceLines lines_;
  std::string buffer_;
};

}  // namespace

std::unique_ptr<FrameSink> CreateStudyTraceSink(const std::filesystem::path& file, std::string& error) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write the study trace file " + Echo(file.string(), 200) + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<StudyTraceSink>(fd, file);
}

}  // namespace brenthaly::host
