// The show's state as a value bound per run, the script as a table of its
// steps, and the chapters over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/core/chapter_marks.h"
#include "host/core/steps.h"
#include "machine/machine.h"
#include "show/chapters.h"
#include "show/entry.h"
#include "show/script.h"
#include "show/state.h"
#include "test_support.h"

namespace brenthaly::testing {
namespace {

std::vector<std::string> ScriptNames() {
  std::vector<std::string> names;
  for (const ScriptStep& step : Script()) names.emplace_back(step.name);
  return names;
}

// The table is the script a whole run walks, for both answers.
TEST(ScriptTableTest, AWholeRunWalksTheTableInOrder) {
  for (const char* answer : {"0\n", "1\n"}) {
    SCOPED_TRACE(answer);
    machine::MachineConfig config;
    config.data_dir = DataDir();
    const host::StepTable table = host::RunForSteps(config, answer);
    ASSERT_EQ(table.exit_code, 0) << table.message;
    std::vector<std::string> ran;
    for (const host::StepMark& step : table.steps) ran.push_back(step.name);
    EXPECT_EQ(ran, ScriptNames());
  }
  EXPECT_EQ(std::string(Script()[StopMusicStep()].name), "StopMusic");
  ASSERT_TRUE(ScriptStepIndex("FadeToWhite", 3));
  EXPECT_EQ(*ScriptStepIndex("FadeToWhite", 3), 15u);
  EXPECT_FALSE(ScriptStepIndex("FadeToWhite", 99));
  EXPECT_FALSE(ScriptStepIndex("NoSuchStep"));
}

TEST(ChapterTableTest, EveryChapterBeginsAtAnEffectOrTextPageOnceInTheScript) {
  const auto names = ScriptNames();
  std::size_t last = 0;
  for (std::size_t c = 0; c < kChapters.size(); ++c) {
    SCOPED_TRACE(std::string(kChapters[c].step));
    EXPECT_EQ(std::count(names.begin(), names.end(), kChapters[c].step), 1);
    const auto at = ScriptStepIndex(kChapters[c].step);
    ASSERT_TRUE(at);
    if (c > 0) {
      EXPECT_GT(*at, last) << "chapters in script order";
    }
    last = *at;
    EXPECT_FALSE(kChapters[c].title.empty());
  }
  // The text pages and the eleven effects.
  std::size_t pages = 0;
  for (const Chapter& chapter : kChapters) pages += chapter.step.starts_with("TextPage") ? 1 : 0;
  EXPECT_EQ(pages, 5u);
  EXPECT_EQ(kChapters.size(), 16u);
}

TEST(ChapterTableTest, OtherStepsBelongToTheChapterBefore) {
  struct Case {
    const char* step;
    std::uint64_t occurrence;
    std::size_t chapter;
  };
  const Case cases[] = {
      {"Title", 1, 0},
      {"AskCpuClassAndStartMusic", 1, 0},
      {"LoadFont", 1, 0},
      {"OpeningPictures", 1, 0},
      {"CyclingStripes", 1, 1},
      {"KeyTest", 1, 1},
      {"TextPage1", 1, 2},
      {"FadeToWhite", 2, 2},
      {"DotGridMagnifier", 1, 8},
      {"FadeToWhite", 3, 3},
      {"SetUnchainedMode", 2, 11},
      {"EraseTextPage5", 1, 13},
      {"FinalScroller", 1, 15},
      {"StopMusic", 1, 15},
      {"TextMode", 1, 15},
      {"NoSuchStep", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::ChapterOfStep(c.step, c.occurrence), c.chapter) << c.step << "#" << c.occurrence;
  }
}

// The page's list of chapters: one object per chapter, at its step's time.
TEST(ChapterTableTest, ThePagesListHasEveryChapterAtItsStep) {
  machine::MachineConfig config;
  config.data_dir = DataDir();
  const host::StepTable table = host::RunForSteps(config, "0\n");
  const std::string json = host::ChapterListJson(table.steps);
  EXPECT_TRUE(json.starts_with(R"([{"chapter":1,"title":"Opening pictures","step":"OpeningPictures","n":1,"t":)"))
      << json;
  EXPECT_NE(json.find(R"("title":"Final scroller and switch-off","step":"FinalScroller","n":1,"t":)"),
            std::string::npos)
      << json;
  EXPECT_TRUE(json.ends_with("}]")) << json;
  std::size_t objects = 0;
  for (std::size_t at = json.find("{\"chapter\""); at != std::string::npos; at = json.find("{\"chapter\"", at + 1)) {
    ++objects;
  }
  EXPECT_EQ(objects, kChapters.size());
}

// What a run shows: every frame's number, time and hash, and the steps.
struct RunRecord {
  std::vector<RecordingHost::FrameInfo> frames;
  std::vector<std::string> steps;
  std::size_t samples = 0;
  int code = -1;
};

// Ends the run after its first `limit` frames.
class LimitedHost : public RecordingHost {
 public:
  explicit LimitedHost(std::size_t limit) : limit_(limit) {}
  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override {
    RecordingHost::OnFrame(frame, audio);
    return frames.size() < limit_;
  }

 private:
  std::size_t limit_;
};

// The first 2,000 frames of a run: the opening effects and the first text
// page, with the start-up answer and the music.
RunRecord RunFirstFrames(const std::string& answer) {
  LimitedHost host(2000);
  host.hash_frames = true;
  std::istringstream input(answer);
  std::ostringstream output;
  machine::MachineConfig config;
  config.data_dir = DataDir();
  config.input = &input;
  config.output = &output;
  machine::Machine machine(std::move(config), &host);
  auto state = std::make_unique<ShowState>();
  ShowBinding binding(&machine, state.get());
  RunRecord record;
  try {
    record.code = RunShow().code;
  } catch (const machine::QuitRequested&) {
  }
  machine.Sound().Shutdown();
  record.samples = host.audio_samples;
  record.steps = host.steps;
  record.frames = host.frames;
  return record;
}

bool Same(const RunRecord& a, const RunRecord& b) {
  if (a.frames.size() != b.frames.size() || a.steps != b.steps || a.samples != b.samples || a.code != b.code) {
    return false;
  }
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    if (a.frames[i].number != b.frames[i].number || a.frames[i].time != b.frames[i].time ||
        a.frames[i].hash != b.frames[i].hash) {
      return false;
    }
  }
  return true;
}

// Two runs at once on two threads share nothing: each shows what it shows
// alone.
TEST(ShowStateTest, TwoRunsOnTwoThreadsAtOnceEachShowWhatTheyShowAlone) {
  const RunRecord alone0 = RunFirstFrames("0\n");
  const RunRecord alone1 = RunFirstFrames("1\n");
  ASSERT_EQ(alone0.frames.size(), 2000u);
  EXPECT_FALSE(Same(alone0, alone1));
  RunRecord together0;
  RunRecord together1;
  std::thread other([&] { together1 = RunFirstFrames("1\n"); });
  together0 = RunFirstFrames("0\n");
  other.join();
  EXPECT_TRUE(Same(together0, alone0));
  EXPECT_TRUE(Same(together1, alone1));
}

}  // namespace
}  // namespace brenthaly::testing
