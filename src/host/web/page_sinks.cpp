#include "host/web/page_sinks.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "host/bios_keys.h"
#include "host/trace_format.h"
#include "host/web/page.h"

namespace brenthaly::host::web {

namespace {

// An unpaced run hands the browser its turn this often: often enough for
// the page to stay responsive, seldom enough to cost nothing.
constexpr double kTurnEveryMs = 30.0;
// While the page waits, it looks at the visitor's keys and clicks this often.
constexpr double kLongestSleepMs = 50.0;
constexpr std::string_view kAskStep = "AskCpuClassAndStartMusic";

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

void PushPageKeys(Session& session) {
  while (const auto key = NextPageKey()) {
    if (const auto code = BiosKeyCode(static_cast<SDL_Scancode>(key->scancode), key->mod)) {
      session.Machine().Keys().Push(*code);
    }
  }
}

class PageSink : public SteeringSink {
 public:
  explicit PageSink(Session& session) : session_(session) {}


  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) override {
    if (!TakeInput(session)) return true;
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
      SleepMs(std::min(wait, kLongestSleepMs));
      if (!TakeInput(session)) break;
    }
    return true;
  }

  void OnUnseenFrame(Session& session) override {
    turns_.Maybe();
    // Keys typed while the run seeks are not the show's.
    while (NextPageKey()) {
    }
    if (auto target = TakeSeekRequest()) Seek(session, *target);
  }

  void OnSeekStart(Session& session) override {
    landing_ = true;
    seeking_ = false;
    shown_.width = 0;
    // Between two passes no show runs: the whole run's steps can be made
    // now, once the answer is known.
    if (!listed_ && session.Answer()) {
      listed_ = true;
      session.MakeSteps();
      PageStepList(StepListJson(session.Steps()));
    }
    PageSeeking(seeking_to_);
  }

  void OnStep(std::string_view name) override {
    std::uint64_t occurrence = 1;
    if (session_.StepsKnown()) {
      const auto& steps = session_.Steps();
      const std::size_t i = session_.CurrentStep();
      if (i < steps.size() && steps[i].name == name) occurrence = steps[i].occurrence;
    }
    PageStep(name, occurrence, session_.Machine().Now());
    // The answer is in once the show goes past its question: the show
    // starts again from here with the answer replayed, and the steps are
    // listed in between.
    if (last_step_ == kAskStep && !listed_ && session_.Answer()) {
      Seek(session_, std::string(name) + "#" + std::to_string(occurrence));
    }
    last_step_ = name;
  }

 private:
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
  std::string last_step_;
  bool listed_ = false;
  bool landing_ = true;
  bool seeking_ = false;
  std::string seeking_to_;
  Turns turns_;
  machine::Frame shown_;
  std::vector<std::uint32_t> rgba_;
};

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

std::unique_ptr<FrameSink> CreatePageSink(Session& session) { return std::make_unique<PageSink>(session); }

std::unique_ptr<FrameSink> CreateTestSink(bool trace, bool sound, bool interactive, TestRecord& record) {
  return std::make_unique<TestSink>(trace, sound, interactive, record);
}

std::string StepListJson(const std::vector<StepMark>& steps) {
  std::string json = "[";
  for (const auto& step : steps) {
    if (json.size() > 1) json += ',';
    char time[32];
    std::snprintf(time, sizeof time, "%.6f",
                  static_cast<double>(step.first_frame_time) / static_cast<double>(machine::kPicosPerSecond));
    // Step names are the script's identifiers: nothing in them needs escaping.
    json += "{\"step\":\"" + step.name + "\",\"n\":" + std::to_string(step.occurrence) + ",\"t\":" + time + "}";
  }
  return json + "]";
}

}  // namespace brenthaly::host::web
