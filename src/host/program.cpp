#include "host/program.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "host/options.h"
#include "host/session.h"
#include "host/window.h"

#ifndef BRENTHALY_VERSION
#define BRENTHALY_VERSION "0"
#endif

namespace brenthaly::host {

namespace {

void OnInterrupt(int) { Session::interrupted.store(true); }

std::filesystem::path ExecutableDirectory(const char* argv0) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  return self.parent_path();
}

// The data files that come with the program: beside it in the build tree,
// or in the install prefix's share directory.
std::filesystem::path DefaultDataDirectory(const char* argv0) {
  const auto dir = ExecutableDirectory(argv0);
  const auto build_tree = dir / "data";
  if (std::filesystem::is_directory(build_tree)) return build_tree;
  return dir.parent_path() / "share" / "brenthaly";
}

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "brenthaly: %s\n", message.c_str());
  return code;
}

}  // namespace

int Main(const std::vector<std::string>& words, const char* argv0) {
  Options options;
  if (std::string error = ParseOptions(words, options); !error.empty()) {
    return Fail(kExitUsage, error + " (see brenthaly --help)");
  }
  if (options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("brenthaly %s\n", BRENTHALY_VERSION);
    return 0;
  }

  machine::MachineConfig config;
  config.data_dir = options.data ? *options.data : DefaultDataDirectory(argv0);
  if (!std::filesystem::is_directory(config.data_dir)) {
    return Fail(kExitIoError, "the data directory " + config.data_dir.string() + " does not exist");
  }
  config.parameters = options.show_parameters;
  if (const char* midas = std::getenv("MIDAS")) config.midas_environment = midas;

  Session session(options);
  std::string error;
  if (options.trace) {
    auto sink = CreateTraceSink(*options.trace, error);
    if (!sink) return Fail(kExitIoError, error);
    session.AddSink(std::move(sink));
  }
  if (options.capture) {
    auto frames = CreatePngSink(*options.capture, error);
    if (!frames) return Fail(kExitIoError, error);
    session.AddSink(std::move(frames));
    auto sound = CreateWavSink(*options.capture / "sound.wav", error);
    if (!sound) return Fail(kExitIoError, error);
    session.AddSink(std::move(sound));
  }
  bool windowed = false;
  if (!options.headless) {
    WindowOpened window = CreateWindowSink(options, error);
    if (window.sink) {
      session.AddSink(std::move(window.sink));
      config.sound_device_available = window.sound_device;
      windowed = true;
    } else {
      std::fprintf(stderr, "brenthaly: no display (%s); running headless\n", error.c_str());
    }
  }
  config.console_input = windowed && ::isatty(STDIN_FILENO) ? machine::ConsoleInput::kKeyboard
                                                            : machine::ConsoleInput::kStream;

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  const int code = session.Run(std::move(config));
  if (!session.ErrorMessage().empty()) std::fprintf(stderr, "%s\n", session.ErrorMessage().c_str());
  return code;
}

}  // namespace brenthaly::host
