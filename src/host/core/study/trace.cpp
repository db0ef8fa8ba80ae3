#include "host/core/study/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <span>

#include "host/core/output_file.h"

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
  explicit StudyTraceSink(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}
  ~StudyTraceSink() override { Finish(); }
  bool NeedsSound() const override { return false; }
  std::optional<machine::RecorderOptions> Recording() const override { return machine::RecorderOptions{}; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    if (failed_) return false;
    consumed_ = true;
    // A frame with no recorder behind it has no record to write.
    line_.clear();
    if (!lines_.Add(frame, session, line_)) return true;
    if (file_->Write(line_) != 0) {
      failed_ = true;
      Report();
      session.RequestQuit(kExitIoError);
      return false;
    }
    return true;
  }

  void Finish() override {
    if (!file_->IsOpen()) return;
    if (!consumed_ && file_->IsRegular()) {
      // A run that showed no frame (it failed at the question) leaves no
      // file in the way of the next.
      file_->Discard();
      return;
    }
    if (file_->Close() != 0 && !failed_) {
      failed_ = true;
      Report();
    }
  }

  bool Failed() const override { return failed_; }

 private:
  void Report() const {
    // A signal while a pipe was full: the run ends as interrupted.
    const WriteStatus error = file_->Failure();
    if (error == EINTR || error == 0) return;
    std::fprintf(stderr, "brenthaly: cannot write the study trace file %s: %s\n",
                 Echo(file_->Path().string(), 200).c_str(), std::strerror(error));
  }

  std::unique_ptr<OutputFile> file_;
  bool failed_ = false;
  bool consumed_ = false;
  StudyTraceLines lines_;
  std::string line_;
};

}  // namespace

std::unique_ptr<FrameSink> CreateStudyTraceSink(const std::filesystem::path& file, std::string& error) {
  std::string why;
  // A pipe is a fine place for it, as for the trace.
  auto out = std::make_unique<OutputFile>();
  if (!out->Open(file, {.pipe_allowed = true, .buffer = 1 << 16}, why)) {
    error = "cannot write the study trace file " + Echo(file.string(), 200) + ": " + why;
    return nullptr;
  }
  return std::make_unique<StudyTraceSink>(std::move(out));
}

}  // namespace brenthaly::host
