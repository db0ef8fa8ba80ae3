// A fresh machine for every test, bound as the PC the show runs on, with the
// show's globals zeroed; and a host that keeps what the machine scans out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

#include "machine/machine.h"
#include "machine/pc.h"
#include "show/entry.h"
#include "show/state.h"

namespace brenthaly::testing {

// Keeps every frame's number, time, display start, size and hash, the steps
// announced on the debug port, and (when asked) the frames themselves.
class RecordingHost : public machine::Host {
 public:
  struct FrameInfo {
    std::uint64_t number;
    machine::Picos time;
    std::uint32_t start;
    int width;
    int height;
    std::uint64_t hash;
  };

  bool keep_frames = false;
  bool hash_frames = false;
  std::vector<FrameInfo> frames;
  std::vector<machine::Frame> kept;
  std::vector<std::string> steps;
  std::vector<std::uint64_t> steps_at_frame;  // frames scanned when each step began
  std::size_t audio_samples = 0;
  // Frame numbers at which a key (Space) is pressed.
  std::vector<std::uint64_t> key_frames;
  machine::Machine* machine = nullptr;

  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override {
    for (std::uint64_t k : key_frames) {
      if (k == frame.number && machine != nullptr) machine->Keys().Push(machine::kKeySpace);
    }
    frames.push_back({frame.number, frame.time, frame.start, frame.width, frame.height,
                      hash_frames ? frame.Hash() : 0});
    if (keep_frames) kept.push_back(frame);
    audio_samples += audio.samples.size();
    return true;
  }
  void OnDebugLine(std::string_view line) override {
    if (const auto step = machine::StepOfLine(line)) {
      steps.emplace_back(*step);
      steps_at_frame.push_back(frames.size());
    }
  }
  bool MoreKeysComing() const override { return false; }
};

// The data directory the build writes.
inline std::filesystem::path DataDir() { return BRENTHALY_TEST_DATA_DIR; }

// Writes a fixture file, replacing what was there.
inline void WriteBinaryFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory of the test's own in the temporary folder, removed with
// everything in it when the test is done.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brenthaly-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    WriteBinaryFile(path_ / name, bytes);
  }

 private:
  std::filesystem::path path_;
};

// A whole file as text (empty when it cannot be read).
inline std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "HH:MM:SS.fraction", as ffmpeg and ffprobe print a duration, in seconds
// (-1 when it is not one).
inline double Duration(const std::string& text) {
  int h = 0;
  int m = 0;
  double s = -1.0;
  if (std::sscanf(text.c_str(), "%d:%d:%lf", &h, &m, &s) != 3) return -1.0;
  return h * 3600.0 + m * 60.0 + s;
}

// Picture codes for `pixels` from index `from` on: runs of up to 63 equal
// pixels, single pixels below 192 as they are.
inline void AppendPictureCodes(std::vector<std::uint8_t>& codes, const std::vector<std::uint8_t>& pixels,
                               std::size_t from = 0) {
  std::size_t i = from;
  while (i < pixels.size()) {
    std::size_t n = 1;
    while (i + n < pixels.size() && n < 63 && pixels[i + n] == pixels[i]) ++n;
    if (n == 1 && pixels[i] < 192) {
      codes.push_back(pixels[i]);
    } else {
      codes.push_back(static_cast<std::uint8_t>(192 + n));
      codes.push_back(pixels[i]);
    }
    i += n;
  }
}

// Picture codes for `pixels` pixels of one value, in runs of up to 63.
inline void AppendRuns(std::vector<std::uint8_t>& codes, int pixels, std::uint8_t value) {
  while (pixels > 0) {
    const int n = std::min(pixels, 63);
    codes.push_back(static_cast<std::uint8_t>(192 + n));
    codes.push_back(value);
    pixels -= n;
  }
}

// A fresh show state bound on this thread for as long as it lives, for the
// show's tables built without a machine.
class ScopedShowState {
 public:
  ScopedShowState() { BindShowState(state_.get()); }
  ~ScopedShowState() { BindShowState(nullptr); }
  ScopedShowState(const ScopedShowState&) = delete;
  ScopedShowState& operator=(const ScopedShowState&) = delete;

 private:
  std::unique_ptr<ShowState> state_ = std::make_unique<ShowState>();
};

// A test fixture with a fresh machine bound to the show. Input for the
// console can be set before Boot().
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(); }
  void TearDown() override {
    pc::Bind(nullptr);
    BindShowState(nullptr);
  }

  // (Re)builds the machine with the given data directory and console input.
  void Boot(std::filesystem::path data_dir = DataDir(), std::string console_input = "",
            std::vector<std::string> parameters = {}) {
    pc::Bind(nullptr);
    machine_.reset();
    input_ = std::make_unique<std::istringstream>(std::move(console_input));
    output_ = std::make_unique<std::ostringstream>();
    machine::MachineConfig config;
    config.data_dir = std::move(data_dir);
    config.input = input_.get();
    config.output = output_.get();
    config.parameters = std::move(parameters);
    machine_ = std::make_unique<machine::Machine>(std::move(config), &host_);
    host_.machine = machine_.get();
    pc::Bind(machine_.get());
    BindShowState(show_.get());
    ResetShowState();
  }

  machine::Machine& M() { return *machine_; }
  machine::Vga& Vga() { return machine_->Adapter(); }
  // Pixel (x, y) of page k in a 320-wide unchained mode with 80-byte rows.
  std::uint8_t PagePixel(int page, int x, int y, int page_bytes = 19200) {
    const auto offset = static_cast<std::uint16_t>(page * page_bytes + y * 80 + x / 4);
    return machine_->Adapter().PlaneByte(x & 3, offset);
  }
  std::string ConsoleOutput() const { return output_->str(); }

  RecordingHost host_;
  std::unique_ptr<ShowState> show_ = std::make_unique<ShowState>();
  std::unique_ptr<std::istringstream> input_;
  std::unique_ptr<std::ostringstream> output_;
  std::unique_ptr<machine::Machine> machine_;
};

}  // namespace brenthaly::testing
