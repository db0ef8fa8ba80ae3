#include "host/core/plan.h"

#include <cstdio>
#include <istream>
#include <ostream>
#include <sstream>

#include "host/core/steps.h"
#include "machine/machine.h"
#include "machine/step_line.h"
#include "show/script.h"
#include "show/state.h"

namespace brenthaly::host {

std::string PointText(const ShowPoint& point) {
  if (point.IsTime()) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", point.seconds);
    return text;
  }
  std::string text = Echo(point.step);
  if (point.occurrence > 1) text += "#" + std::to_string(point.occurrence);
  return text;
}

std::optional<std::string> CheckPoints(const Options& options, const std::optional<StepTable>& table) {
  for (const auto* point : {&options.from, &options.until}) {
    if (!*point || (*point)->IsTime()) continue;
    if (!ScriptStepIndex((*point)->step, (*point)->occurrence)) {
      return std::string("option --") + (point == &options.from ? "from" : "until") + ": the show has no step \"" +
             PointText(**point) + "\" (brenthaly --list-steps lists them)";
    }
  }
  // A start after the end: both steps of the script, or both times.
  if (options.from && options.until) {
    const ShowPoint& from = *options.from;
    const ShowPoint& until = *options.until;
    bool after = false;
    if (from.IsTime() && until.IsTime()) {
      after = from.seconds >= until.seconds;
    } else if (!from.IsTime() && !until.IsTime()) {
      after = *ScriptStepIndex(from.step, from.occurrence) >= *ScriptStepIndex(until.step, until.occurrence);
    }
    if (after) {
      return "--from " + PointText(from) + " does not come before --until " + PointText(until) +
             " (brenthaly --list-steps gives the order)";
    }
  }
  if (options.from && options.from->IsTime() && table &&
      options.from->seconds * static_cast<double>(machine::kPicosPerSecond) >= static_cast<double>(table->length)) {
    return "the show ended before --from " + PointText(*options.from) + " came";
  }
  return std::nullopt;
}

std::optional<std::string> CheckFromCame(const Options& options, const Session& session) {
  if (!options.from || session.Started()) return std::nullopt;
  return "the show ended before --from " + PointText(*options.from) + " came";
}

namespace {

// Runs the show up to the step after its question, unseen.
class UntilAnswered : public machine::Host {
 public:
  bool OnFrame(const machine::Frame&, const machine::AudioBlock&) override { return !answered_; }
  void OnDebugLine(std::string_view line) override {
    const auto step = machine::StepOfLine(line);
    if (!step) return;
    if (*step == QuestionStepName()) {
      asked_ = true;
    } else if (asked_) {
      answered_ = true;
    }
  }
  bool WantsPixels() const override { return false; }
  bool WantsSound() const override { return false; }

 private:
  bool asked_ = false;
  bool answered_ = false;
};

}  // namespace

ShowExit CheckAnswer(const machine::MachineConfig& config, const std::string& answer) {
  UntilAnswered host;
  std::istringstream input(answer + "\n");
  std::ostream silent(nullptr);
  ShowState state;
  return RunUnseenShow(Unseen(config, input, silent), host, state).value_or(ShowExit{});
}

std::optional<machine::Picos> LongShowLength(const machine::MachineConfig& config, const std::string& answer) {
  return LongShow(config, answer).length;
}

LongShowNote LongShow(const machine::MachineConfig& config, const std::string& answer) {
  // The answer as the show reads it: the class its effects count with.
  UntilAnswered host;
  std::istringstream input(answer + "\n");
  std::ostream silent(nullptr);
  ShowState state;
  RunUnseenShow(Unseen(config, input, silent), host, state);
  const int cpu_class = state.effects.CpuClass;
  if (cpu_class <= 1) return {};
  // The rotating zoomer counts its cycles in 8 bits up to the class + 1:
  // class 255 never gets there.
  if (cpu_class == 255) return {std::nullopt, true};
  // Each effect runs a number of cycles linear in the class from class 1
  // on (class 0 leaves out some pauses): the length too, to within a few
  // frames, from the lengths of classes 1 and 2.
  const machine::Picos one = RunForSteps(config, "1\n").length;
  const machine::Picos two = RunForSteps(config, "2\n").length;
  const machine::Picos length = one + static_cast<machine::Picos>(cpu_class - 1) * (two - one);
  if (length <= 3600 * machine::kPicosPerSecond) return {};
  return {length, false};
}

}  // namespace brenthaly::host
