#include "host/steps.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <sstream>

#include "machine/pc.h"
#include "show/entry.h"

namespace brenthaly::host {

StepRecorder::StepRecorder(StepTable& table) : table_(table) {}

bool StepRecorder::OnFrame(const machine::Frame& frame, const machine::AudioBlock&) {
  for (; waiting_ < table_.steps.size(); ++waiting_) {
    StepMark& step = table_.steps[waiting_];
    step.first_frame = frame.number;
    step.first_frame_time = frame_began_;
  }
  if (!table_.steps.empty()) table_.steps.back().shows_frames = true;
  table_.last_frame_began = frame_began_;
  frame_began_ = frame.time;
  return true;
}

void StepRecorder::OnDebugLine(std::string_view line) {
  constexpr std::string_view kStep = "step ";
  if (line.substr(0, kStep.size()) != kStep) return;
  const std::string name(line.substr(kStep.size()));
  StepMark step;
  step.name = name;
  step.occurrence = ++counts_[name];
  step.time = machine_->Now();
  table_.steps.push_back(std::move(step));
}

void StepRecorder::Close(machine::Picos end) {
  // Steps after the last frame begin at the frame that would come next.
  for (; waiting_ < table_.steps.size(); ++waiting_) {
    table_.steps[waiting_].first_frame = machine_->FramesScanned();
    table_.steps[waiting_].first_frame_time = frame_began_;
  }
  table_.length = end;
}

machine::MachineConfig Unseen(machine::MachineConfig config, std::istream& input, std::ostream& output) {
  config.console_input = machine::ConsoleInput::kStream;
  config.input = &input;
  config.output = &output;
  return config;
}

StepTable RunForSteps(const machine::MachineConfig& config, const std::string& answer) {
  StepTable table;
  StepRecorder recorder(table);
  std::istringstream input(answer);
  std::ostream silent(nullptr);
  machine::MachineConfig unseen = Unseen(config, input, silent);
  {
    // On the heap: a machine is a few hundred kilobytes.
    const auto owned = std::make_unique<machine::Machine>(std::move(unseen), &recorder);
    machine::Machine& machine = *owned;
    recorder.SetMachine(&machine);
    machine::Machine* before = pc::Bound();
    pc::Bind(&machine);
    try {
      const ShowExit result = RunShow();
      table.exit_code = result.code;
      table.message = result.message;
    } catch (const machine::QuitRequested&) {
    }
    recorder.Close(machine.Now());
    machine.Sound().Shutdown();
    pc::Bind(before);
  }
  return table;
}

std::string SerializeSteps(const StepTable& table) {
  std::string text;
  char line[160];
  for (const StepMark& step : table.steps) {
    std::snprintf(line, sizeof line, "\t%" PRIu64 "\t%" PRId64 "\t%" PRIu64 "\t%" PRId64 "\t%d\n", step.occurrence,
                  static_cast<std::int64_t>(step.time), step.first_frame,
                  static_cast<std::int64_t>(step.first_frame_time), step.shows_frames ? 1 : 0);
    text += step.name;
    text += line;
  }
  std::snprintf(line, sizeof line, "\t%" PRId64 "\t%" PRId64 "\t%d\n", static_cast<std::int64_t>(table.last_frame_began),
                static_cast<std::int64_t>(table.length), table.exit_code);
  text += line;
  return text;
}

bool ParseSteps(const std::string& text, StepTable& table) {
  table = StepTable{};
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) return false;
    std::istringstream fields(line.substr(tab + 1));
    if (tab == 0) {
      std::int64_t last = 0;
      std::int64_t length = 0;
      if (!(fields >> last >> length >> table.exit_code)) return false;
      table.last_frame_began = last;
      table.length = length;
      return true;
    }
    StepMark step;
    step.name = line.substr(0, tab);
    std::int64_t time = 0;
    std::int64_t first_time = 0;
    int shows = 0;
    if (!(fields >> step.occurrence >> time >> step.first_frame >> first_time >> shows)) return false;
    step.time = time;
    step.first_frame_time = first_time;
    step.shows_frames = shows != 0;
    table.steps.push_back(std::move(step));
  }
  return false;  // no end line: the run did not finish
}

std::string ListSteps(const StepTable& table) {
  std::string text;
  char seconds[48];
  for (const StepMark& step : table.steps) {
    std::snprintf(seconds, sizeof seconds, " %.6f\n",
                  static_cast<double>(step.time) / static_cast<double>(machine::kPicosPerSecond));
    text += step.CountedLabel();
    text += seconds;
  }
  return text;
}

}  // namespace brenthaly::host
