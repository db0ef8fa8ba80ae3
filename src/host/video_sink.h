// Capture as a video file (.mkv or .mp4) with its music, through ffmpeg.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/session.h"

namespace brenthaly::host {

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

// An executable of that name on the PATH.
std::optional<std::filesystem::path> FindProgram(const std::string& name);

std::unique_ptr<FrameSink> CreateVideoSink(const VideoCapture& capture, std::string& error);

}  // namespace brenthaly::host
