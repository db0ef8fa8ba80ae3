#include "host/session.h"

#include <algorithm>

#include "machine/pc.h"
#include "show/entry.h"

namespace brenthaly::host {

std::atomic<bool> Session::interrupted{false};

namespace {

machine::Picos ToPicos(double seconds) {
  return static_cast<machine::Picos>(seconds * static_cast<double>(machine::kPicosPerSecond) + 0.5);
}

}  // namespace

Session::Session(const Options& options) : options_(options) {
  started_ = !options_.from;
  if (options_.until && options_.until->IsTime()) until_time_ = ToPicos(options_.until->seconds);
}

void Session::AddSink(std::unique_ptr<FrameSink> sink) { sinks_.push_back(std::move(sink)); }

bool Session::AnySink(bool (FrameSink::*property)() const) const {
  return std::any_of(sinks_.begin(), sinks_.end(), [property](const auto& sink) { return ((*sink).*property)(); });
}

bool Session::HasInteractiveSink() const { return AnySink(&FrameSink::Interactive); }

int Session::Run(machine::MachineConfig config) {
  machine::Machine machine(std::move(config), this);
  machine_ = &machine;
  pc::Bind(&machine);
  int code = 0;
  try {
    const ShowExit result = RunShow();
    code = result.code;
    error_message_ = result.message;
  } catch (const machine::QuitRequested&) {
    code = quit_code_;
  }
  virtual_time_ = machine.Now();
  machine.Sound().Shutdown();
  for (auto& sink : sinks_) {
    sink->Finish();
    if (sink->Failed() && code == 0) code = kExitIoError;
  }
  sinks_.clear();
  pc::Bind(nullptr);
  machine_ = nullptr;
  return code;
}

std::string StepMark::Label() const {
  return occurrence == 1 ? name : CountedLabel();
}

std::string StepMark::CountedLabel() const { return name + "#" + std::to_string(occurrence); }

const std::vector<StepMark>& Session::Steps() {
  if (!steps_) steps_.emplace();
  return *steps_;
}

machine::Picos Session::ShowLength() {
  Steps();
  return show_length_;
}

void Session::RequestSeek(const ShowPoint& point) { seek_to_ = point; }

std::size_t Session::CurrentStep() const { return current_step_; }

void Session::RequestQuit(int exit_code) {
  if (quit_) return;
  quit_ = true;
  quit_code_ = exit_code;
}

bool Session::OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) {
  while (next_key_ < options_.keys.size() && options_.keys[next_key_] <= frame.number) {
    machine_->Keys().Push(machine::kKeySpace);
    ++next_key_;
  }
  // A time to start from: the first frame shown is the one on screen then.
  if (!started_ && options_.from->IsTime() && frame.time > ToPicos(options_.from->seconds)) started_ = true;
  if (started_) {
    if (frames_shown_ == 0) shown_from_ = frame_began_;
    ++frames_shown_;
    shown_until_ = frame.time;
    for (auto& sink : sinks_) {
      if (!sink->Consume(frame, audio, *this)) RequestQuit(quit_ ? quit_code_ : 0);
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
  return !quit_;
}

void Session::OnDebugLine(std::string_view line) {
  constexpr std::string_view kStep = "step ";
  if (line.substr(0, kStep.size()) != kStep) return;
  const std::string_view name = line.substr(kStep.size());
  auto count = step_counts_.find(name);
  if (count == step_counts_.end()) count = step_counts_.emplace(std::string(name), 0).first;
  const std::uint64_t occurrence = ++count->second;
  auto is = [&](const std::optional<ShowPoint>& point) {
    return point && !point->IsTime() && point->step == name && point->occurrence == occurrence;
  };
  if (!started_ && is(options_.from)) started_ = true;
  // A step to end at: the frame in progress, where it begins, is the last.
  if (is(options_.until) && !until_time_) until_time_ = machine_->Now();
  if (!started_) return;
  for (auto& sink : sinks_) sink->OnStep(name);
}

bool Session::WantsPixels() const {
  // Before the start point nothing is shown; a time to start from may come
  // with the frame being scanned now.
  if (!started_ && !(options_.from->IsTime() && machine_->Now() > ToPicos(options_.from->seconds))) return false;
  return AnySink(&FrameSink::NeedsPixels);
}

bool Session::WantsSound() const { return AnySink(&FrameSink::NeedsSound); }

bool Session::MoreKeysComing() const {
  return next_key_ < options_.keys.size() || HasInteractiveSink();
}

}  // namespace brenthaly::host
