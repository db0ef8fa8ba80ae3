/*
 * Keeps who last wrote each byte of video memory at regular frames of a whole run, packed as runs
 * of equal writers, and rebuilds a recorder's state from that. Add is called after each frame in
 * order and stores a checkpoint when one is due. Resume picks the nearest checkpoint at or before
 * its frame and replays the index's written runs from there. The snapshots are a separate store
 * handed in whole; until then the snapshot queries answer null or 0.
 */
#include "host/core/study/landing.h"

#include <algorithm>

#include "host/core/study/index.h"

namespace brenthaly::host {

namespace {

// The planes lie end to end: with 65,536 bytes each, offset 10 of plane 2 is place 131,082.
constexpr std::uint32_t kPlaces = 4 * static_cast<std::uint32_t>(machine::kPlaneBytes);

}  // namespace

// A run without a successor reaches to kPlaces, so this single one covers everything. It also
// keeps checkpoints_ from being empty, which Resume's size() - 1 relies on.
StudyLanding::StudyLanding() {
  // At the start of frame 0 nothing has been written by any step: every
  // byte's writer is step 0 of frame 0, as a fresh recorder's.
  checkpoints_.push_back({WriterRun{}});
}

void StudyLanding::Add(const machine::Recorder& recorder, std::uint64_t frame) {
  // Copies just the labels that are new. labels_ starts with an entry for step 0, so positions
  // here equal step numbers.
  for (std::size_t i = labels_.size(); i < recorder.StepCount(); ++i) {
    labels_.push_back(recorder.StepLabel(static_cast<std::uint32_t>(i)));
  }
  const std::uint64_t next = frame + 1;
  // After frame 63, next is 64 and 64 / 64 = 1 matches the one checkpoint held, so the second is
  // stored. If one is missed, the sizes no longer match and no later one is stored, which keeps
  // position i at frame i * 64.
  if (next % kCheckpointFrames != 0 || next / kCheckpointFrames != checkpoints_.size()) return;
  const std::uint16_t* steps = recorder.WriterSteps();
  const std::uint32_t* frames = recorder.WriterFrames();
  const std::uint8_t* operations = recorder.WriterOperations();
  if (steps == nullptr || frames == nullptr || operations == nullptr) return;
  std::vector<WriterRun> runs;
  for (std::uint32_t at = 0; at < kPlaces; ++at) {
    if (!runs.empty() && runs.back().frame == frames[at] && runs.back().step == steps[at] &&
        runs.back().operation == operations[at]) {
      continue;
    }
    runs.push_back(WriterRun{at, frames[at], steps[at], operations[at]});
  }
  runs.shrink_to_fit();
  checkpoints_.push_back(std::move(runs));
}

std::shared_ptr<const Snapshot> StudyLanding::SnapshotBefore(std::uint64_t frame) const {
  return snapshots_ != nullptr ? snapshots_->InFrameBefore(frame) : nullptr;
}

bool StudyLanding::Resume(std::uint64_t frame, const PassProgress& progress, const StudyIndex& index,
                          machine::Recorder& recorder) const {
  // The step lines so far, each with its label in the whole run's order.
  std::uint64_t lines = 0;
  // The sum is also the number of the latest step: counts of 3 and 2 give step 5, which needs
  // labels 0 to 5, hence the + 1 below.
  for (const auto& [name, count] : progress.step_counts) lines += count;
  // Refuses before the recorder is touched. A frame equal to Frames() is allowed, as only the
  // frames before it are replayed.
  if (lines >= labels_.size() || frame > index.Frames()) return false;
  recorder.ResumeWholeRun(std::vector<std::string>(labels_.begin(), labels_.begin() + static_cast<std::ptrdiff_t>(lines) + 1),
                          progress.step_counts, static_cast<std::uint32_t>(lines));
  const std::span<std::uint16_t> steps = recorder.WriterStepsToFill();
  const std::span<std::uint32_t> frames = recorder.WriterFramesToFill();
  const std::span<std::uint8_t> operations = recorder.WriterOperationsToFill();
  recorder.ResumeOperations(index.Operations());
  // A recorder with no room for writers still has its labels and counts resumed, so this counts as
  // success.
  if (steps.size() != kPlaces || frames.size() != kPlaces || operations.size() != kPlaces) return true;
  // Frame 200 takes checkpoint 3, the start of frame 192, and replays frames 192 to 199. With
  // fewer checkpoints it takes the last and replays more.
  const std::size_t checkpoint = std::min<std::size_t>(frame / kCheckpointFrames, checkpoints_.size() - 1);
  const std::vector<WriterRun>& runs = checkpoints_[checkpoint];
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::uint32_t end = i + 1 < runs.size() ? runs[i + 1].begin : kPlaces;
    std::fill(steps.begin() + runs[i].begin, steps.begin() + end, static_cast<std::uint16_t>(runs[i].step));
    std::fill(frames.begin() + runs[i].begin, frames.begin() + end, runs[i].frame);
    std::fill(operations.begin() + runs[i].begin, operations.begin() + end, runs[i].operation);
  }
  // The frames since: each one's bytes, over the ones before.
  for (std::uint64_t f = checkpoint * kCheckpointFrames; f < frame; ++f) {
    const auto [first, last] = index.Written(f);
    const auto number = static_cast<std::uint32_t>(f);
    for (const WrittenRun* run = first; run != last; ++run) {
      const std::uint32_t end = std::min(run->begin + run->length, kPlaces);
      std::fill(steps.begin() + run->begin, steps.begin() + end, static_cast<std::uint16_t>(run->step));
      std::fill(frames.begin() + run->begin, frames.begin() + end, number);
      // The operations lie beside the index's runs, so the run's distance from the start of that
      // array finds its own.
      std::fill(operations.begin() + run->begin, operations.begin() + end,
                index.RunOperations()[static_cast<std::size_t>(run - index.Runs().data())]);
    }
  }
  return true;
}

std::size_t StudyLanding::Bytes() const {
  // Counts capacities rather than sizes, so reserved room is included; the snapshots are reported
  // separately.
  std::size_t bytes = sizeof(*this) + checkpoints_.capacity() * sizeof(checkpoints_[0]);
  for (const auto& runs : checkpoints_) bytes += runs.capacity() * sizeof(WriterRun);
  for (const auto& label : labels_) bytes += sizeof label + label.capacity();
  return bytes;
}

std::size_t StudyLanding::SnapshotBytes() const { return snapshots_ != nullptr ? snapshots_->Bytes() : 0; }

std::size_t StudyLanding::SnapshotCount() const { return snapshots_ != nullptr ? snapshots_->Count() : 0; }

}  // namespace brenthaly::host
