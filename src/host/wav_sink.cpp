// The sound of a run as a WAV file (16-bit PCM), on the run's virtual
// clock: its first sample is the start of the first frame consumed, and the
// time before the music (or after it) is silence, so that the sound lines up
// with the frames to the sample.
#include <cstdio>
#include <vector>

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

  bool NeedsPixels() const override { return false; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) override {
    if (!started_) {
      started_ = true;
      start_ = session.FrameBegan();
    }
    if (audio.rate != 0 && !audio.samples.empty()) {
      if (!format_known_) {
        format_known_ = true;
        rate_ = audio.rate;
        channels_ = audio.channels;
      }
      PadTo(session.FrameBegan());
      Write(audio.samples.data(), audio.samples.size());
    }
    end_ = frame.time;
    if (std::ferror(file_)) {
      std::fprintf(stderr, "brenthaly: cannot write the sound file\n");
      session.RequestQuit(kExitIoError);
      return false;
    }
    return true;
  }

  void Finish() override {
    if (file_ == nullptr) return;
    PadTo(end_);
    std::fseek(file_, 0, SEEK_SET);
    WriteHeader();
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  // The sample of the kit's stream at virtual time t: the same count the kit
  // renders by.
  static std::int64_t SampleIndex(machine::Picos t, int rate) {
    if (t <= 0) return 0;
    const std::int64_t seconds = t / machine::kPicosPerSecond;
    const std::int64_t rest = t % machine::kPicosPerSecond;
    return seconds * rate + rest * rate / machine::kPicosPerSecond;
  }

  // Silence up to virtual time t.
  void PadTo(machine::Picos t) {
    const std::int64_t want = SampleIndex(t, rate_) - SampleIndex(start_, rate_);
    if (want <= frames_written_) return;
    const std::vector<std::int16_t> silence(
        static_cast<std::size_t>(want - frames_written_) * static_cast<std::size_t>(channels_), 0);
    Write(silence.data(), silence.size());
  }

  void Write(const std::int16_t* samples, std::size_t count) {
    buffer_.resize(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
      const auto v = static_cast<std::uint16_t>(samples[i]);
      buffer_[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
      buffer_[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
    data_bytes_ += static_cast<std::uint32_t>(count * 2);
    frames_written_ += static_cast<std::int64_t>(count / static_cast<std::size_t>(channels_));
  }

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
  std::int64_t frames_written_ = 0;  // sample frames (one sample per channel)
  std::vector<std::uint8_t> buffer_;
  bool started_ = false;
  bool format_known_ = false;
  machine::Picos start_ = 0;
  machine::Picos end_ = 0;
  // Until the kit plays, silence is counted at the kit's default format.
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
