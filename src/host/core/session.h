// One run of the show on a fresh machine: the host side of the machine. It
// hands every frame to its sinks (window, trace, capture), presses the
// scripted keys and ends the run when asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/options.h"
#include "host/core/progress.h"
#include "machine/machine.h"

namespace brenthaly {
struct ShowState;
}  // namespace brenthaly

namespace brenthaly::host {

class SecondPass;
class Session;
class SteeringSink;
struct Snapshot;

// One step of the script as the trace names it, in a whole run.
struct StepMark {
  std::string name;                      // "FadeToWhite"
  std::uint64_t occurrence = 1;          // 1 for the first time the name comes
  machine::Picos time = 0;               // virtual time of the step line
  std::uint64_t first_frame = 0;         // number of the first frame after the step line
  machine::Picos first_frame_time = 0;   // that frame's start
  bool shows_frames = false;             // whether a frame is shown before the next step
  // "FadeToWhite#3"; the first occurrence has no "#1".
  std::string Label() const;
  // Always with the count: "Title#1".
  std::string CountedLabel() const;
  ShowPoint Point() const { return ShowPoint{name, occurrence, 0.0}; }
};

// The steps of a whole run, with where the show ends.
struct StepTable {
  std::vector<StepMark> steps;
  machine::Picos last_frame_began = 0;  // the start of the show's last frame
  machine::Picos length = 0;            // the virtual time at which the show ends
  int exit_code = 0;                    // the show's own exit code
  std::string message;                  // and its run-time error's line, if any
};

// What a pass of the show has seen of the script so far, as a run from the
// start sees it: the steps by name, the step being run, the start of the
// frame in progress and the console read's steps. A snapshot carries it, so
// that a run going on from one knows there what a whole run knows.
struct PassProgress {
  std::map<std::string, std::uint64_t, std::less<>> step_counts;
  std::string current_name;  // the last step line, and its occurrence
  std::uint64_t current_occurrence = 0;
  machine::Picos frame_began = 0;  // the last retrace
  // The console read: asked (its step came), then read (the step after it
  // came, at this time).
  bool asking = false;
  bool answer_read = false;
  std::string answer_step;
  std::uint64_t answer_step_occurrence = 0;
  machine::Picos answer_step_time = 0;

  // The line of step `name` at `now`; true when it ends the console read.
  bool Step(std::string_view name, machine::Picos now);
  // The step being run as the machine's recorder labels it ("NAME#N"), ""
  // before the first.
  std::string CurrentLabel() const;
  bool operator==(const PassProgress&) const = default;
};

// What every sink takes: the frames shown, the steps from the start point
// on, and the end of the run (a window, a trace, a capture, a test).
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // For every frame shown. Returns false to end the run (the session's exit
  // code is set first).
  virtual bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) = 0;
  // At every step line from the start point on.
  virtual void OnStep(std::string_view) {}
  // Once, when the run ends, before the program prints its last words.
  virtual void Finish() {}
  // Whether this sink looks at the frames' pixels (the machine scans them
  // out only when some sink does).
  virtual bool NeedsPixels() const { return true; }
  // Whether it takes the sound (the kit mixes only when some sink does).
  virtual bool NeedsSound() const { return true; }
  // What the machine should record of each frame for this sink
  // (machine/recorder.h); nothing for most sinks, and then no recorder
  // slows the run.
  virtual std::optional<machine::RecorderOptions> Recording() const { return std::nullopt; }
  // Whether it reads the frames as the beam scanned them beside the
  // adapter's (machine/scanout.h), and what of them.
  virtual std::optional<machine::ScanoutOptions> Scanout() const { return std::nullopt; }
  // Whether the sink could not write what it was given (the run then ends
  // with the input/output exit code).
  virtual bool Failed() const { return false; }
  // The same sink as one that steers the run, when it is one.
  virtual SteeringSink* Steering() { return nullptr; }
};

// What only a sink that steers the run does besides (a window, a page, a
// seek bench): it asks for seeks (Session::RequestSeek), which the session
// then makes snapshots for; it may press keys a person types; and it is told
// when a seek begins, of every frame passed unseen on the way, and when the
// show has ended with --keep-open.
class SteeringSink : public FrameSink {
 public:
  SteeringSink* Steering() final { return this; }
  // Whether keys from a person at a keyboard come through it (a wait for a
  // key then waits for them).
  virtual bool PressesKeys() const { return true; }
  // Whether its seeks are worth snapshots: a second pass makes them once
  // the answer is known.
  virtual bool WantsSnapshots() const { return true; }
  // Once when a seek (or a --loop restart) begins, before the first frame
  // of the unseen run to the point.
  virtual void OnSeekStart(Session&) {}
  // For every frame that the run passes at full speed before its start
  // point (--from, a seek's point), instead of Consume.
  virtual void OnUnseenFrame(Session&) {}
  // Once the show has ended, for whatever reason (not a quit), with
  // --keep-open: a window runs its own event loop here, presenting the last
  // frame, until it is closed (return false: the run ends) or it asked for a
  // seek with RequestSeek (return true).
  virtual bool HoldAfterEnd(Session&) { return false; }
  // Once the show has ended with a run-time error (its exit code `code`,
  // its own words in `message`): a window shows them with the ways on.
  // True: ask the question again, the show from its start, the answer
  // typed at the machine's keyboard; false: the run ends with the show's
  // exit code.
  virtual bool AskAgainAfterError(Session&, int /*code*/, std::string_view /*message*/) { return false; }
};

// What a seek to a frame goes on from, made beforehand by a whole run with a
// recorder (a study's index run): its snapshots, and what its recorder held
// as each frame began.
class FrameLanding {
 public:
  virtual ~FrameLanding() = default;
  // The last snapshot taken within a frame before `frame` (nullptr: none,
  // the run starts from the beginning).
  virtual std::shared_ptr<const Snapshot> SnapshotBefore(std::uint64_t frame) const = 0;
  // Fills `recorder`, attached as frame `frame` begins, with what the whole
  // run's recorder held then (the steps so far, as `progress` counts them,
  // and who wrote each byte); false when it does not know (the recorder then
  // knows only what comes from now on).
  virtual bool Resume(std::uint64_t frame, const PassProgress& progress, machine::Recorder& recorder) const = 0;
};

// What a run showed, for the program's last words.
struct RunFigures {
  machine::Picos shown_from = 0;   // the start of the first frame shown (0 when none was)
  machine::Picos shown_until = 0;  // the end of the last
  std::uint64_t frames_shown = 0;
  machine::Picos virtual_time = 0;  // how long the machine ran
};

// The second pass and the snapshots it makes, and the seeks made from them.
struct SnapshotFigures {
  std::size_t count = 0;    // snapshots
  std::size_t bytes = 0;    // the memory they take
  std::optional<double> second_pass_seconds;  // how long the pass took; nothing while there is none
  bool second_pass_running = false;           // still making snapshots
  std::uint64_t seeks_from_snapshots = 0;     // rather than from the start
  std::size_t music_bytes = 0;  // the music's samples, kept for runs from snapshots
};

class Session : public machine::Host {
 public:
  explicit Session(const Options& options);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void AddSink(std::unique_ptr<FrameSink> sink);
  // Who sees every bus access of the runs' machines (nullptr: nobody).
  void SetWatcher(machine::BusWatcher* watcher) { watcher_ = watcher; }
  // Runs the show to its end; returns the program's exit code. A run-time
  // error's message, if any, is in ErrorMessage() once the sinks are done.
  int Run(machine::MachineConfig config);
  const std::string& ErrorMessage() const { return error_message_; }

  // For sinks: end the run with this exit code at the end of the frame.
  void RequestQuit(int exit_code);

  // The whole run's steps for this answer, in order, from one unseen run:
  // with a sink that wants snapshots, the second pass's (host/core/snapshots.h),
  // made once the answer is known while this run goes on and taken at the
  // next frame after it ends; or MakeSteps()'s. Until then the list is
  // empty and ShowLength() is 0.
  const std::vector<StepMark>& Steps() const { return steps_.steps; }
  bool StepsKnown() const { return steps_known_; }
  // The whole run's steps for the answer, made beforehand (a page carries
  // those of the common answers): no run is made for them.
  void UseSteps(StepTable table) { SetSteps(std::move(table)); }
  // The virtual time at which the whole show ends (0 while not known).
  machine::Picos ShowLength() const { return steps_.length; }
  // Where there are no threads (a page): runs the second pass one step
  // further, making one snapshot; false when there is none to run or it
  // has ended. Callable during a pass (from Consume): the second pass binds
  // the show to its own machine and state, and back.
  bool AdvanceSecondPass();
  // For sinks, during Consume (or HoldAfterEnd): at the end of this frame,
  // start again on a fresh machine with the same answer and run unseen
  // (Seeking() instead of Consume) up to the point, the music at the same
  // position; keys pressed before it are not replayed. The run goes on from
  // the last snapshot at or before the point when there is one, from the start
  // otherwise: the frames are the same. A time is one within
  // the show (ShowTime()); one past the end of the show lands on its last
  // frame. Ignored while the start-up answer is still being given.
  void RequestSeek(const ShowPoint& point);
  // The same to frame `frame` of a whole run (as numbered from the start):
  // from `landing`'s last snapshot before that frame, unseen and with no
  // recorder nor beam scan-out up to it, so that the way there is as quick
  // as a run that nobody watches; the sinks' recorder and scan-out are
  // attached as the frame begins, the recorder filled by `landing` (which
  // must outlive the run). The frame is the first shown: Consume sees it
  // and every frame after.
  void RequestFrame(std::uint64_t frame, const FrameLanding& landing);
  // The index in Steps() of the step being shown (the last step whose line
  // came before the current frame; 0 while not known), and the time within
  // the show at which the current frame began (the answer typed in the
  // window takes no time of the show).
  std::size_t CurrentStep() const;
  // The chapter (show/chapters.h) of the step being shown, as the script
  // places it: known from the first frame on, before the whole run's steps.
  std::size_t CurrentChapter() const;
  machine::Picos ShowTime() const;
  // The second pass and its snapshots, and the seeks made from them.
  SnapshotFigures Snapshots() const;
  // The second pass, for a host without threads that advances it itself
  // (the page, which gives its turn from inside a step); nothing while
  // there is none.
  SecondPass* SecondPassToAdvance() const { return second_.get(); }
  // Renders that many more sample frames of the music the session's runs
  // share, for a host that renders ahead while it has time; false once
  // there is nothing more to render.
  bool RenderMusicAhead(std::size_t frames);
  // The start-up answer as the console read delivered it, once it is known.
  const std::optional<std::string>& Answer() const { return answer_; }
  machine::Machine& Machine() { return *machine_; }
  // Whether the show asks its start-up question now (its step came, the
  // next has not): the keys typed are its answer.
  bool Asking() const { return pass_.progress.asking; }
  // Whether a sink presses keys a person types.
  bool HasInteractiveSink() const;
  // The virtual time at which the frame being consumed began (the retrace
  // that ended the frame before it; 0 for the first).
  machine::Picos FrameBegan() const { return pass_.progress.frame_began; }

  // What the run showed, for the program's last words.
  const RunFigures& Figures() const { return figures_; }
  // Whether the --from point came (always, without --from).
  bool Started() const { return pass_.started; }

  // Set from a signal handler: ends the run with exit code 130.
  static std::atomic<bool> interrupted;


 private:
  // The machine's host: only the runs' machines call these.
  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override;
  void OnDebugLine(std::string_view line) override;
  bool MoreKeysComing() const override;
  bool WantsPixels() const override;
  bool WantsSound() const override;
  std::optional<machine::RecorderOptions> WantsRecording() const override;
  std::optional<machine::ScanoutOptions> WantsScanout() const override;

  // Makes the steps here and now, when they are not known and no thread
  // will give them: by the second pass run to its end, or by a run of the
  // show unseen. Only between passes (a sink's OnSeekStart), once the
  // answer is known.
  void MakeSteps();
  // Whether some sink (some steering sink) has this property.
  bool AnySink(bool (FrameSink::*property)() const) const;
  bool AnySteering(bool (SteeringSink::*property)() const) const;
  template <typename Call>
  void ForSteering(Call call) {
    for (auto& sink : sinks_) {
      if (SteeringSink* steering = sink->Steering()) call(*steering);
    }
  }
  enum class PassEnd { kShowEnded, kQuit, kSeek };
  // One run of the show on a fresh machine, from the first pass's console
  // or from the recorded answer; from a snapshot when one serves its point.
  PassEnd RunPass(bool first, int& code);
  // Whether a steering sink asks the question again after a run-time error.
  bool AskAgain(int code);
  void BeginPass(std::optional<ShowPoint> target);
  // A frame to land on (RequestFrame): the sinks' recorder and scan-out
  // are attached as it begins.
  void BeginFramePass(std::uint64_t frame, const FrameLanding* landing);
  void AttachForFrame(const machine::Frame& frame);
  bool Seeking() const { return seek_to_.has_value() || seek_frame_.has_value(); }
  // The snapshot a seek pass goes on from, if one can serve its point.
  std::shared_ptr<const Snapshot> SnapshotFor(const ShowPoint& target) const;
  void StartSecondPass();
  // Whether the point to start showing from has come with this frame time.
  bool TargetTimeCame(machine::Picos time) const;
  void TakeAnswer();
  // The second pass's table, once it has ended.
  void CollectSteps();
  void SetSteps(StepTable table);
  void UpdateAnswerOffset();

  // Everything one pass of the show keeps, fresh for every pass.
  struct PassState {
    // Where the pass starts showing: --from, a seek's point, or the start.
    std::optional<ShowPoint> target;
    // Or a frame (RequestFrame), and what it lands with.
    std::optional<std::uint64_t> target_frame;
    const FrameLanding* frame_landing = nullptr;
    std::optional<machine::Picos> target_time;
    bool started = true;
    bool landing = true;  // the next frame shown is the first of its pass
    PassProgress progress;
    std::optional<machine::Picos> until_time;
    bool quit = false;
    int quit_code = 0;
    // The time the answer took in this pass: the answer typed in the window
    // takes time that a replayed one does not.
    std::optional<machine::Picos> answer_offset;
  };

  Options options_;
  machine::MachineConfig config_;
  std::vector<std::unique_ptr<FrameSink>> sinks_;
  machine::Machine* machine_ = nullptr;
  // The show's state of the pass in progress.
  std::unique_ptr<ShowState> show_;
  PassState pass_;
  std::size_t next_key_ = 0;
  RunFigures figures_;
  std::string error_message_;
  UnseenProgress unseen_progress_;  // of the frames before the start point

  std::optional<std::string> answer_;
  bool restart_ = false;  // --loop: the next pass starts from the beginning
  std::optional<ShowPoint> seek_to_;
  std::optional<std::uint64_t> seek_frame_;
  const FrameLanding* seek_landing_ = nullptr;
  bool steps_known_ = false;
  StepTable steps_;
  // The samples of the music, shared by every pass and the second pass,
  // and the second pass with its snapshots.
  std::shared_ptr<machine::MusicCache> music_;
  std::unique_ptr<SecondPass> second_;
  std::uint64_t snapshot_seeks_ = 0;
  machine::BusWatcher* watcher_ = nullptr;
};

// The sinks' factories are in host/core/sinks.h.

}  // namespace brenthaly::host
