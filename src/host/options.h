// The command line of the brenthaly program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brenthaly::host {

inline constexpr int kExitUsage = 64;
inline constexpr int kExitIoError = 74;
inline constexpr int kExitInterrupted = 130;

struct Options {
  bool help = false;
  bool version = false;
  bool headless = false;
  std::optional<std::filesystem::path> capture;  // a directory of PNG frames
  std::optional<std::filesystem::path> trace;
  std::optional<std::uint64_t> frames;  // end the run after this many frames
  std::vector<std::uint64_t> keys;      // key presses at these frame numbers
  std::optional<std::filesystem::path> data;
  std::vector<std::string> show_parameters;  // parameter 1 first
};

// Words that begin with "--" are options (a value is the next word, or
// follows "="); every other word goes, in order, to the show; a lone "--"
// hands all the words after it to the show. Returns an error text, empty on
// success.
std::string ParseOptions(const std::vector<std::string>& words, Options& options);

std::string HelpText();

}  // namespace brenthaly::host
