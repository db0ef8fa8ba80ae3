#include "host/session.h"

#include <unistd.h>

#include <algorithm>
#include <istream>
#include <new>
#include <sstream>

#include "host/answer.h"
#include "host/chapter_marks.h"
#include "host/snapshots.h"
#include "host/steps.h"
#include "machine/module_stream.h"
#include "machine/pc.h"
#include "show/entry.h"
#include "show/script.h"
#include "show/state.h"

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

Session::Session(const Options& options) : options_(options), show_(std::make_unique<ShowState>()) {}

Session::~Session() = default;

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
  // Runs that go on from snapshots play the samples a whole run plays: all
  // passes take them from one cache.
  if (AnySink(&FrameSink::Seeks) && config_.music == nullptr) {
    music_ = std::make_shared<machine::MusicCache>();
    config_.music = music_;
  }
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
      // A time is held against the show's end, once that is known.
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
  second_.reset();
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
  const std::shared_ptr<const Snapshot> snapshot = !first && target_ ? SnapshotFor(*target_) : nullptr;
  {
    machine::Machine machine(std::move(config), this);
    machine.SetWatcher(watcher_);
    machine_ = &machine;
    std::size_t from = 0;
    if (snapshot != nullptr) {
      machine.Restore(snapshot->machine);
      *show_ = snapshot->show;
      ResumeAt(*snapshot);
      from = snapshot->step;
      ++snapshot_seeks_;
    }
    ShowBinding binding(&machine, show_.get());
    try {
      const ShowExit result = RunShowFrom(from);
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
    if (second_ == nullptr && AnySink(&FrameSink::Seeks)) StartSecondPass();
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

void Session::CollectSteps() {
  if (steps_known_ || second_ == nullptr || !second_->Done()) return;
  if (auto table = second_->Table()) SetSteps(std::move(*table));
}

const std::vector<StepMark>& Session::Steps() {
  CollectSteps();
  // No run in progress and none to wait for: the show can run here and now.
  if (!steps_known_ && answer_ && machine_ == nullptr && second_ == nullptr) SetSteps(RunForSteps(config_, *answer_));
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

std::size_t Session::CurrentChapter() const { return ChapterOfStep(current_name_, current_occurrence_); }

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

// The second pass runs the show afresh with the answer, on a thread of its
// own, for the snapshots and the whole run's steps.
void Session::StartSecondPass() {
  if (!answer_) return;
  second_ = std::make_unique<SecondPass>(config_, *answer_);
#ifndef __EMSCRIPTEN__
  second_->Start();
#endif
}

std::shared_ptr<const Snapshot> Session::SnapshotFor(const ShowPoint& target) const {
  if (second_ == nullptr) return nullptr;
  if (!target.IsTime()) {
    const auto step = ScriptStepIndex(target.step, target.occurrence);
    return step ? second_->Snapshots().ForStep(*step) : nullptr;
  }
  return target_time_ ? second_->Snapshots().ForTime(*target_time_) : nullptr;
}

void Session::ResumeAt(const Snapshot& snapshot) {
  // The steps before it, as a run from the start counted them; the answer
  // read then took no time of the show.
  const auto script = Script();
  for (std::size_t i = 0; i < snapshot.step && i < script.size(); ++i) {
    const std::uint64_t occurrence = ++step_counts_[script[i].name];
    current_name_ = script[i].name;
    current_occurrence_ = occurrence;
  }
  frame_began_ = snapshot.frame_began;
  asking_ = false;
  answer_read_ = true;
  answer_offset_ = 0;
}

std::size_t Session::SnapshotCount() const { return second_ != nullptr ? second_->Snapshots().Count() : 0; }

std::size_t Session::SnapshotBytes() const { return second_ != nullptr ? second_->Snapshots().Bytes() : 0; }

std::optional<double> Session::SecondPassSeconds() const {
  if (second_ == nullptr) return std::nullopt;
  return second_->Seconds();
}

bool Session::SecondPassDone() const { return second_ != nullptr && second_->Done(); }

std::size_t Session::MusicBytes() const { return music_ != nullptr ? music_->HeldBytes() : 0; }

}  // namespace brenthaly::host
