/*
 * Runs the whole show with no one watching and tells where its steps fall. A debug line that
 * announces a step appends an entry, and the next frame to end fills in the frame number and start
 * time of the entries still waiting. SetMachine() has to come before the first step line, since
 * the recorder reads the machine's clock, and Close() after the last frame, to settle what still
 * waits. RunForSteps() does both in the callbacks it gives RunUnseenShow().
 */
#include "host/core/steps.h"

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <optional>
#include <cstdio>
#include <map>
#include <sstream>
#include <streambuf>

#include "host/core/progress.h"
#include "machine/pc.h"
#include "show/entry.h"
#include "show/state.h"

namespace brenthaly::host {

StepRecorder::StepRecorder(StepTable& table) : table_(table) {}

bool StepRecorder::OnFrame(const machine::Frame& frame, const machine::AudioBlock&) {
  // Several steps can share a frame: if two lines came while frame 12 was in progress, both get
  // 12. Their start time is that of the frame, so a step at time 150 in a frame begun at 100 gets
  // 100.
  for (; waiting_ < table_.steps.size(); ++waiting_) {
    StepMark& step = table_.steps[waiting_];
    step.first_frame = frame.number;
    step.first_frame_time = frame_began_;
  }
  if (!table_.steps.empty()) table_.steps.back().shows_frames = true;
  // Taken before frame_began_ moves on to this frame's end, which is where the next frame begins.
  table_.last_frame_began = frame_began_;
  frame_began_ = frame.time;
  return true;
}

void StepRecorder::OnDebugLine(std::string_view line) {
  const auto announced = machine::StepOfLine(line);
  if (!announced) return;
  const std::string name(*announced);
  StepMark step;
  step.name = name;
  // A new name starts at 0 in the map and is raised before use, so its first line is occurrence 1
  // and its second 2.
  step.occurrence = ++counts_[name];
  step.time = machine_->Now();
  table_.steps.push_back(std::move(step));
}

void StepRecorder::Close(machine::Picos end) {
  // Steps after the last frame begin at the frame that would come next.
  for (; waiting_ < table_.steps.size(); ++waiting_) {
    // Frames count from 0, so after frames 0 to 41 the count of 42 is also the next frame's
    // number.
    table_.steps[waiting_].first_frame = machine_->FramesScanned();
    table_.steps[waiting_].first_frame_time = frame_began_;
  }
  table_.length = end;
}

// The configuration keeps pointers to both streams, so they must outlive the machine that is made
// from it.
machine::MachineConfig Unseen(machine::MachineConfig config, std::istream& input, std::ostream& output) {
  config.console_input = machine::ConsoleInput::kStream;
  config.input = &input;
  config.output = &output;
  return config;
}

namespace {

// Keeps the last line written, dropping the rest.
class LastLineBuffer : public std::streambuf {
 public:
  const std::string& Line() const { return done_; }

 protected:
  // No put area is set up, so each character written to the stream arrives here.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    if (ch == '\n') {
      // An empty line does not replace the one before it, and a line over 200 characters keeps its
      // first 200.
      if (!current_.empty()) done_ = current_;
      current_.clear();
    } else if (current_.size() < 200) {
      current_ += ch;
    }
    return c;
  }

 private:
  std::string current_;
  std::string done_;
};

// The recorder of a run on its own: a signal ends it at once, and once it
// has taken a second it says how far it is.
class UnseenRun : public StepRecorder {
 public:
  using StepRecorder::StepRecorder;
  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override {
    StepRecorder::OnFrame(frame, audio);
    if (Session::interrupted.load()) {
      interrupted_ = true;
      return false;
    }
    progress_.Frame(frame.time);
    return true;
  }
  bool Interrupted() const { return interrupted_; }

 private:
  bool interrupted_ = false;
  UnseenProgress progress_;
};

}  // namespace

std::optional<ShowExit> RunUnseenShow(machine::MachineConfig config, machine::Host& host, ShowState& state,
                                      const std::function<void(machine::Machine&)>& began,
                                      const std::function<void(machine::Machine&)>& ended) {
  const auto owned = std::make_unique<machine::Machine>(std::move(config), &host);
  machine::Machine& machine = *owned;
  if (began) began(machine);
  ShowBinding binding(&machine, &state);
  std::optional<ShowExit> result;
  try {
    result = RunShow();
  } catch (const machine::QuitRequested&) {
  }
  // Reached after a quit as well as a normal end, so the caller's table is closed either way.
  if (ended) ended(machine);
  machine.Sound().Shutdown();
  return result;
}

StepTable RunForSteps(const machine::MachineConfig& config, const std::string& answer) {
  StepTable table;
  UnseenRun recorder(table);
  std::istringstream input(answer);
  // The console's lines are not shown; the last is kept, for an error the
  // show writes on its screen.
  LastLineBuffer lines;
  std::ostream silent(&lines);
  ShowState state;
  const std::optional<ShowExit> result = RunUnseenShow(
      Unseen(config, input, silent), recorder, state, [&](machine::Machine& m) { recorder.SetMachine(&m); },
      [&](machine::Machine& m) { recorder.Close(m.Now()); });
  if (result) {
    table.exit_code = result->code;
    table.message = result->message;
  }
  // The console's last line stands in when the show failed without giving a message.
  if (table.exit_code != 0 && table.message.empty() && !lines.Line().empty()) {
    table.message = "brenthaly: " + lines.Line();
  }
  // Checked last, so that it overrides the code and message set above.
  if (recorder.Interrupted()) {
    // A signal, not the show, ended it.
    table.exit_code = kExitInterrupted;
    table.message.clear();
  }
  return table;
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
