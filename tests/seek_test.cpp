// Seeking within the show, the steps of a whole run, and the start-up
// answer: where it comes from, how much of it is read, and how it is read
// again.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "host/core/answer.h"
#include "host/core/options.h"
#include "host/core/player.h"
#include "host/core/session.h"
#include "host/core/steps.h"
#include "machine/pc.h"
#include "show/chapters.h"
#include "test_support.h"

namespace brenthaly::testing {
namespace {

namespace fs = std::filesystem;
using host::ShowPoint;
using host::StepMark;
using host::StepTable;

machine::MachineConfig Config(std::istream& input, std::ostream& output) {
  machine::MachineConfig config;
  config.data_dir = DataDir();
  config.input = &input;
  config.output = &output;
  return config;
}

std::uint64_t AudioHash(const machine::AudioBlock& audio) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::int16_t s : audio.samples) {
    hash ^= static_cast<std::uint16_t>(s);
    hash *= 1099511628211ull;
  }
  return hash;
}

struct Seen {
  std::uint64_t frame = 0;
  machine::Picos time = 0;
  std::uint64_t hash = 0;
  std::uint64_t audio = 0;
  std::size_t samples = 0;
  machine::Picos began = 0;  // the show's time at the frame's start
};

// A whole run that notes the frames with these numbers.
class Watcher : public host::FrameSink {
 public:
  Watcher(std::set<std::uint64_t> frames, bool sound) : wanted_(std::move(frames)), sound_(sound) {}
  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, host::Session& session) override {
    if (wanted_.count(frame.number) != 0) {
      seen->push_back({frame.number, frame.time, frame.Hash(), AudioHash(audio), audio.samples.size(), session.FrameBegan()});
    }
    last_frame = frame.number;
    return true;
  }
  bool NeedsSound() const override { return sound_; }
  std::shared_ptr<std::vector<Seen>> seen = std::make_shared<std::vector<Seen>>();
  std::uint64_t last_frame = 0;

 private:
  std::set<std::uint64_t> wanted_;
  bool sound_;
};

// The processes this process has started, as /proc lists them for each of
// its threads.
std::size_t ChildProcesses() {
  std::size_t children = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream pids(ReadText(task.path() / "children"));
    for (std::string pid; pids >> pid;) ++children;
  }
  return children;
}

// Seeks to each point in turn, as a window's keys do, and notes the frame
// each seek lands on.
class Seeker : public host::SteeringSink {
 public:
  // With `kept`, it asks for snapshots and waits for the second pass that
  // makes them before it seeks.
  // Without `wait`, it seeks at once, whatever the second pass has made.
  Seeker(std::vector<ShowPoint> points, bool sound, bool kept = false, bool wait = true)
      : points_(std::move(points)), sound_(sound), kept_(kept), wait_(wait) {}
  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, host::Session& session) override {
    for (int i = 0; next_ == 0 && kept_ && wait_ && i < 30000 && session.Snapshots().second_pass_running; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (next_ > 0) {
      landed->push_back({frame.number, frame.time, frame.Hash(), AudioHash(audio), audio.samples.size(), session.ShowTime()});
    }
    *children = std::max(*children, ChildProcesses());
    if (next_ == points_.size()) {
      session.RequestQuit(0);
    } else {
      session.RequestSeek(points_[next_++]);
    }
    return true;
  }
  void OnSeekStart(host::Session&) override { ++*seeks; }
  bool NeedsSound() const override { return sound_; }
  bool PressesKeys() const override { return false; }
  bool WantsSnapshots() const override { return kept_; }
  std::shared_ptr<std::vector<Seen>> landed = std::make_shared<std::vector<Seen>>();
  std::shared_ptr<int> seeks = std::make_shared<int>(0);
  // The most child processes seen at a frame.
  std::shared_ptr<std::size_t> children = std::make_shared<std::size_t>(0);

 private:
  std::vector<ShowPoint> points_;
  std::size_t next_ = 0;
  bool sound_;
  bool kept_;
  bool wait_;
};

int RunSession(host::Session& session, const std::string& answer) {
  std::istringstream input(answer);
  std::ostream silent(nullptr);
  return session.Run(Config(input, silent));
}

StepTable StepsFor(const std::string& answer) {
  std::istringstream unused;
  std::ostream silent(nullptr);
  return host::RunForSteps(Config(unused, silent), answer);
}

// Under the sanitizers a seek to every part of both answers takes minutes:
// there one answer stands for both.
#if defined(__SANITIZE_ADDRESS__)
const char* const kAnswers[] = {"0\n"};
constexpr std::size_t kPartsFromTheStart = 8;
#else
const char* const kAnswers[] = {"0\n", "1\n"};
constexpr std::size_t kPartsFromTheStart = 1000;
#endif

// The frame on screen at a time of the show: the first whose retrace comes
// after it.
std::uint64_t FrameAt(const std::vector<Seen>& whole, machine::Picos time) {
  for (const Seen& s : whole) {
    if (s.time > time) return s.frame;
  }
  return whole.back().frame;
}

// A seek runs from the start, or from a snapshot when the session makes
// them.
class SeekTest : public ::testing::TestWithParam<bool> {};

TEST_P(SeekTest, EveryPartAndTimeLandsOnTheWholeRunsFrame) {
  const bool kept = GetParam();
  for (const char* answer : kAnswers) {
    SCOPED_TRACE(answer);
    const StepTable table = StepsFor(answer);
    ASSERT_EQ(table.exit_code, 0);
    std::vector<ShowPoint> points;
    std::vector<std::uint64_t> expected;
    for (const StepMark& step : table.steps) {
      if (!step.shows_frames || (!kept && points.size() == kPartsFromTheStart)) continue;
      points.push_back(step.Point());
      expected.push_back(step.first_frame);
    }
    ASSERT_GT(points.size(), std::min<std::size_t>(kPartsFromTheStart - 1, 20));
    // Times within the show, at a frame's start, and past its end.
    const double kTimes[] = {12.3456, 0.0, 1e5};

    // The whole run, every frame noted (hashed only where a seek lands).
    host::Options options;
    host::Session whole(options);
    auto watcher = std::make_unique<Watcher>(std::set<std::uint64_t>(expected.begin(), expected.end()), false);
    auto whole_seen = watcher->seen;
    whole.AddSink(std::move(watcher));
    ASSERT_EQ(RunSession(whole, answer), 0);
    const std::map<std::uint64_t, Seen> by_frame = [&] {
      std::map<std::uint64_t, Seen> m;
      for (const Seen& s : *whole_seen) m[s.frame] = s;
      return m;
    }();

    for (double t : kTimes) points.push_back(ShowPoint{"", 1, t});
    host::Session session(options);
    auto seeker = std::make_unique<Seeker>(points, false, kept);
    auto landed = seeker->landed;
    auto seeks = seeker->seeks;
    session.AddSink(std::move(seeker));
    ASSERT_EQ(RunSession(session, answer), 0);
    EXPECT_EQ(session.Snapshots().seeks_from_snapshots, kept ? points.size() : 0u);
    ASSERT_EQ(landed->size(), points.size());
    EXPECT_EQ(*seeks, static_cast<int>(points.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(points[i].step + "#" + std::to_string(points[i].occurrence));
      EXPECT_EQ((*landed)[i].frame, expected[i]);
      ASSERT_EQ(by_frame.count(expected[i]), 1u);
      EXPECT_EQ((*landed)[i].hash, by_frame.at(expected[i]).hash);
      EXPECT_EQ((*landed)[i].time, by_frame.at(expected[i]).time);
      EXPECT_EQ((*landed)[i].began, by_frame.at(expected[i]).began);
    }
    // The times, against the frame times of a whole run without pixels.
    host::Session timing(options);
    auto clock = std::make_unique<Watcher>(std::set<std::uint64_t>{}, false);
    auto all = clock->seen;
    class AllFrames : public host::FrameSink {
     public:
      explicit AllFrames(std::shared_ptr<std::vector<Seen>> seen) : seen_(std::move(seen)) {}
      bool Consume(const machine::Frame& frame, const machine::AudioBlock&, host::Session&) override {
        seen_->push_back({frame.number, frame.time, 0, 0, 0});
        return true;
      }
      bool NeedsPixels() const override { return false; }
      bool NeedsSound() const override { return false; }

     private:
      std::shared_ptr<std::vector<Seen>> seen_;
    };
    timing.AddSink(std::make_unique<AllFrames>(all));
    ASSERT_EQ(RunSession(timing, answer), 0);
    for (std::size_t k = 0; k < std::size(kTimes); ++k) {
      SCOPED_TRACE(kTimes[k]);
      const auto t = static_cast<machine::Picos>(kTimes[k] * 1e12 + 0.5);
      EXPECT_EQ((*landed)[expected.size() + k].frame, FrameAt(*all, std::min(t, table.last_frame_began)));
    }
  }
}

// After a seek the music stands where the whole run has it: the landing
// frame comes with the same samples.
TEST_P(SeekTest, TheMusicStandsWhereTheWholeRunHasIt) {
  const StepTable table = StepsFor("0\n");
  std::vector<ShowPoint> points;
  std::set<std::uint64_t> frames;
  for (const char* name : {"ZoomerRotator", "TextPage3"}) {
    for (const StepMark& step : table.steps) {
      if (step.name == name) {
        points.push_back(step.Point());
        frames.insert(step.first_frame);
      }
    }
  }
  ASSERT_EQ(points.size(), 2u);
  host::Options options;
  host::Session whole(options);
  auto watcher = std::make_unique<Watcher>(frames, true);
  auto whole_seen = watcher->seen;
  whole.AddSink(std::move(watcher));
  ASSERT_EQ(RunSession(whole, "0\n"), 0);
  host::Session session(options);
  auto seeker = std::make_unique<Seeker>(points, true, GetParam());
  auto landed = seeker->landed;
  session.AddSink(std::move(seeker));
  ASSERT_EQ(RunSession(session, "0\n"), 0);
  EXPECT_EQ(session.Snapshots().seeks_from_snapshots, GetParam() ? 2u : 0u);
  ASSERT_EQ(whole_seen->size(), 2u);
  ASSERT_EQ(landed->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_GT((*landed)[i].samples, 0u);
    EXPECT_EQ((*landed)[i].samples, (*whole_seen)[i].samples);
    EXPECT_EQ((*landed)[i].audio, (*whole_seen)[i].audio);
  }
}

// A key pressed on the landing frame reaches the show there: the zoomer,
// which tests for one, ends at once, as it does in a run from the start.
TEST_P(SeekTest, AKeyPressedAfterASeekReachesTheShow) {
  struct Heard {
    std::vector<std::pair<std::string, std::uint64_t>> steps;  // with the frame shown when each came
  };
  class Presser : public host::SteeringSink {
   public:
    Presser(std::shared_ptr<Heard> heard, bool kept) : heard_(std::move(heard)), kept_(kept) {}
    bool Consume(const machine::Frame& frame, const machine::AudioBlock&, host::Session& session) override {
      for (int i = 0; !asked_ && kept_ && i < 30000 && session.Snapshots().second_pass_running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      last_frame_ = frame.number;
      if (!asked_) {
        asked_ = true;
        session.RequestSeek(ShowPoint{"ZoomerRotator", 1, 0.0});
      } else if (!pressed_) {
        pressed_ = true;
        session.Machine().Keys().Push(machine::kKeySpace);
      } else if (heard_->steps.size() >= 3) {
        session.RequestQuit(0);
      }
      return true;
    }
    void OnStep(std::string_view name) override {
      if (pressed_) heard_->steps.emplace_back(std::string(name), last_frame_);
    }
    bool NeedsPixels() const override { return false; }
    bool NeedsSound() const override { return false; }
    bool PressesKeys() const override { return false; }
    bool WantsSnapshots() const override { return kept_; }

   private:
    std::shared_ptr<Heard> heard_;
    bool kept_;
    bool asked_ = false;
    bool pressed_ = false;
    std::uint64_t last_frame_ = 0;
  };
  auto heard = std::make_shared<Heard>();
  host::Options options;
  host::Session session(options);
  session.AddSink(std::make_unique<Presser>(heard, GetParam()));
  ASSERT_EQ(RunSession(session, "0\n"), 0);
  EXPECT_EQ(session.Snapshots().seeks_from_snapshots, GetParam() ? 1u : 0u);
  const StepTable table = StepsFor("0\n");
  std::uint64_t zoomer = 0;
  for (const StepMark& step : table.steps) {
    if (step.Label() == "ZoomerRotator") zoomer = step.first_frame;
  }
  ASSERT_GE(heard->steps.size(), 1u);
  // Within a few frames of the landing, far sooner than the whole run's.
  EXPECT_EQ(heard->steps[0].first, "FadeToWhite");
  EXPECT_LT(heard->steps[0].second, zoomer + 10);
  // The same key pressed in a whole run, on the same frame.
  class Ear : public host::FrameSink {
   public:
    Ear(std::shared_ptr<Heard> heard, std::uint64_t from) : heard_(std::move(heard)), from_(from) {}
    bool Consume(const machine::Frame& frame, const machine::AudioBlock&, host::Session& session) override {
      last_frame_ = frame.number;
      if (heard_->steps.size() >= 3) session.RequestQuit(0);
      return true;
    }
    void OnStep(std::string_view name) override {
      if (last_frame_ >= from_) heard_->steps.emplace_back(std::string(name), last_frame_);
    }
    bool NeedsPixels() const override { return false; }
    bool NeedsSound() const override { return false; }

   private:
    std::shared_ptr<Heard> heard_;
    std::uint64_t from_;
    std::uint64_t last_frame_ = 0;
  };
  auto whole = std::make_shared<Heard>();
  host::Options keyed;
  keyed.keys = {zoomer + 1};
  host::Session reference(keyed);
  reference.AddSink(std::make_unique<Ear>(whole, zoomer + 1));
  ASSERT_EQ(RunSession(reference, "0\n"), 0);
  EXPECT_EQ(heard->steps, whole->steps);
}

// Seeks asked for at once, far ahead of the second pass, go on from the
// last snapshot it has made and land on the whole run's frames and sound;
// no process is started for them.
TEST(SeekBehindTest, ASeekAheadOfTheSecondPassLandsExactly) {
  const StepTable table = StepsFor("0\n");
  std::vector<ShowPoint> points;
  std::vector<std::uint64_t> expected;
  for (const char* name : {"FinalScroller", "BouncingMesh", "SinePlasma", "TextPage2"}) {
    for (const StepMark& step : table.steps) {
      if (step.name != name) continue;
      points.push_back(step.Point());
      expected.push_back(step.first_frame);
    }
  }
  host::Options options;
  host::Session whole(options);
  auto watcher = std::make_unique<Watcher>(std::set<std::uint64_t>(expected.begin(), expected.end()), true);
  auto whole_seen = watcher->seen;
  whole.AddSink(std::move(watcher));
  ASSERT_EQ(RunSession(whole, "0\n"), 0);
  std::map<std::uint64_t, Seen> by_frame;
  for (const Seen& s : *whole_seen) by_frame[s.frame] = s;

  host::Session session(options);
  auto seeker = std::make_unique<Seeker>(points, true, true, false);
  auto landed = seeker->landed;
  auto children = seeker->children;
  session.AddSink(std::move(seeker));
  ASSERT_EQ(RunSession(session, "0\n"), 0);
  ASSERT_EQ(landed->size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(points[i].step);
    EXPECT_EQ((*landed)[i].frame, expected[i]);
    EXPECT_EQ((*landed)[i].hash, by_frame.at(expected[i]).hash);
    EXPECT_EQ((*landed)[i].audio, by_frame.at(expected[i]).audio);
  }
  // Snapshots, not processes.
  EXPECT_EQ(*children, 0u);
  // The first may come before the pass has made any, and replays from the
  // start.
  RecordProperty("seeks_from_snapshots", static_cast<int>(session.Snapshots().seeks_from_snapshots));
}

INSTANTIATE_TEST_SUITE_P(FromTheStartOrASnapshot, SeekTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& kept) {
                           return kept.param ? "FromSnapshots" : "FromStart";
                         });

// The player's place comes from the position, not from the steps that went
// by: a seek to a time within a chapter names that chapter, its title and
// the point an address gives for it, however the run got there.
TEST(PlayerPlaceTest, ASeekToATimeNamesTheChapterOnScreen) {
  const StepTable table = StepsFor("0\n");
  const std::vector<host::ChapterMark> chapters = host::ChapterMarks(table.steps);
  ASSERT_GT(chapters.size(), 2u);
  std::vector<ShowPoint> points;
  for (const host::ChapterMark& mark : chapters) {
    points.push_back(ShowPoint{"", 1, static_cast<double>(mark.first_frame_time) / machine::kPicosPerSecond + 1.0});
  }
  class Placer : public host::SteeringSink {
   public:
    explicit Placer(std::vector<ShowPoint> points) : points_(std::move(points)) {}
    bool Consume(const machine::Frame&, const machine::AudioBlock&, host::Session& session) override {
      if (next_ > 0) places->push_back(host::PlaceOf(session));
      if (next_ == points_.size()) {
        session.RequestQuit(0);
      } else {
        session.RequestSeek(points_[next_++]);
      }
      return true;
    }
    bool NeedsSound() const override { return false; }
    bool PressesKeys() const override { return false; }
    std::shared_ptr<std::vector<host::PlayerPlace>> places = std::make_shared<std::vector<host::PlayerPlace>>();

   private:
    std::vector<ShowPoint> points_;
    std::size_t next_ = 0;
  };
  host::Options options;
  host::Session session(options);
  session.UseSteps(table);  // the length, known from the start
  auto placer = std::make_unique<Placer>(points);
  auto places = placer->places;
  session.AddSink(std::move(placer));
  ASSERT_EQ(RunSession(session, "0\n"), 0);
  ASSERT_EQ(places->size(), chapters.size());
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const host::PlayerPlace& place = (*places)[i];
    SCOPED_TRACE(chapters[i].Title());
    EXPECT_EQ(place.chapter, chapters[i].chapter);
    EXPECT_EQ(place.title, chapters[i].Title());
    EXPECT_EQ(place.chapter_from, kChapters[chapters[i].chapter].step);
    EXPECT_NEAR(static_cast<double>(place.time) / machine::kPicosPerSecond, points[i].seconds, 0.05);
    EXPECT_EQ(place.length, table.length);
    char moment[32];
    std::snprintf(moment, sizeof moment, "%.2f", static_cast<double>(place.time) / machine::kPicosPerSecond);
    EXPECT_EQ(place.moment_from, moment);
  }
}

// The session's own table, made while a run is in progress, is the one a
// run of its own gives; the step being shown and the time follow the run.
TEST(SessionStepsTest, StepsAreKnownDuringARunAndFollowIt) {
  struct Asked {
    std::vector<StepMark> steps;
    machine::Picos length = 0;
    int out_of_step = 0;
    int frames_known = 0;
  };
  class Asker : public host::SteeringSink {
   public:
    explicit Asker(std::shared_ptr<Asked> asked) : view(std::move(asked)) {}
    bool Consume(const machine::Frame& frame, const machine::AudioBlock&, host::Session& session) override {
      // The table's run takes a moment: wait for it once, as a slow
      // frame would.
      for (int i = 0; i < 1000 && asked_ && session.Snapshots().second_pass_running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      asked_ = asked_ || !session.Steps().empty() || session.Answer().has_value();
      if (session.StepsKnown()) {
        const StepMark& step = session.Steps()[session.CurrentStep()];
        // The answer came from a stream: no time of the show went by for it.
        if (step.time > frame.time || step.first_frame_time > session.ShowTime()) {
          ++view->out_of_step;
        }
        if (view->steps.empty()) {
          view->steps = session.Steps();
          view->length = session.ShowLength();
        }
        ++view->frames_known;
      }
      return true;
    }
    bool NeedsPixels() const override { return false; }
    bool NeedsSound() const override { return false; }
    // As the window: it is what starts the second pass.
    std::shared_ptr<Asked> view;
    bool asked_ = false;
  };
  host::Options options;
  options.frames = 600;
  host::Session session(options);
  auto view = std::make_shared<Asked>();
  session.AddSink(std::make_unique<Asker>(view));
  ASSERT_EQ(RunSession(session, "1\n"), 0);
  const StepTable table = StepsFor("1\n");
  ASSERT_FALSE(view->steps.empty());
  EXPECT_GT(view->frames_known, 100);
  EXPECT_EQ(view->out_of_step, 0);
  ASSERT_EQ(view->steps.size(), table.steps.size());
  for (std::size_t i = 0; i < table.steps.size(); ++i) {
    EXPECT_EQ(view->steps[i].Label(), table.steps[i].Label());
    EXPECT_EQ(view->steps[i].time, table.steps[i].time);
    EXPECT_EQ(view->steps[i].first_frame, table.steps[i].first_frame);
  }
  EXPECT_EQ(view->length, table.length);
  EXPECT_EQ(table.steps[3].Label(), "FadeToBlack");
  EXPECT_EQ(table.steps[3].CountedLabel(), "FadeToBlack#1");
}

// --loop starts the show again with the first answer; --keep-open holds the
// end, and a seek asked there starts a run again.
TEST(SessionStepsTest, LoopAndKeepOpenStartAgainWithTheFirstAnswer) {
  struct Counts {
    int starts = 0;
    int holds = 0;
  };
  class Counter : public host::SteeringSink {
   public:
    Counter(std::shared_ptr<Counts> counts, bool interactive) : view(std::move(counts)), interactive_(interactive) {}
    bool Consume(const machine::Frame& frame, const machine::AudioBlock&, host::Session& session) override {
      if (frame.number == 0) ++view->starts;
      if (view->starts == 3) session.RequestQuit(0);
      return true;
    }
    bool HoldAfterEnd(host::Session& session) override {
      ++view->holds;
      if (view->holds == 1) session.RequestSeek(ShowPoint{"FinalScroller", 1, 0.0});
      return view->holds == 1;
    }
    bool NeedsPixels() const override { return false; }
    bool NeedsSound() const override { return false; }
    bool PressesKeys() const override { return interactive_; }
    bool WantsSnapshots() const override { return interactive_; }
    std::shared_ptr<Counts> view;

   private:
    bool interactive_;
  };
  {
    host::Options options;
    options.loop = true;
    host::Session session(options);
    auto view = std::make_shared<Counts>();
    session.AddSink(std::make_unique<Counter>(view, true));
    // Only one line of answer: every pass after the first is given it again.
    EXPECT_EQ(RunSession(session, "0\n"), 0);
    EXPECT_EQ(view->starts, 3);
    EXPECT_EQ(session.Answer(), std::optional<std::string>("0\n"));
  }
  {
    host::Options options;
    options.keep_open = true;
    host::Session session(options);
    auto view = std::make_shared<Counts>();
    session.AddSink(std::make_unique<Counter>(view, false));
    EXPECT_EQ(RunSession(session, "0\n"), 0);
    EXPECT_EQ(view->starts, 1);
    EXPECT_EQ(view->holds, 2);
  }
}

// An answer typed in the window is kept as typed: a seek replays it and
// lands where a run given it on a stream lands, and the time the typing took
// is no time of the show.
TEST(SessionStepsTest, ATypedAnswerIsReplayedAndTakesNoTimeOfTheShow) {
  struct Typed {
    machine::Picos show_time_after_answer = -1;
    machine::Picos began_after_answer = -1;
    std::uint64_t landed = 0;
    machine::Picos landed_time = -1;
  };
  class Typist : public host::SteeringSink {
   public:
    explicit Typist(std::shared_ptr<Typed> seen) : seen_(std::move(seen)) {}
    bool Consume(const machine::Frame& frame, const machine::AudioBlock&, host::Session& session) override {
      if (frame.number == 30) {
        session.Machine().Keys().Push(0x0231);  // "1"
        session.Machine().Keys().Push(machine::kKeyEnter);
      }
      if (seeked_) {
        seen_->landed = frame.number;
        seen_->landed_time = session.ShowTime();
        session.RequestQuit(0);
      } else if (session.Answer() && !session.StepsKnown()) {
        // The steps come with the frame after the second pass ends.
        for (int i = 0; i < 30000 && session.Snapshots().second_pass_running; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      } else if (session.Answer()) {
        seen_->show_time_after_answer = session.ShowTime();
        seen_->began_after_answer = session.FrameBegan();
        seeked_ = true;
        session.RequestSeek(ShowPoint{"ZoomerRotator", 1, 0.0});
      }
      return true;
    }
    bool NeedsPixels() const override { return false; }
    bool NeedsSound() const override { return false; }

   private:
    std::shared_ptr<Typed> seen_;
    bool seeked_ = false;
  };
  auto seen = std::make_shared<Typed>();
  host::Options options;
  host::Session session(options);
  session.AddSink(std::make_unique<Typist>(seen));
  std::istringstream unused;
  std::ostream silent(nullptr);
  machine::MachineConfig config = Config(unused, silent);
  config.console_input = machine::ConsoleInput::kKeyboard;
  ASSERT_EQ(session.Run(config), 0);
  EXPECT_EQ(session.Answer(), std::optional<std::string>("1\n"));
  const StepTable table = StepsFor("1\n");
  const StepMark* zoomer = nullptr;
  for (const StepMark& step : table.steps) {
    if (step.Label() == "ZoomerRotator") zoomer = &step;
  }
  ASSERT_NE(zoomer, nullptr);
  EXPECT_EQ(seen->landed, zoomer->first_frame);
  EXPECT_EQ(seen->landed_time, zoomer->first_frame_time);
  // Thirty frames of the title went by while the answer was typed.
  EXPECT_GT(seen->began_after_answer, 30 * 14'000'000'000LL);
  EXPECT_LT(seen->show_time_after_answer, 5 * 15'000'000'000LL);
}

// ---------------------------------------------------------------------------
// The answer's source.

TEST(AnswerTest, SourceRule) {
  using host::InputKind;
  using machine::ConsoleInput;
  struct Case {
    InputKind kind;
    ConsoleInput windowed;
    ConsoleInput headless;
  };
  const Case cases[] = {
      {InputKind::kPipe, ConsoleInput::kStream, ConsoleInput::kStream},
      {InputKind::kRegularFile, ConsoleInput::kStream, ConsoleInput::kStream},
      {InputKind::kTerminal, ConsoleInput::kKeyboard, ConsoleInput::kStream},
      {InputKind::kNullDevice, ConsoleInput::kKeyboard, ConsoleInput::kStream},
      {InputKind::kClosed, ConsoleInput::kKeyboard, ConsoleInput::kStream},
      {InputKind::kOther, ConsoleInput::kKeyboard, ConsoleInput::kStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(host::AnswerSource(c.kind, true), c.windowed);
    EXPECT_EQ(host::AnswerSource(c.kind, false), c.headless);
  }
}

TEST(AnswerTest, DescriptorsAreTold) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_EQ(host::ClassifyInput(pipe_fds[0]), host::InputKind::kPipe);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_EQ(host::ClassifyInput(pipe_fds[0]), host::InputKind::kClosed);

  const int null_fd = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(host::ClassifyInput(null_fd), host::InputKind::kNullDevice);
  ::close(null_fd);

  const int file_fd = ::open(BRENTHALY_EXE, O_RDONLY);
  EXPECT_EQ(host::ClassifyInput(file_fd), host::InputKind::kRegularFile);
  ::close(file_fd);

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_EQ(host::ClassifyInput(terminal), host::InputKind::kTerminal);
  ::close(terminal);
  ::close(master);
}

// A stream of characters that never ends, or ends after `length`.
class EndlessInput : public std::streambuf {
 public:
  EndlessInput(std::string pattern, std::uint64_t length, std::string tail)
      : pattern_(std::move(pattern)), left_(length), tail_(std::move(tail)) {}

 protected:
  int_type underflow() override {
    if (left_ == 0) {
      if (tail_.empty()) return traits_type::eof();
      chunk_ = std::move(tail_);
      tail_.clear();
    } else {
      chunk_.clear();
      while (chunk_.size() < 4096 && left_ > 0) {
        chunk_ += pattern_;
        left_ -= std::min<std::uint64_t>(left_, 1);
      }
    }
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  std::string pattern_;
  std::uint64_t left_;
  std::string tail_;
  std::string chunk_;
};

class ConsoleRecordTest : public MachineTest {};

// However much the read skips before the number, the record it keeps stays
// small, and reading the record on a fresh machine gives the same number and
// leaves the same text screen.
TEST_F(ConsoleRecordTest, StaysSmallAndReadsTheSame) {
  struct Case {
    const char* name;
    std::string pattern;
    std::uint64_t repeats;
    std::string tail;
    std::int32_t value;
    bool exact = true;
  };
  const Case cases[] = {
      {"nothing before", "", 0, "  12 and more\n", 12},
      {"a few blank lines", " \t\n", 3, "3\n", 3},
      {"endless line ends", "\n", 2'000'000, "7\n", 7},
      {"a long line of zero bytes", std::string(1, '\0'), 3'000'001, "\n$1f\n", 31},
      {"many short lines", "\t \r\n", 500'000, " \b\b1\n", 1},
      {"line ends without a number", " \n", 100'000, "", 0},
      {"returns and bells", "\r\a\r \n", 100'000, "\n-9\n", -9},
      // One line longer than the record holds, of many short runs: the
      // record gives up (the session then replays the number alone).
      {"one long line of short runs", "\r\a\r ", 100'000, "\n-9\n", -9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndlessInput source(c.pattern, c.repeats, c.tail);
    Boot();
    std::istream endless(&source);
    machine::MachineConfig config;
    config.data_dir = DataDir();
    config.input = &endless;
    std::ostringstream output;
    config.output = &output;
    machine::Machine first(config, &host_);
    pc::Bind(&first);
    EXPECT_EQ(ReadWholeNumber(), c.value);
    EXPECT_EQ(first.ConsoleRecordExact(), c.exact);
    EXPECT_LE(first.ConsoleRecord().size(), machine::Machine::kConsoleRecordBytes);
    if (!c.exact) continue;

    std::istringstream replay(first.ConsoleRecord());
    config.input = &replay;
    machine::Machine second(config, &host_);
    pc::Bind(&second);
    EXPECT_EQ(ReadWholeNumber(), c.value);
    EXPECT_EQ(second.Adapter().Planes()[0], first.Adapter().Planes()[0]);
    EXPECT_EQ(second.Adapter().Planes()[1], first.Adapter().Planes()[1]);
    for (int index : {0x0E, 0x0F}) {
      EXPECT_EQ(second.Adapter().Crtc(index), first.Adapter().Crtc(index));
    }
    pc::Bind(nullptr);
  }
}

// ---------------------------------------------------------------------------
// The program: --answer, --list-steps, endless input.

struct Ran {
  int code = -1;
  std::string out;
};

fs::path ScratchDir() { return fs::temp_directory_path() / ("brenthaly-seek-" + std::to_string(::getpid())); }

// Runs the program through the shell in a scratch directory, with `input`
// as its standard input (none: /dev/null).
Ran Program(const std::string& arguments, const std::optional<std::string>& input = std::nullopt) {
  const fs::path dir = ScratchDir();
  fs::create_directories(dir);
  if (input) std::ofstream(dir / "in.txt") << *input;
  const std::string command = "cd '" + dir.string() + "' && '" BRENTHALY_EXE "' " + arguments +
                              (input ? " < in.txt" : " < /dev/null") + " > out.txt 2> err.txt";
  Ran ran;
  const int status = std::system(command.c_str());
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(dir / "out.txt");
  std::ostringstream text;
  text << in.rdbuf();
  ran.out = text.str();
  return ran;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AnswerProgramTest, TheAnswerOnTheCommandLineIsAsIfTyped) {
  const fs::path dir = ScratchDir();
  const Ran given = Program("--headless --answer 1 --until SetUnchainedMode --trace given.jsonl");
  const Ran typed = Program("--headless --until SetUnchainedMode --trace typed.jsonl", std::string(" 1\n"));
  ASSERT_EQ(given.code, 0);
  ASSERT_EQ(typed.code, 0);
  EXPECT_EQ(given.out, typed.out);
  const std::string trace = ReadFile(dir / "given.jsonl");
  EXPECT_GT(trace.size(), 1000u);
  // The typed line had a blank before the number: the echo differs, so the
  // trace matches only a run typed the same.
  const Ran same = Program("--headless --until SetUnchainedMode --trace same.jsonl", std::string("1\n"));
  EXPECT_EQ(trace, ReadFile(dir / "same.jsonl"));
  EXPECT_NE(trace, ReadFile(dir / "typed.jsonl"));

  EXPECT_EQ(Program("--headless --answer x").code, 106);
  EXPECT_EQ(Program("--headless --answer \"$(printf '1\\t2')\"").code, host::kExitUsage);
  fs::remove_all(dir);
}

TEST(AnswerProgramTest, ListStepsMatchesTheTrace) {
  const fs::path dir = ScratchDir();
  for (const char* answer : {"0", "1"}) {
    SCOPED_TRACE(answer);
    const Ran list = Program(std::string("--list-steps --answer ") + answer);
    ASSERT_EQ(list.code, 0);
    const Ran traced = Program("--headless --until TextPage2 --trace t.jsonl", std::string(answer) + "\n");
    ASSERT_EQ(traced.code, 0);
    // Each listed step, in the trace's order, with its time between the
    // frames before and after its line.
    std::istringstream listed(list.out);
    std::istringstream trace(ReadFile(dir / "t.jsonl"));
    std::map<std::string, int> counts;
    std::string line;
    double last_frame_time = 0.0;
    std::vector<std::pair<std::string, double>> pending;  // steps waiting for their next frame
    std::size_t steps = 0;
    while (std::getline(trace, line)) {
      if (line.rfind("{\"step\":\"", 0) == 0) {
        const std::string name = line.substr(9, line.size() - 11);
        std::string entry;
        ASSERT_TRUE(std::getline(listed, entry));
        const auto space = entry.find(' ');
        EXPECT_EQ(entry.substr(0, space), name + "#" + std::to_string(++counts[name]));
        const double time = std::stod(entry.substr(space + 1));
        EXPECT_GE(time, last_frame_time - 1e-6) << entry;
        pending.emplace_back(entry, time);
        ++steps;
      } else if (const auto t = line.find("\"t\":"); t != std::string::npos) {
        last_frame_time = std::stod(line.substr(t + 4));
        for (const auto& [entry, time] : pending) EXPECT_LE(time, last_frame_time + 1e-6) << entry;
        pending.clear();
      }
    }
    EXPECT_GT(steps, 10u);
  }
  fs::remove_all(dir);
}

// One line per chapter: the time of its step as --list-steps gives it, and
// its title.
TEST(AnswerProgramTest, ListChaptersGivesEachChapterAtItsStep) {
  for (const char* answer : {"0", "1"}) {
    SCOPED_TRACE(answer);
    const Ran steps = Program(std::string("--list-steps --answer ") + answer);
    const Ran chapters = Program(std::string("--list-chapters --answer ") + answer);
    ASSERT_EQ(chapters.code, 0);
    std::map<std::string, std::string> step_times;
    std::istringstream listed(steps.out);
    for (std::string line; std::getline(listed, line);) {
      step_times[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    }
    std::string expected;
    for (const Chapter& chapter : kChapters) {
      expected += step_times.at(std::string(chapter.step) + "#1") + " " + std::string(chapter.title) + "\n";
    }
    EXPECT_EQ(chapters.out, expected);
  }
  // Without --answer, answer 0.
  EXPECT_EQ(Program("--list-chapters").out, Program("--list-chapters --answer 0").out);
}

// A line that never ends, or line ends that never stop, keep the read going
// without growing, until a signal ends it with exit code 130.
TEST(AnswerProgramTest, EndlessInputIsReadInLittleMemoryUntilASignal) {
  for (const char* source : {"/dev/zero", "yes"}) {
    SCOPED_TRACE(source);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (std::string(source) == "yes") {
        int fds[2];
        if (::pipe(fds) != 0) ::_exit(99);
        if (::fork() == 0) {
          ::dup2(fds[1], 1);
          ::close(fds[0]);
          ::execlp("yes", "yes", "", static_cast<char*>(nullptr));
          ::_exit(98);
        }
        ::dup2(fds[0], 0);
        ::close(fds[1]);
      } else {
        ::dup2(::open(source, O_RDONLY), 0);
      }
      ::dup2(::open("/dev/null", O_WRONLY), 1);
      ::execl(BRENTHALY_EXE, "brenthaly", "--headless", "--frames", "10", static_cast<char*>(nullptr));
      ::_exit(97);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long rss_kib = -1;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) rss_kib = std::stol(line.substr(6));
    }
    EXPECT_GT(rss_kib, 0);
    EXPECT_LT(rss_kib, 200 * 1024);
    ::kill(pid, SIGTERM);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), host::kExitInterrupted);
  }
}

}  // namespace
}  // namespace brenthaly::testing
