#include "host/web/page_sinks.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "host/bios_keys.h"
#include "host/web/page.h"

namespace brenthaly::host::web {

namespace {

// An unpaced run hands the browser its turn this often: often enough for
// the page to stay responsive, seldom enough to cost nothing.
constexpr double kTurnEveryMs = 30.0;
// While the page waits, it looks at the visitor's keys and clicks this often.
constexpr double kLongestSleepMs = 50.0;
// An unseen run that lists the steps stops here, whatever happens.
constexpr machine::Picos kLongestListedRun = 3600 * machine::kPicosPerSecond;

// Gives the browser a turn when the last one is long enough ago.
class Turns {
 public:
  void Maybe() {
    const double now = PageNowMs();
    if (now - last_ < kTurnEveryMs) return;
    YieldToBrowser();
    last_ = PageNowMs();
  }

 private:
  double last_ = PageNowMs();
};

// Presses recorded keys at the frames they went in at.
class Replay {
 public:
  explicit Replay(std::vector<TypedKey> keys) : keys_(std::move(keys)) {}
  // Counts a frame of the run and presses the keys that belong to it.
  void Frame(Session& session) {
    ++frames_;
    while (next_ < keys_.size() && keys_[next_].frame <= frames_) session.Machine().Keys().Push(keys_[next_++].code);
  }
  std::uint64_t Frames() const { return frames_; }

 private:
  std::vector<TypedKey> keys_;
  std::size_t next_ = 0;
  std::uint64_t frames_ = 0;
};

// Counts each step's occurrences, as the trace and --from count them.
class StepCounter {
 public:
  std::uint64_t Count(std::string_view name) {
    auto it = counts_.find(name);
    if (it == counts_.end()) it = counts_.emplace(std::string(name), 0).first;
    return ++it->second;
  }

 private:
  std::map<std::string, std::uint64_t, std::less<>> counts_;
};

class PageSink : public FrameSink {
 public:
  PageSink(Session& session, std::vector<TypedKey> replay, bool record_answer, const std::vector<StepMark>& passed,
           PageRunEnd& end)
      : session_(session), replay_(std::move(replay)), record_answer_(record_answer), end_(end) {
    for (const auto& step : passed) steps_.Count(step.name);
  }

  bool Interactive() const override { return true; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) override {
    replay_.Frame(session);
    if (!TakeInput(session)) return false;
    if (audio.rate != 0 && !audio.samples.empty()) {
      PageSound(session.FrameBegan(), audio.rate, audio.channels, audio.samples);
    }
    Present(frame, session);
    if (first_) {
      first_ = false;
      PageSeekFrame(frame.number, frame.Hash());
    }
    for (;;) {
      const double wait = PageWaitMs(frame.time);
      if (wait <= 0.0) break;
      SleepMs(std::min(wait, kLongestSleepMs));
      if (!TakeInput(session)) return false;
    }
    return true;
  }

  void Seeking(Session& session) override {
    replay_.Frame(session);
    turns_.Maybe();
    // Keys typed while the run seeks are not the show's.
    while (NextPageKey()) {
    }
    if (auto target = TakeSeekRequest()) Restart(session, std::move(*target));
  }

  void OnStep(std::string_view name) override {
    const std::uint64_t occurrence = steps_.Count(name);
    PageStep(name, occurrence, session_.Machine().Now());
    // The answer is in once the show goes past its question.
    if (record_answer_ && last_step_ == "AskCpuClassAndStartMusic" && !end_.answered) {
      end_.answered = true;
      end_.answer_keys = typed_;
      Restart(session_, std::string(name) + "#" + std::to_string(occurrence));
    }
    last_step_ = name;
  }

 private:
  // The visitor's keys and clicks; false when the run is to end.
  bool TakeInput(Session& session) {
    while (const auto key = NextPageKey()) {
      const auto code = BiosKeyCode(static_cast<SDL_Scancode>(key->scancode), key->mod);
      if (!code) continue;
      session.Machine().Keys().Push(*code);
      if (record_answer_ && !end_.answered) typed_.push_back({replay_.Frames(), *code});
    }
    if (auto target = TakeSeekRequest()) Restart(session, std::move(*target));
    return !end_.restart_from;
  }

  void Restart(Session& session, std::string target) {
    end_.restart_from = std::move(target);
    session.RequestQuit(0);
  }

  void Present(const machine::Frame& frame, Session& session) {
    if (frame.width <= 0 || frame.height <= 0) return;
    const bool same = frame.width == shown_.width && frame.height == shown_.height &&
                      frame.palette == shown_.palette && frame.pixels == shown_.pixels;
    if (same) {
      PageFrame(frame.number, session.FrameBegan(), frame.time, frame.width, frame.height, {});
      return;
    }
    shown_.width = frame.width;
    shown_.height = frame.height;
    shown_.palette = frame.palette;
    shown_.pixels = frame.pixels;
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
  Replay replay_;
  bool record_answer_;
  PageRunEnd& end_;
  std::vector<TypedKey> typed_;
  StepCounter steps_;
  std::string last_step_;
  Turns turns_;
  bool first_ = true;
  machine::Frame shown_;
  std::vector<std::uint32_t> rgba_;
};

class UnpacedSink : public FrameSink {
 public:
  explicit UnpacedSink(bool interactive) : interactive_(interactive) {}

  bool NeedsPixels() const override { return false; }
  bool NeedsSound() const override { return false; }
  bool Interactive() const override { return interactive_; }

  bool Consume(const machine::Frame&, const machine::AudioBlock&, Session& session) override {
    Turn(session);
    return true;
  }
  void Seeking(Session& session) override { Turn(session); }

 private:
  void Turn(Session& session) {
    turns_.Maybe();
    while (const auto key = NextPageKey()) {
      if (!interactive_) continue;
      if (const auto code = BiosKeyCode(static_cast<SDL_Scancode>(key->scancode), key->mod)) {
        session.Machine().Keys().Push(*code);
      }
    }
  }

  bool interactive_;
  Turns turns_;
};

class StepListSink : public FrameSink {
 public:
  StepListSink(Session& session, std::vector<TypedKey> replay, std::vector<StepMark>& steps)
      : session_(session), replay_(std::move(replay)), steps_(steps) {}

  bool NeedsPixels() const override { return false; }
  bool NeedsSound() const override { return false; }
  // As interactive as the page's own runs, so that the show waits as there.
  bool Interactive() const override { return true; }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    replay_.Frame(session);
    turns_.Maybe();
    return frame.time < kLongestListedRun;
  }

  void OnStep(std::string_view name) override {
    steps_.push_back({std::string(name), counter_.Count(name), session_.Machine().Now()});
  }

 private:
  Session& session_;
  Replay replay_;
  std::vector<StepMark>& steps_;
  StepCounter counter_;
  Turns turns_;
};

}  // namespace

std::unique_ptr<FrameSink> CreatePageSink(Session& session, std::vector<TypedKey> replay, bool record_answer,
                                          const std::vector<StepMark>& passed, PageRunEnd& end) {
  return std::make_unique<PageSink>(session, std::move(replay), record_answer, passed, end);
}

std::unique_ptr<FrameSink> CreateUnpacedSink(bool interactive) { return std::make_unique<UnpacedSink>(interactive); }

std::unique_ptr<FrameSink> CreateStepListSink(Session& session, std::vector<TypedKey> replay,
                                              std::vector<StepMark>& steps) {
  return std::make_unique<StepListSink>(session, std::move(replay), steps);
}

}  // namespace brenthaly::host::web
