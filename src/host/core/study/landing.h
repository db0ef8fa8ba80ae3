// What a study's frame back (or a jump far ahead) goes on from, kept by the
// index run (host/core/study/index.h) as it goes: its snapshots at every
// step line, the labels of its steps, and who wrote each byte of video
// memory at the start of every kCheckpointFrames-th frame.
//
// A run that lands on frame F goes on from the last snapshot taken within a
// frame before F, unseen and with no recorder, as quick as a run nobody
// watches; the recorder attached as F begins takes over the whole run's
// state there: the steps' labels so far, and the writers of the checkpoint
// before F with the index's bytes written by each frame from it up to F
// laid over them, which gives them exactly (the index's runs of a frame are
// the bytes whose last writer the frame is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/session.h"
#include "host/core/snapshots.h"
#include "machine/recorder.h"

namespace brenthaly::host {

class StudyIndex;

class StudyLanding {
 public:
  static constexpr std::uint64_t kCheckpointFrames = 64;

  StudyLanding();

  // --- Fed by the index run ---------------------------------------------------
  // After frame `frame` has ended, with the run's recorder (with writers).
  void Add(const machine::Recorder& recorder, std::uint64_t frame);
  void SetSnapshots(std::shared_ptr<const SnapshotStore> snapshots) { snapshots_ = std::move(snapshots); }

  // --- Read by the runs that land ---------------------------------------------
  std::shared_ptr<const Snapshot> SnapshotBefore(std::uint64_t frame) const;
  // Fills `recorder`, attached as frame `frame` begins, as the whole run's
  // recorder was then; false where the run did not get that far.
  bool Resume(std::uint64_t frame, const PassProgress& progress, const StudyIndex& index,
              machine::Recorder& recorder) const;
  // What the checkpoints and labels take, and the snapshots.
  std::size_t Bytes() const;
  std::size_t SnapshotBytes() const;
  std::size_t SnapshotCount() const;

 private:
  // A stretch of places (plane p, offset o at p * 65536 + o) from `begin`
  // to the next one's begin, all last written by one step in one frame.
  struct WriterRun {
    std::uint32_t begin = 0;
    std::uint32_t frame = 0;
    std::uint16_t step = 0;
    std::uint8_t operation = 0;
  };
  std::shared_ptr<const SnapshotStore> snapshots_;
  std::vector<std::string> labels_{""};
  // checkpoints_[i]: the writers as frame i * kCheckpointFrames began.
  std::vector<std::vector<WriterRun>> checkpoints_;
};

}  // namespace brenthaly::host
