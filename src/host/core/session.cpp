#include "host/core/session.h"

#include <unistd.h>

#include <algorithm>
#include <istream>
#include <new>
#include <sstream>
#include <system_error>

#include "host/core/answer.h"
#include "host/core/chapter_marks.h"
#include "host/core/snapshots.h"
#include "host/core/steps.h"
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

}  // namespace

bool PassProgress::Step(std::string_view name, machine::Picos now) {
  auto count = step_counts.find(name);
  if (count == step_counts.end()) count = step_counts.emplace(std::string(name), 0).first;
  const std::uint64_t occurrence = ++count->second;
  const bool answered = asking;
  if (asking) {
    asking = false;
    answer_read = true;
    answer_step = name;
    answer_step_occurrence = occurrence;
    answer_step_time = now;
  }
  if (name == QuestionStepName()) asking = true;
  current_name = name;
  current_occurrence = occurrence;
  return answered;
}

std::string PassProgress::CurrentLabel() const {
  return current_name.empty() ? std::string() : current_name + "#" + std::to_string(current_occurrence);
}

std::string StepMark::Label() const { return occurrence == 1 ? name : CountedLabel(); }

std::string StepMark::CountedLabel() const { return name + "#" + std::to_string(occurrence); }

Session::Session(const Options& options) : options_(options), show_(std::make_unique<ShowState>()) {}

Session::~Session() = default;

void Session::AddSink(std::unique_ptr<FrameSink> sink) { sinks_.push_back(std::move(sink)); }

bool Session::AnySink(bool (FrameSink::*property)() const) const {
  return std::any_of(sinks_.begin(), sinks_.end(), [property](const auto& sink) { return ((*sink).*property)(); });
}

bool Session::AnySteering(bool (SteeringSink::*property)() const) const {
  return std::any_of(sinks_.begin(), sinks_.end(), [property](const auto& sink) {
    const SteeringSink* steering = sink->Steering();
    return steering != nullptr && (steering->*property)();
  });
}

bool Session::HasInteractiveSink() const { return AnySteering(&SteeringSink::PressesKeys); }

void Session::BeginPass(std::optional<ShowPoint> target) {
  pass_ = PassState{};
  pass_.target = std::move(target);
  if (pass_.target && pass_.target->IsTime()) {
    machine::Picos time = ToPicos(pass_.target->seconds);
    // Past the end of the show: its last frame.
    if (steps_known_ && time > steps_.last_frame_began) time = steps_.last_frame_began;
    pass_.target_time = time;
  }
  pass_.started = !pass_.target;
  if (options_.until && options_.until->IsTime()) pass_.until_time = ToPicos(options_.until->seconds);
}

int Session::Run(machine::MachineConfig config) {
  config_ = std::move(config);
  // Runs that go on from snapshots play the samples a whole run plays: all
  // passes take them from one cache.
  if (AnySteering(&SteeringSink::WantsSnapshots) && config_.music == nullptr) {
    music_ = std::make_shared<machine::MusicCache>();
    config_.music = music_;
  }
  BeginPass(options_.from);
  int code = 0;
  for (bool first = true;; first = false) {
    PassEnd end = RunPass(first, code);
    while (end == PassEnd::kShowEnded && !interrupted.load() && code != 0 && !error_message_.empty() &&
           AskAgain(code)) {
      // The question again, on a fresh machine from the start: the answer
      // that failed is forgotten, the next is typed in the window.
      answer_.reset();
      error_message_.clear();
      config_.console_input = machine::ConsoleInput::kKeyboard;
      BeginPass(std::nullopt);
      next_key_ = options_.keys.size();
      ForSteering([this](SteeringSink& sink) { sink.OnSeekStart(*this); });
      first = true;
      end = RunPass(first, code);
    }
    if (end == PassEnd::kShowEnded && !interrupted.load()) {
      if (options_.loop && HasInteractiveSink() && answer_) {
        restart_ = true;
      } else if (options_.keep_open) {
        for (auto& sink : sinks_) {
          SteeringSink* steering = sink->Steering();
          if (steering != nullptr && steering->HoldAfterEnd(*this) && Seeking()) break;
        }
        if (Seeking()) end = PassEnd::kSeek;
      }
    }
    if (interrupted.load()) {
      code = kExitInterrupted;
      break;
    }
    std::optional<ShowPoint> target;
    const std::optional<std::uint64_t> frame = end == PassEnd::kSeek ? seek_frame_ : std::nullopt;
    if (frame) {
      // A frame of the whole run: BeginFramePass below.
    } else if (end == PassEnd::kSeek && seek_to_) {
      target = *seek_to_;
      // A time is held against the show's end, once that is known.
      if (target->IsTime()) {
        CollectSteps();
        MakeSteps();
      }
    } else if (!restart_) {
      break;
    }
    seek_to_.reset();
    seek_frame_.reset();
    restart_ = false;
    if (frame) {
      BeginFramePass(*frame, seek_landing_);
    } else {
      BeginPass(target);
    }
    // Keys pressed before the seek are not pressed again.
    next_key_ = options_.keys.size();
    ForSteering([this](SteeringSink& sink) { sink.OnSeekStart(*this); });
  }
  second_.reset();
  for (auto& sink : sinks_) {
    sink->Finish();
    if (sink->Failed() && code == 0) code = kExitIoError;
  }
  sinks_.clear();
  return code;
}

bool Session::AskAgain(int code) {
  for (auto& sink : sinks_) {
    SteeringSink* steering = sink->Steering();
    if (steering != nullptr && steering->PressesKeys() && steering->AskAgainAfterError(*this, code, error_message_)) {
      return true;
    }
  }
  return false;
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
  std::shared_ptr<const Snapshot> snapshot;
  if (!first && pass_.target) snapshot = SnapshotFor(*pass_.target);
  if (!first && pass_.target_frame && pass_.frame_landing != nullptr) snapshot = pass_.frame_landing->SnapshotBefore(*pass_.target_frame);
  {
    // On the heap: a machine is a few hundred kilobytes.
    const auto owned = std::make_unique<machine::Machine>(std::move(config), this);
    machine::Machine& machine = *owned;
    machine_ = &machine;
    std::size_t from = 0;
    if (snapshot != nullptr) {
      machine.Restore(snapshot->machine);
      *show_ = snapshot->show;
      pass_.progress = snapshot->pass;
      if (machine::Recorder* recorder = machine.Recording()) {
        recorder->ResumeSteps(pass_.progress.step_counts, pass_.progress.CurrentLabel());
      }
      UpdateAnswerOffset();
      from = snapshot->step;
      ++snapshot_seeks_;
    }
    // After a restore too: the adapter's paths follow the watcher.
    machine.SetWatcher(watcher_);
    ShowBinding binding(&machine, show_.get());
    try {
      const ShowExit result = RunShowFrom(from);
      code = result.code;
      if (!result.message.empty()) error_message_ = result.message;
    } catch (const machine::QuitRequested&) {
      end = pass_.quit ? PassEnd::kQuit : PassEnd::kSeek;
      if (pass_.quit) code = pass_.quit_code;
    } catch (const std::bad_alloc&) {
      // Never the end of the input, nor of the show.
      error_message_ = "brenthaly: out of memory";
      code = kExitIoError;
      end = PassEnd::kQuit;
    }
    // An answer that ended the show (not a number) is an answer too.
    if (pass_.progress.asking && !answer_ && end == PassEnd::kShowEnded) TakeAnswer();
    figures_.virtual_time = machine.Now();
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
  if (pass_.quit) return;
  pass_.quit = true;
  pass_.quit_code = exit_code;
}

void Session::RequestSeek(const ShowPoint& point) {
  if (!answer_ || pass_.quit) return;
  seek_to_ = point;
  seek_frame_.reset();
}

void Session::RequestFrame(std::uint64_t frame, const FrameLanding& landing) {
  if (!answer_ || pass_.quit) return;
  seek_frame_ = frame;
  seek_landing_ = &landing;
  seek_to_.reset();
}

void Session::BeginFramePass(std::uint64_t frame, const FrameLanding* landing) {
  BeginPass(std::nullopt);
  pass_.target_frame = frame;
  pass_.frame_landing = landing;
  // Frame 0 is the first of any run: shown, recorded and scanned from the
  // machine's start, as in a whole run.
  pass_.started = frame == 0;
}

void Session::AttachForFrame(const machine::Frame& frame) {
  pass_.started = true;
  if (const auto recording = WantsRecording()) {
    machine_->StartRecording(*recording, frame.time);
    machine::Recorder& recorder = *machine_->Recording();
    const bool whole =
        pass_.frame_landing != nullptr && pass_.frame_landing->Resume(*pass_.target_frame, pass_.progress, recorder);
    if (!whole) recorder.ResumeSteps(pass_.progress.step_counts, pass_.progress.CurrentLabel());
  }
  if (const auto scanout = WantsScanout()) machine_->StartScanout(*scanout);
}

bool Session::TargetTimeCame(machine::Picos time) const { return pass_.target_time && time > *pass_.target_time; }

bool Session::OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) {
  while (next_key_ < options_.keys.size() && options_.keys[next_key_] <= frame.number) {
    machine_->Keys().Push(machine::kKeySpace);
    ++next_key_;
  }
  CollectSteps();
  // A time to start from: the first frame shown is the one on screen then.
  if (!pass_.started && TargetTimeCame(frame.time)) pass_.started = true;
  if (!pass_.started) {
    unseen_progress_.Frame(frame.time);
  } else {
    unseen_progress_.End();
  }
  if (pass_.started) {
    // The first frame of a pass is news to every sink, whatever the
    // unseen frames before it were.
    const machine::Frame* shown = &frame;
    machine::Frame fresh;
    if (pass_.landing && !frame.changed) {
      fresh = frame;
      fresh.changed = true;
      shown = &fresh;
    }
    pass_.landing = false;
    if (figures_.frames_shown == 0) figures_.shown_from = pass_.progress.frame_began;
    ++figures_.frames_shown;
    figures_.shown_until = frame.time;
    for (auto& sink : sinks_) {
      if (!sink->Consume(*shown, audio, *this)) RequestQuit(pass_.quit ? pass_.quit_code : 0);
    }
  } else {
    ForSteering([this](SteeringSink& sink) { sink.OnUnseenFrame(*this); });
    // The frame before a frame to land on: the next one is recorded and
    // scanned whole from here.
    if (pass_.target_frame && frame.number + 1 >= *pass_.target_frame) AttachForFrame(frame);
  }
  pass_.progress.frame_began = frame.time;
  // --frames counts the frames shown: from the start point, in a --from run.
  if (options_.frames && pass_.started && figures_.frames_shown >= *options_.frames) RequestQuit(0);
  // The frame on screen at the end point is the last one.
  if (pass_.until_time && frame.time >= *pass_.until_time) RequestQuit(0);
  if (interrupted.load()) RequestQuit(kExitInterrupted);
  return !pass_.quit && !Seeking();
}

void Session::OnDebugLine(std::string_view line) {
  const auto announced = machine::StepOfLine(line);
  if (!announced) return;
  const std::string_view name = *announced;
  if (pass_.progress.Step(name, machine_->Now())) {
    // The console read is over: the answer is known.
    if (!answer_) TakeAnswer();
    UpdateAnswerOffset();
    if (second_ == nullptr && AnySteering(&SteeringSink::WantsSnapshots)) StartSecondPass();
  }
  const std::uint64_t occurrence = pass_.progress.current_occurrence;
  auto is = [&](const std::optional<ShowPoint>& point) {
    return point && !point->IsTime() && point->step == name && point->occurrence == occurrence;
  };
  if (!pass_.started && is(pass_.target)) pass_.started = true;
  // A step to end at: the frame in progress, where it begins, is the last.
  if (is(options_.until) && !pass_.until_time) pass_.until_time = machine_->Now();
  if (!pass_.started) return;
  for (auto& sink : sinks_) sink->OnStep(name);
}

bool Session::WantsPixels() const {
  // Before the start point nothing is shown; a time to start from may come
  // with the frame being scanned now.
  if (!pass_.started && !TargetTimeCame(machine_->Now())) return false;
  return AnySink(&FrameSink::NeedsPixels);
}

bool Session::WantsSound() const { return AnySink(&FrameSink::NeedsSound); }

std::optional<machine::ScanoutOptions> Session::WantsScanout() const {
  std::optional<machine::ScanoutOptions> wanted;
  // On the way to a frame to land on: attached as it begins.
  if (pass_.target_frame && !pass_.started) return wanted;
  if (options_.scanout == ScanoutKind::kBeam) {
    wanted.emplace();
    wanted->hand_over = true;
  }
  for (const auto& sink : sinks_) {
    if (const auto options = sink->Scanout()) {
      if (!wanted) wanted.emplace();
      wanted->keep_lines = wanted->keep_lines || options->keep_lines;
    }
  }
  return wanted;
}

std::optional<machine::RecorderOptions> Session::WantsRecording() const {
  std::optional<machine::RecorderOptions> wanted;
  if (pass_.target_frame && !pass_.started) return wanted;
  for (const auto& sink : sinks_) {
    if (const auto options = sink->Recording()) {
      if (!wanted) wanted.emplace();
      wanted->writers = wanted->writers || options->writers;
    }
  }
  return wanted;
}

bool Session::MoreKeysComing() const { return next_key_ < options_.keys.size() || HasInteractiveSink(); }

// --- The whole run's steps ----------------------------------------------------

void Session::CollectSteps() {
  if (steps_known_ || second_ == nullptr || !second_->Done()) return;
  if (auto table = second_->Table()) SetSteps(std::move(*table));
}

void Session::MakeSteps() {
  // Between passes only: no show runs, the show can run here and now.
  if (steps_known_ || !answer_ || machine_ != nullptr) return;
  if (second_ == nullptr) {
    SetSteps(RunForSteps(config_, *answer_));
  } else if (!second_->OnThread()) {
    while (second_->Advance()) {
    }
    CollectSteps();
  }
}

bool Session::AdvanceSecondPass() {
  if (second_ == nullptr || second_->OnThread()) return false;
  return second_->Advance();
}

std::size_t Session::CurrentStep() const {
  for (std::size_t i = steps_.steps.size(); i-- > 0;) {
    const StepMark& step = steps_.steps[i];
    if (step.occurrence == pass_.progress.current_occurrence && step.name == pass_.progress.current_name) return i;
  }
  return 0;
}

std::size_t Session::CurrentChapter() const {
  return ChapterOfStep(pass_.progress.current_name, pass_.progress.current_occurrence);
}

machine::Picos Session::ShowTime() const {
  return std::max<machine::Picos>(0, pass_.progress.frame_began - pass_.answer_offset.value_or(0));
}

void Session::SetSteps(StepTable table) {
  steps_ = std::move(table);
  steps_known_ = true;
  UpdateAnswerOffset();
}

void Session::UpdateAnswerOffset() {
  if (!pass_.progress.answer_read || pass_.answer_offset || !steps_known_) return;
  for (const StepMark& step : steps_.steps) {
    if (step.name == pass_.progress.answer_step && step.occurrence == pass_.progress.answer_step_occurrence) {
      pass_.answer_offset = pass_.progress.answer_step_time - step.time;
      return;
    }
  }
}

// The second pass runs the show afresh with the answer, on a thread of its
// own, for the snapshots and the whole run's steps.
void Session::StartSecondPass() {
  if (!answer_) return;
  second_ = std::make_unique<SecondPass>(config_, *answer_);
#ifdef __EMSCRIPTEN__
  // A page has no threads: the pass goes on when the page has time for it
  // (AdvanceSecondPass), or to its end between two passes (MakeSteps).
#else
  try {
    second_->Start();
  } catch (const std::system_error&) {
    // No thread to be had (a limit on processes): seeks run from the start.
    second_.reset();
  }
#endif
}

std::shared_ptr<const Snapshot> Session::SnapshotFor(const ShowPoint& target) const {
  if (second_ == nullptr) return nullptr;
  std::shared_ptr<const Snapshot> found;
  if (!target.IsTime()) {
    const auto step = ScriptStepIndex(target.step, target.occurrence);
    if (step) found = second_->Snapshots().ForStep(*step);
  } else if (pass_.target_time) {
    found = second_->Snapshots().ForTime(*pass_.target_time);
  }
  // The frame the pass lands on begins at or after the found one's frame:
  // a recorder or a beam scan-out attached before that records or scans it
  // whole (host/core/snapshots.h).
  if (found != nullptr && (WantsRecording() || (found->shown_lines_begun && WantsScanout()))) {
    return second_->Snapshots().Before(found->pass.frame_began);
  }
  return found;
}

SnapshotFigures Session::Snapshots() const {
  SnapshotFigures figures;
  if (second_ != nullptr) {
    figures.count = second_->Snapshots().Count();
    figures.bytes = second_->Snapshots().Bytes();
    figures.second_pass_seconds = second_->Seconds();
    figures.second_pass_running = !second_->Done();
  }
  figures.seeks_from_snapshots = snapshot_seeks_;
  figures.music_bytes = music_ != nullptr ? music_->HeldBytes() : 0;
  return figures;
}

bool Session::RenderMusicAhead(std::size_t frames) { return music_ != nullptr && music_->RenderAhead(frames); }

}  // namespace brenthaly::host
