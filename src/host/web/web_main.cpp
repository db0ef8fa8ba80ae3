// The browser build's program: the page passes the command line's options
// (--frames, --keys, --from, --until, --bench) as words and its own settings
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
#include "host/steps.h"
#include "host/web/page.h"
#include "host/web/page_sinks.h"
#include "host/web/study_page.h"

namespace brenthaly::host::web {

namespace {

// The page puts the data files here before the program starts.
constexpr const char* kDataDirectory = "/data";

std::string Hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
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
  const bool bench = options.bench;
  // The trace without the sound, to time the trace alone.
  const bool sound = !bench && !PageSetting("nosound");
  TestRecord record;
  session.AddSink(CreateTestSink(!bench, sound, !answer, record));
  std::vector<std::string> study_lines;  // &study: the study trace too
  if (PageSetting("study")) session.AddSink(CreateStudyTraceCollector(study_lines));
  const double start_ms = PageNowMs();
  const int code = session.Run(std::move(config));
  const double wall_seconds = (PageNowMs() - start_ms) / 1000.0;
  if (PageSetting("study")) PageStudyTrace(study_lines);
  PageTestResult(code, session.ErrorMessage(), record.trace, sound ? Hex(record.sound_hash) : "",
                 static_cast<double>(session.VirtualTime()) / static_cast<double>(machine::kPicosPerSecond),
                 wall_seconds, session.FramesShown());
  return code;
}

int RunPage(const Options& options, machine::MachineConfig config, const std::optional<std::string>& answer) {
  config.sound_device_available = PageHasSound();
  // With the answer in the address the steps are known before the show.
  if (answer) PageStepList(StepListJson(RunForSteps(config, *answer + "\n").steps));
  std::istringstream input;
  SetConsole(config, answer, input);
  Session session(options);
  session.AddSink(CreatePageSink(session));
  if (options.from) PageSeeking(PointText(*options.from));
  int code = session.Run(std::move(config));
  std::string message = session.ErrorMessage();
  if (options.from && !session.Started() && code == 0) {
    code = kExitUsage;
    message = "brenthaly: the show ended before " + PointText(*options.from) + " came";
  }
  PageFinished(code, message);
  return code;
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
  if (!test && web::PageSetting("study")) return web::RunStudy(options, config, answer);
  return test ? web::RunTest(options, config, answer) : web::RunPage(options, config, answer);
}
