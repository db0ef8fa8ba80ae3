// The browser build's program: the page passes the command line's options
// (--frames, --keys, --from, --bench) as words and its own settings
// (answer, test) through its address. A test run goes as fast as the machine
// goes and hands the page its trace and the hash of its sound; a page run
// shows the show at its own pace, lists its steps and seeks on a click.
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/session.h"
#include "host/web/page.h"
#include "host/web/page_sinks.h"

namespace brenthaly::host::web {

namespace {

// The page puts the data files here before the program starts.
constexpr const char* kDataDirectory = "/data";
constexpr const char* kTraceFile = "/run/trace.jsonl";
constexpr const char* kSoundFile = "/run/sound.wav";
// A WAV file's header before its data chunk's bytes.
constexpr std::size_t kWavHeaderBytes = 44;

bool ReadWhole(const char* file, std::string& text) {
  std::FILE* f = std::fopen(file, "rb");
  if (f == nullptr) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    text.resize(static_cast<std::size_t>(size));
    ok = std::fread(text.data(), 1, text.size(), f) == text.size();
  }
  std::fclose(f);
  return ok;
}

std::string Fnv1a64Hex(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, hash);
  return text;
}

std::string PointText(const ShowPoint& point) {
  if (point.IsTime()) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", point.seconds);
    return text;
  }
  return point.step + "#" + std::to_string(point.occurrence);
}

// The console's answer: from the address, or typed on the machine's
// keyboard in the text screen.
void SetConsole(machine::MachineConfig& config, const std::optional<std::string>& answer, std::istringstream& input) {
  if (answer) {
    input.str(*answer + "\n");
    config.input = &input;
    config.console_input = machine::ConsoleInput::kStream;
  } else {
    config.console_input = machine::ConsoleInput::kKeyboard;
  }
}

int RunTest(const Options& options, machine::MachineConfig config, const std::optional<std::string>& answer) {
  // As the native program without a window: the kit renders for a capture.
  config.sound_device_available = true;
  std::istringstream input;
  SetConsole(config, answer, input);
  Session session(options);
  std::string error;
  const bool bench = options.bench;
  // The trace without the sound, to time the trace alone.
  const bool with_sound = !bench && !PageSetting("nosound");
  if (!bench) {
    auto trace = CreateTraceSink(kTraceFile, error);
    auto sound = trace && with_sound ? CreateWavSink(kSoundFile, error) : nullptr;
    if (!trace || (with_sound && !sound)) {
      PageTestResult(kExitIoError, "brenthaly: " + error, "", "", 0, 0, 0);
      return kExitIoError;
    }
    session.AddSink(std::move(trace));
    if (sound) session.AddSink(std::move(sound));
  }
  session.AddSink(CreateUnpacedSink(!answer));
  const double start_ms = PageNowMs();
  int code = session.Run(std::move(config));
  const double wall_seconds = (PageNowMs() - start_ms) / 1000.0;
  std::string message = session.ErrorMessage();
  std::string trace;
  std::string sound;
  if ((!bench && !ReadWhole(kTraceFile, trace)) ||
      (with_sound && (!ReadWhole(kSoundFile, sound) || sound.size() < kWavHeaderBytes))) {
    message = "brenthaly: cannot read back the trace or the sound of the run";
    if (code == 0) code = kExitIoError;
  }
  const std::string sound_hash =
      with_sound && sound.size() >= kWavHeaderBytes ? Fnv1a64Hex(std::string_view(sound).substr(kWavHeaderBytes)) : "";
  PageTestResult(code, message, trace, sound_hash,
                 static_cast<double>(session.VirtualTime()) / static_cast<double>(machine::kPicosPerSecond),
                 wall_seconds, session.FramesShown());
  return code;
}

std::string StepListJson(const std::vector<StepMark>& steps) {
  std::string json = "[";
  for (const auto& step : steps) {
    if (json.size() > 1) json += ',';
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", static_cast<double>(step.time) / machine::kPicosPerSecond);
    // Step names are the script's identifiers: nothing in them needs escaping.
    json += "{\"step\":\"" + step.name + "\",\"n\":" + std::to_string(step.occurrence) + ",\"t\":" + time + "}";
  }
  return json + "]";
}

// The steps a run from `from` passes before it starts to show the show.
std::vector<StepMark> StepsBefore(const std::vector<StepMark>& steps, const std::optional<ShowPoint>& from) {
  std::vector<StepMark> passed;
  if (!from) return passed;
  const auto seconds = static_cast<machine::Picos>(from->seconds * static_cast<double>(machine::kPicosPerSecond));
  for (const auto& step : steps) {
    if (from->IsTime() ? step.time >= seconds : step.name == from->step && step.occurrence == from->occurrence) break;
    passed.push_back(step);
  }
  return passed;
}

// Runs the show unseen at full speed with the same answer, for the list of
// its steps.
std::vector<StepMark> ListSteps(machine::MachineConfig config, const std::optional<std::string>& answer,
                                const std::vector<TypedKey>& answer_keys) {
  std::istringstream input;
  SetConsole(config, answer, input);
  std::ostream silent(nullptr);
  config.output = &silent;
  Session session(Options{});
  std::vector<StepMark> steps;
  session.AddSink(CreateStepListSink(session, answer_keys, steps));
  session.Run(std::move(config));
  PageStepList(StepListJson(steps));
  return steps;
}

int RunPage(const Options& options, const machine::MachineConfig& base, const std::optional<std::string>& answer) {
  machine::MachineConfig config = base;
  config.sound_device_available = PageHasSound();
  std::vector<TypedKey> answer_keys;
  bool asking = !answer;
  std::vector<StepMark> steps;
  if (answer) steps = ListSteps(config, answer, answer_keys);
  std::optional<ShowPoint> from = options.from;
  std::ostream silent(nullptr);
  for (bool first = true;; first = false) {
    Options run_options = options;
    run_options.from = from;
    Session session(run_options);
    PageRunEnd end;
    session.AddSink(CreatePageSink(session, answer_keys, asking, StepsBefore(steps, from), end));
    machine::MachineConfig run = config;
    std::istringstream input;
    SetConsole(run, answer, input);
    // The console's lines are written once, by the first run.
    if (!first) run.output = &silent;
    if (from) PageSeeking(PointText(*from));
    int code = session.Run(std::move(run));
    if (end.answered) {
      asking = false;
      answer_keys = end.answer_keys;
      steps = ListSteps(config, answer, answer_keys);
    }
    if (end.restart_from) {
      ShowPoint point;
      if (std::string error = ParseShowPoint(*end.restart_from, point); !error.empty()) {
        PageFinished(kExitUsage, "brenthaly: " + error);
        return kExitUsage;
      }
      from = point;
      continue;
    }
    std::string message = session.ErrorMessage();
    if (from && !session.Started() && code == 0) {
      code = kExitUsage;
      message = "brenthaly: the show ended before " + PointText(*from) + " came";
    }
    PageFinished(code, message);
    return code;
  }
}

}  // namespace

}  // namespace brenthaly::host::web

int main(int argc, char** argv) {
  using namespace brenthaly::host;
  const std::vector<std::string> words(argv + 1, argv + argc);
  Options options;
  const bool test = web::PageSetting("test").has_value();
  if (std::string error = ParseOptions(words, options); !error.empty()) {
    if (test) {
      web::PageTestResult(kExitUsage, "brenthaly: " + error, "", "", 0, 0, 0);
    } else {
      web::PageFinished(kExitUsage, "brenthaly: " + error);
    }
    return kExitUsage;
  }
  brenthaly::machine::MachineConfig config;
  config.data_dir = web::kDataDirectory;
  config.parameters = options.show_parameters;
  const auto answer = web::PageSetting("answer");
  return test ? web::RunTest(options, config, answer) : web::RunPage(options, config, answer);
}
