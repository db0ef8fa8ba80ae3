// The lines of a trace and the bytes of a run's sound, as pure functions:
// the file sinks write them, and any other front end can compute the same
// lines and the same WAV data (for instance to hash it) without a file,
// threads or libraries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.h"
#include "machine/frame.h"

namespace brenthaly::host {

// {"frame":N,"t":SECONDS,"start":S,"width":W,"height":H,"hash":"%016x"}
// with its newline; `hash` is the frame's FNV-1a 64 (machine::Frame::Hash).
std::string FrameTraceLine(const machine::Frame& frame, std::uint64_t hash);
// {"step":"NAME"} with its newline.
std::string StepTraceLine(std::string_view name);

// The 44-byte header of a 16-bit PCM WAV file whose data chunk holds
// `data_bytes` bytes.
std::vector<std::uint8_t> WavHeader(int rate, int channels, std::uint32_t data_bytes);

// The data chunk of a run's sound, frame by frame, on the run's virtual
// clock: its first sample is the start of the first frame, and the time
// before the music (or after it) is silence, so that the sound lines up
// with the frames to the sample. Until the kit plays, silence is counted
// at the kit's default format (44,100 Hz, stereo).
class WavData {
 public:
  // Appends to `out` what the frame ending at `frame.time` adds: silence up
  // to `frame_began` (when the frame has sound), then its samples.
  void AddFrame(machine::Picos frame_began, machine::Picos frame_end, const machine::AudioBlock& audio,
                std::vector<std::uint8_t>& out);
  // Appends the silence up to the end of the last frame.
  void Finish(std::vector<std::uint8_t>& out);

  int Rate() const { return rate_; }
  int Channels() const { return channels_; }
  std::uint64_t DataBytes() const { return data_bytes_; }

 private:
  void PadTo(machine::Picos t, std::vector<std::uint8_t>& out);
  void Append(const std::int16_t* samples, std::size_t count, std::vector<std::uint8_t>& out);

  bool started_ = false;
  bool format_known_ = false;
  machine::Picos start_ = 0;
  machine::Picos end_ = 0;
  int rate_ = 44100;
  int channels_ = 2;
  std::int64_t frames_written_ = 0;  // sample frames (one sample per channel)
  std::uint64_t data_bytes_ = 0;
};

}  // namespace brenthaly::host
