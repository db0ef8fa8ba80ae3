// Every sink the program can hand the show's frames to, by its factory.
// Each factory checks what it can before the run (that the file can be
// written, that the directory exists); on failure it returns nullptr and
// says why in `error`.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/core/session.h"

namespace brenthaly::host {

// The trace: one JSON line per frame and per script step (host/core/trace_format.h).
std::unique_ptr<FrameSink> CreateTraceSink(const std::filesystem::path& file, std::string& error);

// Every frame as a PNG file in `directory`, 000000.png onward. A folder
// that holds frames, frames.tsv or sound.wav is refused unless `force`,
// which removes the frames first.
std::unique_ptr<FrameSink> CreatePngSink(const std::filesystem::path& directory, bool force, std::string& error);

// The run's sound as a 16-bit PCM WAV file.
std::unique_ptr<FrameSink> CreateWavSink(const std::filesystem::path& file, std::string& error);

// "0:41.3": a length of the show in minutes, seconds and tenths.
std::string ShowClock(machine::Picos length);

struct VideoSettings {
  int scale = 4;                // 320N x 240N
  bool lossless = false;        // FFV1 in RGB, rather than x264 in 4:2:0
  std::optional<int> rate;      // frames per second; default the mode's own
};

struct VideoCapture {
  std::filesystem::path file;    // .mkv (FLAC sound) or .mp4 (AAC sound)
  std::filesystem::path ffmpeg;  // the program
  VideoSettings settings;
  // The virtual time at which the recorded run ends, for the progress line.
  machine::Picos total_end = 0;
};

// A video file with its music, through ffmpeg.
std::unique_ptr<FrameSink> CreateVideoSink(const VideoCapture& capture, std::string& error);

// Writes one frame as a PNG file (RGB, the frame's own size); false on failure.
bool WritePng(const machine::Frame& frame, const std::filesystem::path& file);
// The same, with the reason it failed in `error`.
bool WritePng(const machine::Frame& frame, const std::filesystem::path& file, std::string& error);

// An executable of that name on the PATH.
std::optional<std::filesystem::path> FindProgram(const std::string& name);

}  // namespace brenthaly::host
