// The sound of a run as a WAV file (16-bit PCM), laid out by WavData
// (host/trace_format.h).
#include <cstdio>
#include <vector>

#include "host/sinks.h"
#include "host/trace_format.h"

namespace brenthaly::host {

namespace {

class WavSink : public FrameSink {
 public:
  explicit WavSink(std::FILE* file) : file_(file) { WriteHeader(); }
  ~WavSink() override { Finish(); }

  bool NeedsPixels() const override { return false; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) override {
    buffer_.clear();
    data_.AddFrame(session.FrameBegan(), frame.time, audio, buffer_);
    std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
    if (std::ferror(file_)) {
      std::fprintf(stderr, "brenthaly: cannot write the sound file\n");
      session.RequestQuit(kExitIoError);
      return false;
    }
    return true;
  }

  void Finish() override {
    if (file_ == nullptr) return;
    buffer_.clear();
    data_.Finish(buffer_);
    std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
    std::fseek(file_, 0, SEEK_SET);
    WriteHeader();
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  void WriteHeader() {
    const auto header = WavHeader(data_.Rate(), data_.Channels(), static_cast<std::uint32_t>(data_.DataBytes()));
    std::fwrite(header.data(), 1, header.size(), file_);
  }

  std::FILE* file_;
  WavData data_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<FrameSink> CreateWavSink(const std::filesystem::path& file, std::string& error) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) {
    error = "cannot write the sound file " + file.string();
    return nullptr;
  }
  return std::make_unique<WavSink>(f);
}

}  // namespace brenthaly::host
