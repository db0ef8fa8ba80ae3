// Every sink the program can hand the show's frames to, by its factory.
// Each factory checks what it can before the run (that the file can be
// written, that the directory exists); on failure it returns nullptr and
// says why in `error`.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/session.h"
#include "host/window.h"  // CreateWindowSink: the SDL2 window with sound

namespace brenthaly::host {

// The trace: one JSON line per frame and per script step (host/trace_format.h).
std::unique_ptr<FrameSink> CreateTraceSink(const std::filesystem::path& file, std::string& error);

// Every frame as a PNG file in `directory`, 000000.png onward.
std::unique_ptr<FrameSink> CreatePngSink(const std::filesystem::path& directory, std::string& error);

// The run's sound as a 16-bit PCM WAV file.
std::unique_ptr<FrameSink> CreateWavSink(const std::filesystem::path& file, std::string& error);

// Every mode is scaled to this size: 4:3, four times the 320-pixel modes
// across, and a whole multiple of both the 240-line and 480-line modes.
inline constexpr int kVideoWidth = 1280;
inline constexpr int kVideoHeight = 960;

struct VideoCapture {
  std::filesystem::path file;    // .mkv (FLAC sound) or .mp4 (AAC sound)
  std::filesystem::path ffmpeg;  // the program
  // The virtual time at which the recorded run ends, for the progress line.
  machine::Picos total_end = 0;
};

// A video file with its music, through ffmpeg.
std::unique_ptr<FrameSink> CreateVideoSink(const VideoCapture& capture, std::string& error);

// An executable of that name on the PATH.
std::optional<std::filesystem::path> FindProgram(const std::string& name);

}  // namespace brenthaly::host
