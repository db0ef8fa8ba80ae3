#include "host/web/page_sinks.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#ifndef BRENTHALY_JSPI
#include <emscripten/fiber.h>
#endif

#include "host/core/bios_keys.h"
#include "host/core/snapshots.h"
#include "host/core/steps.h"
#include "host/core/trace_format.h"
#include "host/web/page.h"
#include "host/web/step_table_file.h"
#include "host/core/chapter_marks.h"
#include "show/entry.h"
#include "show/script.h"
#include "machine/pc.h"
#include "show/state.h"

namespace brenthaly::host::web {

namespace {

// An unpaced run hands the browser its turn this often: often enough for
// the page to stay responsive, seldom enough to cost nothing.
constexpr double kTurnEveryMs = 30.0;
// The shown run's turns: at most this long apart.
constexpr double kShownTurnEveryMs = 12.0;
// While the page waits for a frame's time, it looks at the visitor's keys
// and clicks at least this often; while it is paused or at the end, which
// the page says with a wait of at least kIdleSleepMs, it sleeps that long
// (the visitor's keys and clicks end a sleep early).
constexpr double kLongestSleepMs = 50.0;
constexpr double kIdleSleepMs = 1000.0;
// The second pass runs in slices of at most this long, in waits of at least
// this long, and ends its slice this long before the wait does.
constexpr double kSliceMs = 8.0;
constexpr double kSliceLeastMs = 3.0;
constexpr double kSliceMarginMs = 1.0;
// The music rendered ahead in pieces of this many sample frames.
constexpr std::size_t kMusicChunkFrames = 2048;
constexpr double kMostSampleBytesPerSecond = 48000.0 * 2 * 2;
// Where the page puts the step tables it carries.
constexpr std::string_view kTablesDirectory = "/tables";

// Gives the browser a turn when the last one is long enough ago.
class Turns {
 public:
  explicit Turns(double every_ms = kTurnEveryMs) : every_ms_(every_ms) {}
  void Maybe() {
    const double now = PageNowMs();
    if (now - last_ < every_ms_) return;
    YieldToBrowser();
    last_ = PageNowMs();
  }

 private:
  double every_ms_;
  double last_ = PageNowMs();
};

void PushPageKeys(Session& session) {
  while (const auto key = NextPageKey()) {
    if (const auto code = BiosKeyCode(static_cast<SDL_Scancode>(key->scancode), key->mod)) {
      session.Machine().Keys().Push(*code);
    }
  }
}

// The second pass in slices between the shown run's frames: the page has no
// threads, so the pass runs on a fiber of its own (Asyncify's), which gives
// the turn back at the first frame after its slice's deadline. Each side
// binds the show to its own machine and state while it runs.
#ifndef BRENTHALY_JSPI
class PassSlices {
 public:
  // Runs `pass` until the first of its frames after `deadline_ms` of the
  // page's clock; false once the pass has ended.
  bool RunUntil(SecondPass& pass, double deadline_ms) {
    if (ended_) return false;
    if (pass_ == nullptr) {
      pass_ = &pass;
      main_async_.resize(kAsyncifyStack);
      fiber_stack_.resize(kFiberStack);
      fiber_async_.resize(kAsyncifyStack);
      emscripten_fiber_init_from_current_context(&main_, main_async_.data(), main_async_.size());
      emscripten_fiber_init(&fiber_, &PassSlices::Entry, this, fiber_stack_.data(), fiber_stack_.size(),
                            fiber_async_.data(), fiber_async_.size());
      // Only while the fiber runs it: the session may run the pass to
      // its end itself between two passes.
      pass.SetFrameHook([this] {
        if (in_fiber_ && PageNowMs() >= deadline_) SwapOut();
      });
    }
    deadline_ = deadline_ms;
    const Binding outer = Binding::Now();
    in_fiber_ = true;
    emscripten_fiber_swap(&main_, &fiber_);
    in_fiber_ = false;
    outer.Restore();
    return !ended_;
  }
  bool Ended() const { return ended_; }

 private:
  static constexpr std::size_t kFiberStack = 1 << 20;
  static constexpr std::size_t kAsyncifyStack = 1 << 18;

  struct Binding {
    machine::Machine* machine = nullptr;
    ShowState* show = nullptr;
    static Binding Now() { return {pc::Bound(), bound_show}; }
    void Restore() const {
      pc::Bind(machine);
      BindShowState(show);
    }
  };

  static void Entry(void* self_pointer) {
    auto* self = static_cast<PassSlices*>(self_pointer);
    while (self->pass_->Advance()) {
      if (PageNowMs() >= self->deadline_) self->SwapOut();
    }
    self->ended_ = true;
    // A fiber's entry never returns: the pass is never resumed again.
    for (;;) self->SwapOut();
  }

  void SwapOut() {
    const Binding inner = Binding::Now();
    emscripten_fiber_swap(&fiber_, &main_);
    inner.Restore();
  }

  SecondPass* pass_ = nullptr;
  bool ended_ = false;
  bool in_fiber_ = false;
  double deadline_ = 0.0;
  emscripten_fiber_t main_{};
  emscripten_fiber_t fiber_{};
  std::vector<char> main_async_;
  std::vector<char> fiber_stack_;
  std::vector<char> fiber_async_;
};
#else
// Under JavaScript Promise Integration there are no fibers: a slice is one
// step of the pass, which gives the browser its turn every few milliseconds
// from inside (the whole program waits then, the shown run too, on the
// frames and the sound it queued ahead). JSPI's program makes a step in a
// few tens of milliseconds.
class PassSlices {
 public:
  bool RunUntil(SecondPass& pass, double) {
    if (ended_) return false;
    if (!hooked_) {
      hooked_ = true;
      pass.SetFrameHook([this] {
        if (PageNowMs() < next_turn_) return;
        YieldToBrowser();
        next_turn_ = PageNowMs() + kSliceMs;
      });
    }
    next_turn_ = PageNowMs() + kSliceMs;
    ended_ = !pass.Advance();
    return !ended_;
  }
  bool Ended() const { return ended_; }

 private:
  bool hooked_ = false;
  bool ended_ = false;
  double next_turn_ = 0.0;
};
#endif

std::string PointText(const ShowPoint& point) {
  if (!point.IsTime()) return point.step + "#" + std::to_string(point.occurrence);
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", point.seconds);
  return text;
}

class PageSink : public SteeringSink {
 public:
  PageSink(Session& session, const machine::MachineConfig& config, std::optional<ShowPoint> after_question,
           bool listed)
      : session_(session), config_(config), after_question_(std::move(after_question)), listed_(listed) {}

  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) override {
    if (!TakeInput(session)) return true;
    shown_turns_.Maybe();
    if (audio.rate != 0 && !audio.samples.empty()) {
      PageSound(session.FrameBegan(), audio.rate, audio.channels, audio.samples);
    }
    Present(frame, session);
    if (landing_) {
      landing_ = false;
      PageSeekFrame(frame.number, frame.Hash());
    }
    for (;;) {
      const double wait = PageWaitMs(frame.time);
      if (wait <= 0.0) break;
      if (!AdvanceSecondPass(session, wait)) SleepMs(wait >= kIdleSleepMs ? kIdleSleepMs : std::min(wait, kLongestSleepMs));
      if (!TakeInput(session)) break;
    }
    return true;
  }

  void OnUnseenFrame(Session& session) override {
    shown_turns_.Maybe();
    // The music as far as the unseen run has come, in pieces between the
    // browser's turns: where the run lands it is read, and would otherwise
    // be rendered up to there at once.
    const double seconds =
        static_cast<double>(session.Machine().Now()) / static_cast<double>(machine::kPicosPerSecond);
    while (session.Snapshots().music_bytes < static_cast<std::size_t>(seconds * kMostSampleBytesPerSecond) &&
           session.RenderMusicAhead(kMusicChunkFrames)) {
      shown_turns_.Maybe();
    }
    // Keys typed while the run seeks are not the show's: no seek passes
    // the question, which is answered before any seek.
    while (NextPageKey()) {
    }
    if (auto target = TakeSeekRequest()) Seek(session, *target);
  }

  void OnSeekStart(Session& session) override {
    // The run before has ended: its end and the next one's start are two
    // tasks of the browser.
    YieldToBrowser();
    landing_ = true;
    seeking_ = false;
    shown_.width = 0;
    // Between two passes no show runs: the whole run's table can be made
    // now, once the answer is known, when the page does not carry it.
    if (!listed_ && session.Answer()) {
      if (auto table = BuiltStepTable(*session.Answer())) {
        listed_ = true;
        PageStepList(ShowTableJson(*table, *session.Answer()));
        session.UseSteps(std::move(*table));
      }
    }
    PageSeeking(seeking_to_);
  }

  void OnStep(std::string_view name) override {
    shown_turns_.Maybe();
    std::uint64_t occurrence = 1;
    if (session_.StepsKnown()) {
      const auto& steps = session_.Steps();
      const std::size_t i = session_.CurrentStep();
      if (i < steps.size() && steps[i].name == name) occurrence = steps[i].occurrence;
    }
    PageStep(name, occurrence, session_.Machine().Now());
    // The answer is in once the show goes past its question: the show
    // starts again with the answer replayed, and is listed in between.
    if (last_step_ == QuestionStepName() && !listed_ && session_.Answer()) {
      Seek(session_, after_question_ ? PointText(*after_question_) : std::string(name) + "#" + std::to_string(occurrence));
    }
    last_step_ = name;
  }

  bool HoldAfterEnd(Session& session) override {
    // A show that stopped on an error is not played again.
    if (!session.ErrorMessage().empty()) return false;
    PageFinished(0, "");
    for (;;) {
      if (PageLoops()) {
        Seek(session, "0");
        return true;
      }
      if (!AdvanceSecondPass(session, kLongestSleepMs)) SleepMs(kIdleSleepMs);
      if (auto target = TakeSeekRequest()) {
        Seek(session, *target);
        if (seeking_) return true;
      }
    }
  }

 private:
  // A slice of the second pass in the time the page waits (`wait_ms`), and
  // the browser's turn after it; false when there is nothing to advance.
  // When the pass ends, the page learns its table (for an answer it does
  // not carry one of) and what its snapshots cost.
  bool AdvanceSecondPass(Session& session, double wait_ms) {
    // The session takes the pass's table at the frame after the pass ends.
    if (!listed_ && session.StepsKnown() && session.Answer()) {
      listed_ = true;
      StepTable table;
      table.steps = session.Steps();
      table.length = session.ShowLength();
      PageStepList(ShowTableJson(table, *session.Answer()));
    }
    SecondPass* pass = session.SecondPassToAdvance();
    if (pass == nullptr || wait_ms < kSliceLeastMs) return false;
    const double now = PageNowMs();
    if (slices_.Ended()) {
      // Then the music, rendered ahead to its end: a seek far ahead would
      // otherwise render it up to there at once.
      if (music_done_) return false;
      // As far as the show goes, at the highest rate the kit mixes at.
      const double show_seconds =
          static_cast<double>(session.ShowLength()) / static_cast<double>(machine::kPicosPerSecond);
      const auto enough = static_cast<std::size_t>(show_seconds * kMostSampleBytesPerSecond);
      const double until = now + std::min(wait_ms - kSliceMarginMs, kSliceMs);
      while (PageNowMs() < until) {
        if (session.Snapshots().music_bytes >= enough || !session.RenderMusicAhead(kMusicChunkFrames)) {
          music_done_ = true;
          break;
        }
      }
      YieldToBrowser();
      return true;
    }
    if (!slices_.RunUntil(*pass, now + std::min(wait_ms - kSliceMarginMs, kSliceMs))) {
      PageSecondPass(session.Snapshots().count, session.Snapshots().bytes, session.Snapshots().music_bytes,
                     session.Snapshots().second_pass_seconds.value_or(0.0));
    }
    YieldToBrowser();
    return true;
  }

  // The visitor's keys and clicks; false when the pass is to end.
  bool TakeInput(Session& session) {
    PushPageKeys(session);
    if (auto target = TakeSeekRequest()) Seek(session, *target);
    return !seeking_;
  }

  void Seek(Session& session, const std::string& target) {
    ShowPoint point;
    // Until the answer is known there is nothing to seek in.
    if (!session.Answer() || !ParseShowPoint(target, point).empty()) return;
    seeking_to_ = target;
    seeking_ = true;
    session.RequestSeek(point);
  }

  void Present(const machine::Frame& frame, Session& session) {
    if (frame.width <= 0 || frame.height <= 0) return;
    const bool same = !frame.changed && frame.width == shown_.width && frame.height == shown_.height;
    if (same) {
      PageFrame(frame.number, session.FrameBegan(), frame.time, frame.width, frame.height, {});
      return;
    }
    shown_.width = frame.width;
    shown_.height = frame.height;
    // RGBA as the canvas takes it: red first in memory, opaque.
    std::array<std::uint32_t, 256> colours;
    for (std::size_t i = 0; i < colours.size(); ++i) {
      colours[i] = 0xFF000000u | std::uint32_t{frame.palette[i * 3 + 2]} << 16 |
                   std::uint32_t{frame.palette[i * 3 + 1]} << 8 | std::uint32_t{frame.palette[i * 3]};
    }
    rgba_.resize(frame.pixels.size());
    std::transform(frame.pixels.begin(), frame.pixels.end(), rgba_.begin(),
                   [&colours](std::uint8_t index) { return colours[index]; });
    PageFrame(frame.number, session.FrameBegan(), frame.time, frame.width, frame.height,
              {reinterpret_cast<const std::uint8_t*>(rgba_.data()), rgba_.size() * sizeof(std::uint32_t)});
  }

  Session& session_;
  machine::MachineConfig config_;
  std::optional<ShowPoint> after_question_;
  std::string last_step_;
  bool listed_ = false;
  bool landing_ = true;
  bool seeking_ = false;
  std::string seeking_to_;
  Turns turns_;
  // The shown run gives the browser its turn often enough for no task of
  // the page to be long, whether or not its frames wait (the first ones,
  // and a text screen's, come late).
  Turns shown_turns_{kShownTurnEveryMs};
  PassSlices slices_;
  bool music_done_ = false;
  machine::Frame shown_;
  std::vector<std::uint32_t> rgba_;
};

std::string Seconds(machine::Picos t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(t) / static_cast<double>(machine::kPicosPerSecond));
  return text;
}

class TestSink : public SteeringSink {
 public:
  TestSink(bool trace, bool sound, bool interactive, TestRecord& record)
      : trace_(trace), sound_(sound), interactive_(interactive), record_(record) {}

  bool NeedsPixels() const override { return trace_; }
  bool NeedsSound() const override { return sound_; }
  bool PressesKeys() const override { return interactive_; }
  bool WantsSnapshots() const override { return false; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) override {
    if (trace_) {
      // A frame the machine marks unchanged has the hash of the one before.
      if (frame.changed || !hashed_) {
        hash_ = frame.Hash();
        hashed_ = true;
      }
      record_.trace += FrameTraceLine(frame, hash_);
    }
    if (sound_) {
      bytes_.clear();
      wav_.AddFrame(session.FrameBegan(), frame.time, audio, bytes_);
      hash_of_sound_.Add(bytes_);
    }
    Turn(session);
    return true;
  }

  void OnUnseenFrame(Session& session) override { Turn(session); }

  void OnStep(std::string_view name) override {
    if (trace_) record_.trace += StepTraceLine(name);
  }

  void Finish() override {
    if (!sound_) return;
    bytes_.clear();
    wav_.Finish(bytes_);
    hash_of_sound_.Add(bytes_);
    record_.sound_hash = hash_of_sound_.value;
  }

 private:
  void Turn(Session& session) {
    turns_.Maybe();
    if (interactive_) {
      PushPageKeys(session);
    } else {
      while (NextPageKey()) {
      }
    }
  }

  bool trace_;
  bool sound_;
  bool interactive_;
  TestRecord& record_;
  bool hashed_ = false;
  std::uint64_t hash_ = 0;
  WavData wav_;
  std::vector<std::uint8_t> bytes_;
  machine::Fnv1a64 hash_of_sound_;
  Turns turns_;
};

}  // namespace

std::unique_ptr<FrameSink> CreatePageSink(Session& session, const machine::MachineConfig& config,
                                          std::optional<ShowPoint> after_question, bool listed) {
  return std::make_unique<PageSink>(session, config, std::move(after_question), listed);
}

std::unique_ptr<FrameSink> CreateTestSink(bool trace, bool sound, bool interactive, TestRecord& record) {
  return std::make_unique<TestSink>(trace, sound, interactive, record);
}

std::optional<StepTable> BuiltStepTable(std::string_view answer) {
  const auto first = answer.find_first_not_of(" \t\r\n");
  const auto last = answer.find_last_not_of(" \t\r\n");
  if (first == std::string_view::npos || first != last || (answer[first] != '0' && answer[first] != '1')) {
    return std::nullopt;
  }
  std::ifstream file(std::string(kTablesDirectory) + "/steps-" + answer[first] + ".tsv", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  StepTable table;
  if (!file || !ReadStepTable(text.str(), table)) return std::nullopt;
  return table;
}

std::string ShowTableJson(const StepTable& table, std::string_view answer) {
  std::string steps;
  std::string chapters;
  for (const auto& step : table.steps) {
    if (!steps.empty()) steps += ',';
    const std::string t = Seconds(step.first_frame_time);
    // Step names are the script's identifiers: nothing in them needs escaping.
    steps += "{\"step\":\"" + step.name + "\",\"n\":" + std::to_string(step.occurrence) + ",\"t\":" + t + "}";
  }
  for (const ChapterMark& mark : ChapterMarks(table.steps)) {
    if (!chapters.empty()) chapters += ',';
    const StepMark& step = table.steps[mark.step];
    // Titles are the show's own, written without quotes or backslashes.
    chapters += "{\"title\":\"" + std::string(mark.Title()) + "\",\"step\":\"" + step.name +
                "\",\"n\":" + std::to_string(step.occurrence) + ",\"t\":" + Seconds(mark.first_frame_time) + "}";
  }
  // The answer as a link repeats it: a whole number as the show reads one.
  const auto first = answer.find_first_not_of(" \t\r\n");
  const auto last = answer.find_last_not_of(" \t\r\n");
  std::string given;
  if (first != std::string_view::npos) {
    given = answer.substr(first, last - first + 1);
    const bool plain = std::all_of(given.begin(), given.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '$' || c == '+' ||
             c == '-';
    });
    if (!plain) given.clear();
  }
  return "{\"length\":" + Seconds(table.length) + (given.empty() ? "" : ",\"answer\":\"" + given + "\"") +
         ",\"steps\":[" + steps + "],\"chapters\":[" + chapters + "]}";
}

}  // namespace brenthaly::host::web
