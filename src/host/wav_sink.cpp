// The sound of a run as a WAV file (16-bit PCM).
#include <cstdio>

#include "host/session.h"

namespace brenthaly::host {

namespace {

void PutLe(std::FILE* f, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), f);
}

class WavSink : public FrameSink {
 public:
  explicit WavSink(std::FILE* file) : file_(file) { WriteHeader(); }
  ~WavSink() override { Finish(); }

  bool Consume(const machine::Frame&, const machine::AudioBlock& audio, Session& session) override {
    if (audio.rate != 0) {
      rate_ = audio.rate;
      channels_ = audio.channels;
    }
    for (std::int16_t s : audio.samples) PutLe(file_, static_cast<std::uint16_t>(s), 2);
    data_bytes_ += static_cast<std::uint32_t>(audio.samples.size() * 2);
    if (std::ferror(file_)) {
      std::fprintf(stderr, "brenthaly: cannot write the sound file\n");
      session.RequestQuit(kExitIoError);
      return false;
    }
    return true;
  }

  void Finish() override {
    if (file_ == nullptr) return;
    std::fseek(file_, 0, SEEK_SET);
    WriteHeader();
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  void WriteHeader() {
    std::fwrite("RIFF", 1, 4, file_);
    PutLe(file_, 36 + data_bytes_, 4);
    std::fwrite("WAVEfmt ", 1, 8, file_);
    PutLe(file_, 16, 4);
    PutLe(file_, 1, 2);
    PutLe(file_, static_cast<std::uint32_t>(channels_), 2);
    PutLe(file_, static_cast<std::uint32_t>(rate_), 4);
    PutLe(file_, static_cast<std::uint32_t>(rate_ * channels_ * 2), 4);
    PutLe(file_, static_cast<std::uint32_t>(channels_ * 2), 2);
    PutLe(file_, 16, 2);
    std::fwrite("data", 1, 4, file_);
    PutLe(file_, data_bytes_, 4);
  }

  std::FILE* file_;
  std::uint32_t data_bytes_ = 0;
  int rate_ = 44100;
  int channels_ = 2;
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
