/*
 * Runs the show a second time unseen, and before each step tries to save the machine, the show's
 * state and the pass's progress as a snapshot. The store appends them under a mutex, so a seek on
 * another thread can scan for the last one within its limit while the pass goes on. A stop flag is
 * read before a step and after a frame, which lets the pass leave a long step halfway. Finish()
 * copies the step table out before it raises the done flag, so whoever sees the flag finds the
 * table.
 */
#include "host/core/snapshots.h"

#ifndef __EMSCRIPTEN__
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <chrono>

#include "machine/step_line.h"
#include "show/entry.h"

namespace brenthaly::host {

// An estimate: strings count by capacity, since that is what they hold on the heap, and a short
// one stored inside its own object is counted twice.
std::size_t Snapshot::Bytes() const {
  std::size_t bytes = sizeof(Snapshot) + machine.debug_port.line.capacity() + machine.console.line.capacity() +
                      machine.console.record.capacity() + pass.current_name.capacity() +
                      pass.answer_step.capacity();
  // A map's node: its links and colour, the key and the count.
  for (const auto& [name, count] : pass.step_counts) bytes += 4 * sizeof(void*) + sizeof name + sizeof count + name.capacity();
  return bytes;
}

bool TakeSnapshot(const machine::Machine& machine, const ShowState& show, const PassProgress& pass,
                  std::size_t step, Snapshot& snapshot, std::string& why) {
  // Saving comes first because it can fail: a refusal then leaves the snapshot's step, show and
  // pass as they were.
  if (!machine.Save(snapshot.machine, why)) return false;
  snapshot.step = step;
  snapshot.show = show;
  snapshot.pass = pass;
  snapshot.shown_lines_begun = machine.ShownLinesBegun();
  return true;
}

void SnapshotStore::Add(std::shared_ptr<const Snapshot> snapshot) {
  const std::lock_guard lock(mutex_);
  bytes_ += snapshot->Bytes();
  snapshots_.push_back(std::move(snapshot));
}

// The scan ends at the first step past the limit, so Add() must be given rising steps. With
// snapshots at 0, 1 and 3, a limit of 2 gives 1; an empty store gives nullptr.
std::shared_ptr<const Snapshot> SnapshotStore::ForStep(std::size_t step_limit) const {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<const Snapshot> best;
  for (const auto& snapshot : snapshots_) {
    if (snapshot->step > step_limit) break;
    best = snapshot;
  }
  return best;
}

std::shared_ptr<const Snapshot> SnapshotStore::ForTime(machine::Picos time) const {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<const Snapshot> best;
  for (const auto& snapshot : snapshots_) {
    // The start of the frame counts here, not the snapshot's own moment: with a frame begun at 100
    // and a snapshot taken at 130, time 110 accepts it, while Before() does not.
    if (snapshot->pass.frame_began > time) break;
    best = snapshot;
  }
  return best;
}

std::shared_ptr<const Snapshot> SnapshotStore::Before(machine::Picos time) const {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<const Snapshot> best;
  for (const auto& snapshot : snapshots_) {
    if (snapshot->machine.clock.now > time) break;
    best = snapshot;
  }
  return best;
}

// For frame 8 a snapshot with 7 frames scanned qualifies and one with 8 does not; for frame 0 the
// result is nullptr, as no count is below 0.
std::shared_ptr<const Snapshot> SnapshotStore::InFrameBefore(std::uint64_t frame) const {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<const Snapshot> best;
  for (const auto& snapshot : snapshots_) {
    // The frame in progress is the one the next retrace ends.
    if (snapshot->machine.clock.frames_scanned >= frame) break;
    best = snapshot;
  }
  return best;
}

std::size_t SnapshotStore::Count() const {
  const std::lock_guard lock(mutex_);
  return snapshots_.size();
}

std::size_t SnapshotStore::Bytes() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

// The pass's host: the step table and the pass's progress as the steps
// come, and a stop asked for from another thread at the next frame.
class SecondPass::Recorder : public StepRecorder {
 public:
  // Binds the stop flag without reading it: SecondPass declares the flag after the recorder, so it
  // is not constructed yet.
  Recorder(StepTable& table, const std::atomic<bool>& stop, PassWatch watch)
      : StepRecorder(table), stop_(stop), watch_(std::move(watch)) {}
  std::optional<machine::RecorderOptions> WantsRecording() const override { return watch_.recording; }
  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override {
    StepRecorder::OnFrame(frame, audio);
    progress_.frame_began = frame.time;
    if (watch_.frame && !watch_.frame(*machine_)) return false;
    if (hook_) hook_();
    return !stop_.load(std::memory_order_relaxed);
  }
  void OnDebugLine(std::string_view line) override {
    StepRecorder::OnDebugLine(line);
    if (const auto announced = machine::StepOfLine(line)) progress_.Step(*announced, machine_->Now());
  }
  const PassProgress& Progress() const { return progress_; }
  void SetHook(std::function<void()> hook) { hook_ = std::move(hook); }

 private:
  const std::atomic<bool>& stop_;
  PassWatch watch_;
  PassProgress progress_;
  std::function<void()> hook_;
};

SecondPass::SecondPass(const machine::MachineConfig& config, const std::string& answer, PassWatch watch)
    : input_(answer),
      recorder_(std::make_unique<Recorder>(table_, stop_, std::move(watch))),
      show_(std::make_unique<ShowState>()) {
  machine_ = std::make_unique<machine::Machine>(Unseen(config, input_, silent_), recorder_.get());
  recorder_->SetMachine(machine_.get());
  began_ = std::chrono::steady_clock::now();
}

SecondPass::~SecondPass() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

bool SecondPass::Advance() {
  if (ended_) return false;
  if (stop_.load()) {
    Finish(false);
    return false;
  }
  ShowBinding binding(machine_.get(), show_.get());
  // Reset before the snapshot is taken, so that the one for step 0 holds the show's starting
  // state.
  if (next_step_ == 0) ResetShowState();
  auto snapshot = std::make_shared<Snapshot>();
  std::string why;
  // No snapshot where the machine cannot be saved: seeks go on from the one
  // before.
  if (TakeSnapshot(*machine_, *show_, recorder_->Progress(), next_step_, *snapshot, why)) {
    // Stored before the step runs, so a seek into that step finds it while the step is still
    // going.
    snapshots_->Add(std::move(snapshot));
  }
  try {
    const StepOutcome outcome = RunStep(next_step_);
    next_step_ = outcome.next;
    if (outcome.exit) {
      table_.exit_code = outcome.exit->code;
      table_.message = outcome.exit->message;
      // Sets the length and settles the steps still without a frame, which must be done before
      // Finish() copies the table.
      recorder_->Close(machine_->Now());
      machine_->Sound().Shutdown();
      Finish(true);
      return false;
    }
  } catch (const machine::QuitRequested&) {
    machine_->Sound().Shutdown();
    Finish(false);
    return false;
  }
  seconds_.store(std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count());
  return true;
}

void SecondPass::Finish(bool whole) {
  ended_ = true;
  seconds_.store(std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count());
  {
    const std::lock_guard lock(table_mutex_);
    if (whole) finished_ = table_;
  }
  done_.store(true, std::memory_order_release);
}

std::optional<StepTable> SecondPass::Table() const {
  const std::lock_guard lock(table_mutex_);
  return finished_;
}

double SecondPass::Seconds() const { return seconds_.load(); }

// The pass reads the hook without a lock, so it must be set before Start().
void SecondPass::SetFrameHook(std::function<void()> hook) { recorder_->SetHook(std::move(hook)); }

void SecondPass::Start() {
#ifdef __EMSCRIPTEN__
  // No threads: the whole pass, here and now.
  while (Advance()) {
  }
#else
  began_ = std::chrono::steady_clock::now();
  thread_ = std::thread([this] {
    // The lowest priority there is: the shown run never waits for this one.
    sched_param param{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0) {
      // On Linux a thread's id given here changes that thread alone, so the shown run keeps its
      // priority when SCHED_IDLE is refused.
      setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
    }
    while (Advance()) {
    }
  });
#endif
}

}  // namespace brenthaly::host
