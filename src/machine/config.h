// How a machine is set up: its data directory, the show's command line and
// environment, where the console's input comes from, whether a sound output
// exists, and the streams of the console.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenthaly::machine {

class MusicCache;

enum class ConsoleInput {
  kStream,    // the answer is read from an input stream (standard input)
  kKeyboard,  // the answer is typed on the machine's keyboard, echoed on screen
};

struct MachineConfig {
  std::filesystem::path data_dir = ".";
  // The show's command-line parameters, parameter 1 first.
  std::vector<std::string> parameters;
  // The "MIDAS" environment variable, if it is set.
  std::optional<std::string> midas_environment;
  ConsoleInput console_input = ConsoleInput::kStream;
  // Whether the host has a sound output for the kit to find. A window run
  // without an audio device has none; headless runs render for capture.
  bool sound_device_available = true;
  std::istream* input = nullptr;   // default: standard input
  std::ostream* output = nullptr;  // default: standard output
  // Where the music's samples come from: a cache shared by the runs of a
  // session, so that a run going on from a snapshot plays the very samples
  // a whole run plays; without one, the machine's own stream.
  std::shared_ptr<MusicCache> music;
};

}  // namespace brenthaly::machine
