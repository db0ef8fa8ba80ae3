// A fresh machine for every test, bound as the PC the show runs on, with the
// show's globals zeroed; and a host that keeps what the machine scans out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/pc.h"
#include "show/entry.h"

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
    if (line.substr(0, 5) == "step ") {
      steps.emplace_back(line.substr(5));
      steps_at_frame.push_back(frames.size());
    }
  }
  bool MoreKeysComing() const override { return false; }
};

// The data directory the build writes.
inline std::filesystem::path DataDir() { return BRENTHALY_TEST_DATA_DIR; }

// A test fixture with a fresh machine bound to the show. Input for the
// console can be set before Boot().
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(); }
  void TearDown() override { pc::Bind(nullptr); }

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
    ResetShowState();
  }

  machine::Machine& M() { return *machine_; }
  machine::Vga& Vga() { return machine_->Adapter(); }
  // Pixel (x, y) of page k in a 320-wide unchained mode with 80-byte rows.
  std::uint8_t PagePixel(int page, int x, int y, int page_bytes = 19200) {
    const auto offset = static_cast<std::uint16_t>(page * page_bytes + y * 80 + x / 4);
    return machine_->Adapter().Planes()[static_cast<std::size_t>(x & 3)][offset];
  }
  std::string ConsoleOutput() const { return output_->str(); }

  RecordingHost host_;
  std::unique_ptr<std::istringstream> input_;
  std::unique_ptr<std::ostringstream> output_;
  std::unique_ptr<machine::Machine> machine_;
};

}  // namespace brenthaly::testing
