// The trace: one JSON line per frame and one per script step.
#include <array>
#include <cstdio>
#include <vector>

#include "host/sinks.h"
#include "host/trace_format.h"

namespace brenthaly::host {

namespace {

class TraceSink : public FrameSink {
 public:
  explicit TraceSink(std::FILE* file) : file_(file) {}
  ~TraceSink() override { Finish(); }
  bool NeedsSound() const override { return false; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session&) override {
    // Many frames repeat the one before (a still picture, a wait): their
    // hash is known without hashing them again.
    if (frame.width != width_ || frame.height != height_ || frame.palette != palette_ || frame.pixels != pixels_) {
      hash_ = frame.Hash();
      width_ = frame.width;
      height_ = frame.height;
      palette_ = frame.palette;
      pixels_ = frame.pixels;
    }
    const std::string line = FrameTraceLine(frame, hash_);
    std::fwrite(line.data(), 1, line.size(), file_);
    return true;
  }

  void OnStep(std::string_view name) override {
    const std::string line = StepTraceLine(name);
    std::fwrite(line.data(), 1, line.size(), file_);
  }

  void Finish() override {
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
    }
  }

 private:
  std::FILE* file_;
  int width_ = -1;
  int height_ = -1;
  std::array<std::uint8_t, 768> palette_{};
  std::vector<std::uint8_t> pixels_;
  std::uint64_t hash_ = 0;
};

}  // namespace

std::unique_ptr<FrameSink> CreateTraceSink(const std::filesystem::path& file, std::string& error) {
  std::FILE* f = std::fopen(file.c_str(), "w");
  if (f == nullptr) {
    error = "cannot write the trace file " + file.string();
    return nullptr;
  }
  return std::make_unique<TraceSink>(f);
}

}  // namespace brenthaly::host
