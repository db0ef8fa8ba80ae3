/*
 * Measures how long a study run takes to reach the frame asked for. An unseen run first builds the
 * index and the landing data, and plain look-ups in the index are timed; then a session runs with
 * a sink that plays the part of the viewer. Whenever the run stops, the sink reports the time and
 * frame of the last command and gives the next one, until the list is used up and it asks the
 * session to quit. The trials depend on their order, as each starts where the one before landed.
 */
#include "host/core/study/bench.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "host/core/study/control.h"
#include "host/core/study/index.h"

namespace brenthaly::host {

namespace {

// Text beyond 255 characters is cut off. Strings must be passed as C strings, since the values go
// straight to snprintf.
std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

double MiB(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// One thing to time: a command given at the frame the run stopped on, the
// frame it should land on, and its name in the figures.
struct Trial {
  // Trials that share a name are averaged together at the end.
  std::string name;
  StudyCommand command;
  std::uint64_t lands = 0;
};

// Steers a study run as a study view does (the same control, recorder and
// scan-out), giving each trial's command when the run stops and timing it
// to the frame it stops on next, its picture scanned out.
class StudyTimer : public StudyViewSink {
 public:
  // The clock and the output function are kept by reference and the index and landing data by
  // address, so all of them must outlive the timer.
  StudyTimer(const StudyRun& run, std::uint64_t first, std::vector<Trial> trials, const std::function<double()>& now_ms,
             const std::function<void(const std::string&)>& say)
      : control_(first, &run.index, &run.landing), trials_(std::move(trials)), now_ms_(now_ms), say_(say) {
    asked_ = now_ms_();
  }
  // Before the first frame there is no session to ask for a frame count, so pixels are requested.
  bool NeedsPixels() const override {
    return session_ == nullptr || control_.NeedsPixels(session_->Machine().FramesScanned());
  }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    session_ = &session;
    machine::Machine& m = session.Machine();
    const machine::FrameRecord& record = m.Recording()->LastFrame();
    const machine::VgaRegisters now = m.Adapter().Registers();
    bool go_on = true;
    if (control_.Arrived(frame, record, now, session)) go_on = Stopped(frame, session);
    control_.Passed(record, now);
    return go_on;
  }

  int Wrong() const { return wrong_; }

 private:
  // The result belongs to trial next_ - 1, because next_ moved on when the command was given. At 0
  // no command has been given yet: that stop is the opening, which accepts the frame it is on and
  // so never counts as wrong.
  bool Stopped(const machine::Frame& frame, Session& session) {
    // The picture as the view gets it: hashed, as the views do.
    const std::uint64_t hash = frame.Hash();
    // Read after the hash, so the time includes hashing the picture.
    const double ms = now_ms_() - asked_;
    const std::string& name = next_ == 0 ? std::string("open") : trials_[next_ - 1].name;
    const std::uint64_t want = next_ == 0 ? frame.number : trials_[next_ - 1].lands;
    const bool wrong = frame.number != want;
    wrong_ += wrong ? 1 : 0;
    say_(Format("study: %-40s frame %6" PRIu64 "%s  %8.1f ms  (hash %016" PRIx64 ")", name.c_str(), frame.number,
                wrong ? " (wrong)" : "", ms, hash));
    if (next_ > 0) times_[trials_[next_ - 1].name].push_back(ms);
    if (next_ == trials_.size()) {
      for (const auto& [what, list] : times_) {
        // A name timed once has had its figure in its own line already.
        if (list.size() < 2) continue;
        double sum = 0;
        for (const double t : list) sum += t;
        say_(Format("bench: %s: %.1f ms on average, %.1f ms at most (%zu times)", what.c_str(),
                    sum / static_cast<double>(list.size()), *std::max_element(list.begin(), list.end()), list.size()));
      }
      session.RequestQuit(wrong_ > 0 ? 1 : 0);
      return false;
    }
    std::string busy;
    const Trial& trial = trials_[next_++];
    // The clock starts again after the report, so that writing it is not charged to the next
    // trial.
    asked_ = now_ms_();
    // False is taken as having landed on this same frame, so the trial is reported at once. The
    // recursion ends because next_ rises with each call.
    if (!control_.Obey(trial.command, frame.number, session, busy)) return Stopped(frame, session);
    return true;
  }

  StudyControl control_;
  std::vector<Trial> trials_;
  const std::function<double()>& now_ms_;
  const std::function<void(const std::string&)>& say_;
  std::map<std::string, std::vector<double>> times_;
  std::size_t next_ = 0;
  double asked_ = 0;
  int wrong_ = 0;
  Session* session_ = nullptr;
};

}  // namespace

int BenchStudy(machine::MachineConfig config, const std::string& answer, const std::function<double()>& now_ms,
               const std::function<void(const std::string&)>& say) {
  const double began = now_ms();
  const StudyRun run = RunForStudy(config, answer + "\n");
  if (run.steps.exit_code == kExitInterrupted) return kExitInterrupted;
  const StudyIndex& index = run.index;
  say(Format("study: the index run took %.0f ms for %" PRIu64 " frames", now_ms() - began, index.Frames()));
  say(Format("study: memory: index %.1f MiB, writers' checkpoints and labels %.2f MiB, %zu snapshots %.1f MiB",
             MiB(index.Bytes()), MiB(run.landing.Bytes()), run.landing.SnapshotCount(), MiB(run.landing.SnapshotBytes())));
  // The trials below name frames up to 8200 outright, so a shorter show could not reach them.
  if (index.Frames() < 8300) {
    say("study: the show is too short for the bench (it needs 8,300 frames: answer 1)");
    return 1;
  }
  const std::uint64_t last = index.Frames() - 1;

  // Finds across the whole show: the look-up alone, then the landing.
  std::string error;
  const auto mode_back = *ParseFind("-mode", error);
  const auto dac_on = *ParseFind("dac:37", error);
  const auto none = *ParseFind("port:3b4", error);
  auto look_up = [&](const FindCondition& c, std::uint64_t from, const char* text) {
    const double t = now_ms();
    std::optional<std::uint64_t> found;
    // One look-up is too short to time well, so 100 are run and the total divided: 2 ms in all is
    // reported as 0.020 ms.
    for (int i = 0; i < 100; ++i) found = index.Find(c, from);
    say(Format("study: look-up %-12s from %6" PRIu64 ": %s in %.3f ms", text, from,
               found ? Format("frame %" PRIu64, *found).c_str() : "none", (now_ms() - t) / 100));
    return found;
  };
  const auto mode_found = look_up(mode_back, last, "-mode");
  const auto dac_found = look_up(dac_on, 0, "dac:37");
  look_up(none, 0, "port:3b4");

  std::vector<Trial> trials;
  // The run opens on frame 8200, so each round goes to 8199 and back, which gives ten times for
  // either direction.
  for (int i = 0; i < 10; ++i) {
    trials.push_back({"a frame back at 8200", StudyCommand::Move(-1), 8199});
    trials.push_back({"a frame on, to 8200", StudyCommand::Move(1), 8200});
  }
  trials.push_back({"five frames back at once", StudyCommand::Move(-5), 8195});
  trials.push_back({"back to frame 100", StudyCommand::GoTo(100), 100});
  trials.push_back({"across the show to 8200", StudyCommand::GoTo(8200), 8200});
  trials.push_back({"to the last frame", StudyCommand::GoTo(last), last});
  // Searches from the last frame because the trial before ended there. The frame expected is the
  // one the plain look-up found, or the starting frame if it found none.
  trials.push_back({"find -mode from the last frame", StudyCommand::Find(mode_back), mode_found.value_or(last)});
  trials.push_back({"to frame 0", StudyCommand::GoTo(0), 0});
  trials.push_back({"find dac:37 from frame 0", StudyCommand::Find(dac_on), dac_found.value_or(0)});

  // The session gets a stream of its own, so that it reads the same answer from the beginning.
  std::istringstream input(answer + "\n");
  std::ostream silent(nullptr);
  config.input = &input;
  config.output = &silent;
  config.console_input = machine::ConsoleInput::kStream;
  Options options;
  Session session(options);
  // The 8200 given here is the frame to open on, and the first trials count from it.
  auto timer = std::make_unique<StudyTimer>(run, 8200, std::move(trials), now_ms, say);
  session.AddSink(std::move(timer));
  const int code = session.Run(std::move(config));
  say(Format("study: %" PRIu64 " of the runs went on from a snapshot", session.Snapshots().seeks_from_snapshots));
  return code;
}

}  // namespace brenthaly::host
