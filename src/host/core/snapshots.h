// Snapshots of a run of the show at its step lines, and the second pass that
// makes them, for seeks that land at once.
//
// At a step line the show keeps nothing on its own call stack: everything is
// in the machine (machine::MachineState, taken by Machine::Save) and in the
// show's state (ShowState, a plain value). A snapshot holds both and the
// pass's own (PassProgress: the steps so far), and a run restored from it and
// run on from that step (RunShowFrom) gives byte for byte the frames, steps
// and sound of a whole run from there: the music too, since the kit's state
// is its position in a stream of samples that the runs of a session share
// (machine::MusicCache).
//
// A machine's recorder records a frame from the retrace that begins it: a
// run restored within a frame records that frame from the restore on only.
// A seek with a recorder therefore goes on from a snapshot taken before the
// frame that its first snapshot is in (SnapshotStore::Before), and runs the
// rest of the way unseen: the frame it lands on is recorded whole. So does
// a seek with a beam scan-out from a snapshot taken once the beam had begun
// the frame's shown lines (Machine::ShownLinesBegun): the dots it scanned
// before the snapshot are not in it.
//
// A second pass runs the whole show unseen (no pixels, no sound mixed, no
// keys) with the answer the shown run was given, and makes a snapshot at
// every step line and the whole run's table of steps. It can be advanced a
// step at a time (Advance(), e.g. between two frames of the shown run, where
// there are no threads), or run to the end on a thread of its own at the
// lowest priority (Start()). Seeks ask its SnapshotStore for the last
// snapshot at or before their point; while the pass is still behind the
// point, that is the last one it made.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/core/steps.h"
#include "machine/machine.h"
#include "show/state.h"

namespace brenthaly::host {

struct Snapshot {
  // The step whose line comes next: its index in the script (show/script.h),
  // which in a whole run is its index in the run's steps as well.
  std::size_t step = 0;
  machine::MachineState machine;
  ShowState show;
  // The pass's own: its start of the frame in progress is the last retrace.
  PassProgress pass;
  // Whether the beam had begun the frame's shown lines when it was taken.
  bool shown_lines_begun = false;

  // The memory it takes.
  std::size_t Bytes() const;
};

// The snapshot of `machine`, `show` and `pass` before the line of script
// step `step`; false, with the reason, when the machine cannot be saved (a
// file is open).
bool TakeSnapshot(const machine::Machine& machine, const ShowState& show, const PassProgress& pass,
                  std::size_t step, Snapshot& snapshot, std::string& why);

// The snapshots of one whole run, in step order: one thread adds them while
// others look them up.
class SnapshotStore {
 public:
  void Add(std::shared_ptr<const Snapshot> snapshot);
  // The last snapshot a run can go on from to land on script step
  // `step_limit` (at or before it) or, for a time, on the first frame that
  // ends after `time` (its frame in progress began at or before it).
  std::shared_ptr<const Snapshot> ForStep(std::size_t step_limit) const;
  std::shared_ptr<const Snapshot> ForTime(machine::Picos time) const;
  // The last snapshot taken at or before `time` (by the machine's clock).
  std::shared_ptr<const Snapshot> Before(machine::Picos time) const;
  // The last snapshot taken within a frame before frame `frame` (nullptr
  // for none): a run from it passes the whole of frame `frame`.
  std::shared_ptr<const Snapshot> InFrameBefore(std::uint64_t frame) const;
  std::size_t Count() const;
  std::size_t Bytes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const Snapshot>> snapshots_;
  std::size_t bytes_ = 0;
};

// What a second pass may do besides making its snapshots: record every
// frame (machine/recorder.h) and look at each.
struct PassWatch {
  std::optional<machine::RecorderOptions> recording;
  // After every frame, with the machine as the frame's retrace left it (its
  // recorder's LastFrame() is the frame's record); false stops the pass.
  std::function<bool(const machine::Machine&)> frame;
};

class SecondPass {
 public:
  // A run of the show on a machine set up as `config` (its console replaced:
  // `answer` is read, nothing written). The music cache should be the one
  // of the runs that restore its snapshots.
  SecondPass(const machine::MachineConfig& config, const std::string& answer, PassWatch watch = {});
  // Stops the thread, if it runs, and waits for it (it stops at its next
  // frame or step line).
  ~SecondPass();
  SecondPass(const SecondPass&) = delete;
  SecondPass& operator=(const SecondPass&) = delete;

  // Makes the snapshot at the next step's line and runs that step; false
  // once the show has ended (or the pass was stopped). Not while Start()'s
  // thread runs.
  bool Advance();
  // Runs Advance() to the end on a thread of the lowest priority.
  void Start();
  // Called after every frame of the pass, on the thread that advances it: a
  // host without threads (the page) gives its turn back from there.
  void SetFrameHook(std::function<void()> hook);
  // Whether Start()'s thread runs it (then Advance() is not to be called).
  bool OnThread() const { return thread_.joinable(); }
  // Whether the pass has ended; then Table() is the whole run's steps
  // (nothing when it was stopped before the end).
  bool Done() const { return done_.load(std::memory_order_acquire); }
  std::optional<StepTable> Table() const;
  const SnapshotStore& Snapshots() const { return *snapshots_; }
  // The same, for whoever keeps them once the pass is gone.
  std::shared_ptr<const SnapshotStore> SharedSnapshots() const { return snapshots_; }
  // The wall time the pass has taken so far, or took, in seconds.
  double Seconds() const;

 private:
  class Recorder;
  void Finish(bool whole);

  std::istringstream input_;
  std::ostream silent_{nullptr};
  StepTable table_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<ShowState> show_;
  std::size_t next_step_ = 0;
  bool ended_ = false;
  std::shared_ptr<SnapshotStore> snapshots_ = std::make_shared<SnapshotStore>();
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  mutable std::mutex table_mutex_;
  std::optional<StepTable> finished_;
  std::chrono::steady_clock::time_point began_;
  std::atomic<double> seconds_{0.0};
  std::thread thread_;
};

}  // namespace brenthaly::host
