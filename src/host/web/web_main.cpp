// The browser build's program: the page passes the command line's options
// (--frames, --keys, --from, --until, --bench) as words and its own settings
// (answer, test) through its address. A test run goes as fast as the machine
// goes and hands the page its trace and the hash of its sound; a page run
// shows the show at its own pace, lists its steps and seeks on a click.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/options.h"
#include "host/core/plan.h"
#include "host/core/player_keys.h"
#include "host/core/session.h"
#include "host/core/steps.h"
#include "host/web/page.h"
#include "host/web/page_sinks.h"
#include "host/web/study_page.h"
#include "show/entry.h"
#include "show/script.h"
#include "show/state.h"

namespace brenthaly::host::web {

namespace {

// The page puts the data files here before the program starts.
constexpr const char* kDataDirectory = "/data";

std::string Hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// What the page says when the link's from or until names no moment of the
// show, and the show plays from its start instead: the link's own words.
std::string LinkNotice() {
  std::string named;
  for (const char* name : {"from", "until"}) {
    if (const auto value = PageSetting(name)) named += (named.empty() ? "" : ", ") + std::string(name) + "=" + *value;
  }
  return "The link asks for " + named + ", which the show does not have: it plays from the start.";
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
                 static_cast<double>(session.Figures().virtual_time) / static_cast<double>(machine::kPicosPerSecond),
                 wall_seconds, session.Figures().frames_shown);
  return code;
}

// One run of the page: the checks of what the address asks for, the title
// card, the show. Its exit code, with the run-time error's line in
// `message`.
int RunPageOnce(Options options, machine::MachineConfig config, const std::optional<std::string>& answer,
                std::string& message) {
  // Everything the address asks for is checked before the show runs.
  std::optional<StepTable> table;
  if (answer) {
    if (const ShowExit checked = CheckAnswer(config, *answer); checked.code != 0) {
      message = checked.message;
      return checked.code;
    }
    // The title card gives the length of the answer asked for: the tables
    // the site carries, or one unseen run of the show for another answer.
    table = BuiltStepTable(*answer);
    if (!table) table = RunForSteps(config, *answer + "\n");
  }
  // A link whose moment the show does not have plays from the start, and
  // says so.
  if (CheckPoints(options, table)) {
    PageNotice(LinkNotice());
    options.from.reset();
    options.until.reset();
  }
  // An answer the page does not carry the table of gets it from the second
  // pass, which starts with the show.
  if (table) PageStepList(ShowTableJson(*table, *answer));
  // Asked again, the Start press is the Ask again press.
  PageWaitForStart();

  // Without the answer the show asks first and goes to --from after it.
  std::optional<ShowPoint> after_question;
  if (!answer && options.from) {
    after_question = options.from;
    options.from.reset();
  }
  // The page holds the show's end for a seek, a replay or a loop.
  options.keep_open = true;
  std::istringstream input;
  SetConsole(config, answer, input);
  Session session(options);
  const bool listed = table.has_value();
  if (table) session.UseSteps(std::move(*table));
  session.AddSink(CreatePageSink(session, config, after_question, listed));
  if (options.from) PageSeeking(PointText(*options.from));
  int code = session.Run(std::move(config));
  message = session.ErrorMessage();
  if (const auto never = CheckFromCame(options, session); never && code == 0) {
    code = kExitUsage;
    message = "brenthaly: " + *never;
  }
  return code;
}

// The page's runs: after an error (the show's own, as the typo at its
// question, or the address's answer) the page offers to ask again, and the
// show starts again from its start, its question first, in the same page:
// the program does not end while the page is open.
int RunPage(Options options, machine::MachineConfig config, std::optional<std::string> answer) {
  config.sound_device_available = PageHasSound();
  for (;;) {
    std::string message;
    const int code = RunPageOnce(options, config, answer, message);
    PageFinished(code, message);
    if (code == 0) return code;
    PageWaitForAskAgain();
    answer.reset();
    options.from.reset();
  }
}

}  // namespace

}  // namespace brenthaly::host::web

int main(int argc, char** argv) {
  using namespace brenthaly::host;
  const std::vector<std::string> words(argv + 1, argv + argc);
  Options options;
  const bool test = web::PageSetting("test").has_value();
  std::string error = ParseOptions(words, options);
  if (!error.empty() && !test) {
    // A link's moment that is no moment at all plays from the start, with
    // a notice; any other bad word is the page's own fault and ends it.
    std::vector<std::string> without;
    for (const std::string& word : words) {
      if (!word.starts_with("--from=") && !word.starts_with("--until=")) without.push_back(word);
    }
    Options plain;
    if (without.size() < words.size() && ParseOptions(without, plain).empty()) {
      web::PageNotice(web::LinkNotice());
      options = plain;
      error.clear();
    }
  }
  if (!error.empty()) {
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
  web::PagePlayerKeys(PlayerKeysJson());
  web::PageQuestionStep(brenthaly::QuestionStepName());
  if (!test && web::PageSetting("study")) return web::RunStudy(options, config, answer);
  return test ? web::RunTest(options, config, answer) : web::RunPage(options, config, answer);
}
