#include "host/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <istream>
#include <new>
#include <sstream>

#include "host/answer.h"
#ifndef __EMSCRIPTEN__
#include "host/kept_states.h"
#endif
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
  if (!first && target_ && RunKeptPass(code, end)) return end;
  {
    // On the heap: a machine is a few hundred kilobytes.
    const auto owned = std::make_unique<machine::Machine>(std::move(config), this);
    machine::Machine& machine = *owned;
    machine.SetWatcher(watcher_);
    machine_ = &machine;
    pc::Bind(&machine);
    try {
      const ShowExit result = RunShow();
      code = result.code;
      if (!result.message.empty()) error_message_ = result.message;
    } catch (const machine::QuitRequested&) {
      end = quit_ ? PassEnd::kQuit : PassEnd::kSeek;
      if (quit_) code = quit_code_;
    } catch (const std::bad_alloc&) {
      // Never the end of the input, nor of the show.
      error_message_ = "brenthaly: out of memory";
      code = kExitIoError;
      end = PassEnd::kQuit;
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
    answer_step_time_ = Now();
    if (!answer_) TakeAnswer();
    UpdateAnswerOffset();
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
  if (is(options_.until) && !until_time_) until_time_ = Now();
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
  UpdateAnswerOffset();
}

void Session::UpdateAnswerOffset() {
  if (!answer_read_ || answer_offset_ || !steps_known_) return;
  for (const StepMark& step : steps_.steps) {
    if (step.name == answer_step_ && step.occurrence == answer_step_occurrence_) {
      answer_offset_ = answer_step_time_ - step.time;
      return;
    }
  }
}

// The show's code has one set of globals, and the run in progress is using
// them: the whole run is made by a copy of this process, the keeper, which
// runs the show afresh, leaves its kept states behind and sends its table.
void Session::StartSteps() {
#ifdef __EMSCRIPTEN__
  // A page has no processes to copy: it makes its steps between two passes
  // (Steps() with no run in progress), and its seeks run from the start.
}
#else
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  const std::string answer = *answer_;
  const machine::MachineConfig config = config_;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Nothing of this process's files goes on in the keeper: a capture's
    // pipe, for one, must close when the program closes it.
    std::vector<int> open;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != fds[1] && fd != ::dirfd(dir)) open.push_back(fd);
      }
      ::closedir(dir);
    }
    for (int fd : open) ::close(fd);
    kept::RunKeeper(config, answer, fds[1]);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  steps_pid_ = pid;
  steps_fd_ = fds[0];
}
#endif

void Session::CollectSteps(bool wait) {
#ifndef __EMSCRIPTEN__
  while (steps_fd_ >= 0) {
    pollfd ready{steps_fd_, POLLIN, 0};
    const int n = ::poll(&ready, 1, wait ? 100 : 0);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) {
      if (!wait || interrupted.load()) return;
      continue;
    }
    kept::Message type{};
    std::string payload;
    int server = -1;
    if (!kept::Receive(steps_fd_, type, payload, &server)) break;
    std::size_t index = 0;
    if (type == kept::Message::kServer && server >= 0 && kept::DecodeServer(payload, index)) {
      if (const auto old = servers_.find(index); old != servers_.end()) ::close(old->second);
      servers_[index] = server;
      continue;
    }
    if (server >= 0) ::close(server);
    if (type == kept::Message::kTable) {
      StepTable table;
      if (ParseSteps(payload, table)) SetSteps(std::move(table));
      break;
    }
  }
#else
  (void)wait;
#endif
  // The table came, or the keeper is gone.
  if (steps_fd_ >= 0) ::close(steps_fd_);
  steps_fd_ = -1;
  if (steps_pid_ > 0) {
    while (::waitpid(steps_pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    steps_pid_ = -1;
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
  // A server ends when its socket closes.
  for (const auto& [index, fd] : servers_) ::close(fd);
  servers_.clear();
}

std::optional<std::size_t> Session::ServerFor(const ShowPoint& target) const {
  if (!steps_known_) return std::nullopt;
  std::optional<std::size_t> limit;
  if (!target.IsTime()) {
    for (std::size_t i = 0; i < steps_.steps.size(); ++i) {
      if (steps_.steps[i].name == target.step && steps_.steps[i].occurrence == target.occurrence) limit = i;
    }
    if (!limit) return std::nullopt;
  }
  std::optional<std::size_t> best;
  for (const auto& [index, fd] : servers_) {
    if (index >= steps_.steps.size()) continue;
    // From its state the run must still reach the frame it is to land on.
    const bool reaches = limit ? index <= *limit : steps_.steps[index].first_frame_time <= *target_time_;
    if (reaches) best = index;
  }
  return best;
}

bool Session::RunKeptPass(int& code, PassEnd& end) {
  const std::optional<std::size_t> index = ServerFor(*target_);
  if (!index) return false;
#ifdef __EMSCRIPTEN__
  (void)code;
  (void)end;
  return false;
#else
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  kept::Request request;
  request.target = *target_;
  request.target_time = target_time_.value_or(0);
  request.pixels = AnySink(&FrameSink::NeedsPixels);
  request.sound = AnySink(&FrameSink::NeedsSound);
  request.more_keys = MoreKeysComing();
  const bool asked = kept::Send(servers_.at(*index), kept::Message::kRequest, kept::EncodeRequest(request), pair[1]);
  ::close(pair[1]);
  if (!asked) {
    ::close(pair[0]);
    ::close(servers_.at(*index));
    servers_.erase(*index);
    return false;
  }
  // A machine that never runs, for the keys the sinks press: they go to the
  // run with the answer to each frame.
  std::istringstream no_input;
  std::ostream silent(nullptr);
  const auto keys_owned = std::make_unique<machine::Machine>(Unseen(config_, no_input, silent), nullptr);
  machine::Machine& keys_machine = *keys_owned;
  machine_ = &keys_machine;
  kept_run_ = true;
  ++kept_seeks_;
  kept_now_ = steps_.steps[*index].time;
  // The run goes on from the frame in progress at its step.
  frame_began_ = steps_.steps[*index].first_frame_time;
  for (std::size_t i = 0; i < *index; ++i) ++step_counts_[steps_.steps[i].name];

  kept::FrameMessage message;
  std::vector<machine::KeyCode> keys;
  end = PassEnd::kShowEnded;
  code = 0;
  for (;;) {
    kept::Message type{};
    std::string payload;
    if (!kept::Receive(pair[0], type, payload)) {
      error_message_ = "brenthaly: the run of a seek stopped before the show's end";
      code = kExitIoError;
      break;
    }
    if (type == kept::Message::kStep) {
      std::string name;
      std::int64_t time = 0;
      if (!kept::DecodeStep(payload, name, time)) continue;
      kept_now_ = time;
      OnDebugLine("step " + name);
    } else if (type == kept::Message::kFrame) {
      if (!kept::DecodeFrame(payload, message)) continue;
      kept_now_ = message.frame.time;
      if (message.shown) started_ = true;
      const bool go_on = OnFrame(message.frame, message.audio);
      keys.clear();
      while (const auto key = keys_machine.Keys().Pop()) keys.push_back(*key);
      kept::Send(pair[0], kept::Message::kReply, kept::EncodeReply(go_on, keys));
      if (!go_on) {
        end = quit_ ? PassEnd::kQuit : PassEnd::kSeek;
        if (quit_) code = quit_code_;
        break;
      }
    } else if (type == kept::Message::kEnd) {
      std::string error;
      std::int64_t time = 0;
      if (kept::DecodeEnd(payload, code, error, time)) {
        if (!error.empty()) error_message_ = error;
        kept_now_ = time;
      }
      break;
    }
  }
  ::close(pair[0]);
  virtual_time_ = kept_now_;
  kept_run_ = false;
  machine_ = nullptr;
  return true;
#endif
}

}  // namespace brenthaly::host
