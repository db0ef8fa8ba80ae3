#include "host/session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <istream>
#include <sstream>

#include "host/answer.h"
#include "host/steps.h"
#include "machine/pc.h"
#include "show/entry.h"

namespace brenthaly::host {

std::atomic<bool> Session::interrupted{false};

namespace {

machine::Picos ToPicos(double seconds) {
  return static_cast<machine::Picos>(seconds * static_cast<double>(machine::kPicosPerSecond) + 0.5);
}

constexpr std::string_view kAskStep = "AskCpuClassAndStartMusic";

}  // namespace

std::string StepMark::Label() const { return occurrence == 1 ? name : CountedLabel(); }

std::string StepMark::CountedLabel() const { return name + "#" + std::to_string(occurrence); }

Session::Session(const Options& options) : options_(options) {}

Session::~Session() { StopStepsChild(); }

void Session::AddSink(std::unique_ptr<FrameSink> sink) { sinks_.push_back(std::move(sink)); }

bool Session::AnySink(bool (FrameSink::*property)() const) const {
  return std::any_of(sinks_.begin(), sinks_.end(), [property](const auto& sink) { return ((*sink).*property)(); });
}

bool Session::HasInteractiveSink() const { return AnySink(&FrameSink::Interactive); }

void Session::BeginPass(std::optional<ShowPoint> target) {
  target_ = std::move(target);
  target_time_.reset();
  if (target_ && target_->IsTime()) {
    machine::Picos time = ToPicos(target_->seconds);
    // Past the end of the show: its last frame.
    if (steps_known_ && time > steps_.last_frame_began) time = steps_.last_frame_began;
    target_time_ = time;
  }
  started_ = !target_;
  landing_ = true;
  step_counts_.clear();
  until_time_.reset();
  if (options_.until && options_.until->IsTime()) until_time_ = ToPicos(options_.until->seconds);
  frame_began_ = 0;
  quit_ = false;
  asking_ = false;
  answer_read_ = false;
  answer_offset_.reset();
  current_name_.clear();
  current_occurrence_ = 0;
}

int Session::Run(machine::MachineConfig config) {
  config_ = std::move(config);
  BeginPass(options_.from);
  int code = 0;
  for (bool first = true;; first = false) {
    PassEnd end = RunPass(first, code);
    if (end == PassEnd::kShowEnded && !interrupted.load()) {
      if (options_.loop && HasInteractiveSink() && answer_) {
        restart_ = true;
      } else if (options_.keep_open) {
        for (auto& sink : sinks_) {
          if (sink->HoldAfterEnd(*this) && seek_to_) break;
        }
        if (seek_to_) end = PassEnd::kSeek;
      }
    }
    if (interrupted.load()) {
      code = kExitInterrupted;
      break;
    }
    std::optional<ShowPoint> target;
    if (end == PassEnd::kSeek && seek_to_) {
      target = *seek_to_;
      // A time is held against the show's end.
      if (target->IsTime() && steps_fd_ >= 0) CollectSteps(true);
      if (target->IsTime()) Steps();
    } else if (!restart_) {
      break;
    }
    seek_to_.reset();
    restart_ = false;
    BeginPass(target);
    // Keys pressed before the seek are not pressed again.
    next_key_ = options_.keys.size();
    for (auto& sink : sinks_) sink->OnSeek(*this);
  }
  StopStepsChild();
  for (auto& sink : sinks_) {
    sink->Finish();
    if (sink->Failed() && code == 0) code = kExitIoError;
  }
  sinks_.clear();
  return code;
}

Session::PassEnd Session::RunPass(bool first, int& code) {
  code = 0;
  machine::MachineConfig config = config_;
  // Later passes are given the first pass's answer, and their console
  // lines are not written again.
  std::istringstream replay;
  std::ostream silent(nullptr);
  std::unique_ptr<DescriptorInput> descriptor;
  std::unique_ptr<std::istream> standard_input;
  if (!first) {
    replay.str(answer_.value_or(""));
    config.console_input = machine::ConsoleInput::kStream;
    config.input = &replay;
    config.output = &silent;
  } else if (config.console_input == machine::ConsoleInput::kStream && config.input == nullptr) {
    descriptor = std::make_unique<DescriptorInput>(
        STDIN_FILENO,
        [this] {
          if (!interrupted.load()) return false;
          RequestQuit(kExitInterrupted);
          return true;
        },
        [this](const std::string& reason) {
          error_message_ = "brenthaly: " + reason;
          RequestQuit(kExitIoError);
        });
    standard_input = std::make_unique<std::istream>(descriptor.get());
    config.input = standard_input.get();
  }
  PassEnd end = PassEnd::kShowEnded;
  {
    machine::Machine machine(std::move(config), this);
    machine_ = &machine;
    pc::Bind(&machine);
    try {
      const ShowExit result = RunShow();
      code = result.code;
      if (!result.message.empty()) error_message_ = result.message;
    } catch (const machine::QuitRequested&) {
      end = quit_ ? PassEnd::kQuit : PassEnd::kSeek;
      if (quit_) code = quit_code_;
    }
    // An answer that ended the show (not a number) is an answer too.
    if (asking_ && !answer_ && end == PassEnd::kShowEnded) TakeAnswer();
    virtual_time_ = machine.Now();
    machine.Sound().Shutdown();
    pc::Bind(nullptr);
    machine_ = nullptr;
  }
  return end;
}

void Session::TakeAnswer() {
  // An answer line too long to keep (over the machine's bound) cannot be
  // replayed: such a run plays once, without seeking, steps or loops.
  if (machine_->ConsoleRecordExact()) answer_ = machine_->ConsoleRecord();
}

void Session::RequestQuit(int exit_code) {
  if (quit_) return;
  quit_ = true;
  quit_code_ = exit_code;
}

void Session::RequestSeek(const ShowPoint& point) {
  if (!answer_ || quit_) return;
  seek_to_ = point;
}

bool Session::TargetTimeCame(machine::Picos time) const { return target_time_ && time > *target_time_; }

bool Session::OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) {
  while (next_key_ < options_.keys.size() && options_.keys[next_key_] <= frame.number) {
    machine_->Keys().Push(machine::kKeySpace);
    ++next_key_;
  }
  if (steps_fd_ >= 0) CollectSteps(false);
  if (answer_read_ && !answer_offset_ && steps_known_) {
    for (const StepMark& step : steps_.steps) {
      if (step.name == answer_step_ && step.occurrence == answer_step_occurrence_) {
        answer_offset_ = answer_step_time_ - step.time;
        break;
      }
    }
  }
  // A time to start from: the first frame shown is the one on screen then.
  if (!started_ && TargetTimeCame(frame.time)) started_ = true;
  if (started_) {
    // The first frame of a pass is news to every sink, whatever the
    // unseen frames before it were.
    const machine::Frame* shown = &frame;
    machine::Frame fresh;
    if (landing_ && !frame.changed) {
      fresh = frame;
      fresh.changed = true;
      shown = &fresh;
    }
    landing_ = false;
    if (frames_shown_ == 0) shown_from_ = frame_began_;
    ++frames_shown_;
    shown_until_ = frame.time;
    for (auto& sink : sinks_) {
      if (!sink->Consume(*shown, audio, *this)) RequestQuit(quit_ ? quit_code_ : 0);
    }
  } else {
    for (auto& sink : sinks_) sink->Seeking(*this);
  }
  frame_began_ = frame.time;
  // --frames counts the frames shown: from the start point, in a --from run.
  if (options_.frames && started_ && frames_shown_ >= *options_.frames) RequestQuit(0);
  // The frame on screen at the end point is the last one.
  if (until_time_ && frame.time >= *until_time_) RequestQuit(0);
  if (interrupted.load()) RequestQuit(kExitInterrupted);
  return !quit_ && !seek_to_;
}

void Session::OnDebugLine(std::string_view line) {
  constexpr std::string_view kStep = "step ";
  if (line.substr(0, kStep.size()) != kStep) return;
  const std::string_view name = line.substr(kStep.size());
  auto count = step_counts_.find(name);
  if (count == step_counts_.end()) count = step_counts_.emplace(std::string(name), 0).first;
  const std::uint64_t occurrence = ++count->second;
  if (asking_) {
    // The console read is over: the answer is known.
    asking_ = false;
    answer_read_ = true;
    answer_step_ = name;
    answer_step_occurrence_ = occurrence;
    answer_step_time_ = machine_->Now();
    if (!answer_) TakeAnswer();
    if (!steps_known_ && steps_pid_ < 0 && HasInteractiveSink()) StartSteps();
  }
  if (name == kAskStep) asking_ = true;
  current_name_ = name;
  current_occurrence_ = occurrence;
  auto is = [&](const std::optional<ShowPoint>& point) {
    return point && !point->IsTime() && point->step == name && point->occurrence == occurrence;
  };
  if (!started_ && is(target_)) started_ = true;
  // A step to end at: the frame in progress, where it begins, is the last.
  if (is(options_.until) && !until_time_) until_time_ = machine_->Now();
  if (!started_) return;
  for (auto& sink : sinks_) sink->OnStep(name);
}

bool Session::WantsPixels() const {
  // Before the start point nothing is shown; a time to start from may come
  // with the frame being scanned now.
  if (!started_ && !TargetTimeCame(machine_->Now())) return false;
  return AnySink(&FrameSink::NeedsPixels);
}

bool Session::WantsSound() const { return AnySink(&FrameSink::NeedsSound); }

bool Session::MoreKeysComing() const { return next_key_ < options_.keys.size() || HasInteractiveSink(); }

// --- The whole run's steps ----------------------------------------------------

const std::vector<StepMark>& Session::Steps() {
  if (!steps_known_ && answer_) {
    if (steps_fd_ >= 0) {
      CollectSteps(false);
    } else if (machine_ == nullptr) {
      // No run in progress: the show can run here and now.
      SetSteps(RunForSteps(config_, *answer_));
    } else if (steps_pid_ < 0) {
      StartSteps();
    }
  }
  return steps_.steps;
}

bool Session::StepsKnown() {
  Steps();
  return steps_known_;
}

machine::Picos Session::ShowLength() {
  Steps();
  return steps_.length;
}

std::size_t Session::CurrentStep() const {
  for (std::size_t i = steps_.steps.size(); i-- > 0;) {
    const StepMark& step = steps_.steps[i];
    if (step.occurrence == current_occurrence_ && step.name == current_name_) return i;
  }
  return 0;
}

machine::Picos Session::ShowTime() const {
  return std::max<machine::Picos>(0, frame_began_ - answer_offset_.value_or(0));
}

void Session::SetSteps(StepTable table) {
  steps_ = std::move(table);
  steps_known_ = true;
}

// The show's code has one set of globals, and the run in progress is using
// them: the whole run is made by a copy of this process, which runs the show
// afresh and writes its table into a pipe.
void Session::StartSteps() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string answer = *answer_;
  const machine::MachineConfig config = config_;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const std::string text = SerializeSteps(RunForSteps(config, answer));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  steps_pid_ = pid;
  steps_fd_ = fds[0];
}

void Session::CollectSteps(bool wait) {
  char buffer[4096];
  while (steps_fd_ >= 0) {
    const ssize_t n = ::read(steps_fd_, buffer, sizeof buffer);
    if (n > 0) {
      steps_text_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait || interrupted.load()) return;
      pollfd ready{steps_fd_, POLLIN, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    // The end of the table (or a child that failed).
    StepTable table;
    const bool complete = ParseSteps(steps_text_, table);
    StopStepsChild();
    if (complete) SetSteps(std::move(table));
    return;
  }
}

void Session::StopStepsChild() {
  if (steps_fd_ >= 0) {
    ::close(steps_fd_);
    steps_fd_ = -1;
  }
  if (steps_pid_ > 0) {
    ::kill(steps_pid_, SIGKILL);
    while (::waitpid(steps_pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    steps_pid_ = -1;
  }
  steps_text_.clear();
}

}  // namespace brenthaly::host
