// The brenthaly program: its command line, its front ends and its exit codes.
//
// A command line is first read into a plan (what to run, with which data,
// into which sinks, where the console's answer comes from), and the plan is
// then run. Reading a plan opens no window and runs nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/core/answer.h"
#include "host/core/options.h"
#include "host/core/sinks.h"
#include "machine/machine.h"

namespace brenthaly::host {

struct Plan {
  enum class Action {
    kRun,
    kHelp,     // print the help text
    kVersion,  // print the version
    kRefuse,   // print `message` and end with `exit_code`, before any run
  };
  Action action = Action::kRun;
  int exit_code = 0;
  std::string message;

  Options options;
  machine::MachineConfig config;  // data directory, show parameters, MIDAS
  // The ffmpeg program, when it is installed.
  std::optional<std::filesystem::path> ffmpeg;
  // A window is tried first; without a display the show is recorded to a
  // free name in the current directory (through ffmpeg) or runs headless.
  bool window = false;
  std::optional<VideoCapture> video;
  VideoSettings video_settings;  // for a video, asked for or not
  std::optional<std::filesystem::path> png_directory;  // frames and sound.wav
  std::optional<std::filesystem::path> trace;
  // What standard input was when the program started (before a closed one
  // was held open on /dev/null); without it, it is looked at when the run
  // starts.
  std::optional<InputKind> standard_input;
};

Plan ReadPlan(const std::vector<std::string>& words, const char* argv0);
// Returns the program's exit code.
int RunPlan(Plan plan);

// ReadPlan, then RunPlan.
int Main(const std::vector<std::string>& words, const char* argv0);

}  // namespace brenthaly::host
