// The whole show, run headless from the title to text mode, checked through
// its steps and the frames each one takes; keys pressed at chosen points.
// Also the swirling end page, the step before the final scroller, on its own.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data/buffers.h"
#include "effects/effects.h"
#include "show/entry.h"
#include "test_support.h"
#include "vga/draw.h"
#include "vga/modes.h"
#include "vga/palette.h"

namespace brenthaly::testing {
namespace {

const std::vector<std::string> kOpening{
    "Title", "AskCpuClassAndStartMusic", "SavePalette", "FadeToBlack", "SetUnchainedMode",
    "LoadFont", "OpeningPictures", "CyclingStripes", "SavePalette", "FadeToWhite", "KeyTest"};

const std::vector<std::string> kMainShow{
    "TextPage1", "FadeToWhite", "FadeWhiteToBlack", "ZoomerRotator", "FadeToWhite",
    "TextPage2", "FadeToWhite", "SwirlingPicture", "SavePalette",
    "TextPage3", "FadeToWhite", "FramedZoomer", "FadeToWhite", "DotGridMagnifier", "FadeToWhite",
    "TextPage4", "FadeToWhite", "SinePlasma", "SavePalette", "FadeToWhite",
    "DoubleHeightPicture", "FadeToWhite", "FadeWhiteToBlack", "ClearDrawPage", "SetUnchainedMode",
    "BouncingMesh", "SavePalette", "FadeToWhite",
    "TextPage5", "EraseTextPage5", "SwirlingEndPage", "FadeWhiteToBlack", "ClearPages",
    "FinalScroller"};

const std::vector<std::string> kShutdown{"StopMusic", "TextMode"};

std::vector<std::string> Steps(bool main_show) {
  std::vector<std::string> steps = kOpening;
  if (main_show) steps.insert(steps.end(), kMainShow.begin(), kMainShow.end());
  steps.insert(steps.end(), kShutdown.begin(), kShutdown.end());
  return steps;
}

// Presses Space once: at a chosen frame, when a chosen step is announced, or
// during the final scroller once the view rests at a chosen display start
// (two frames running with that start: the scroll itself never holds still).
class KeyHost : public RecordingHost {
 public:
  std::optional<std::uint64_t> key_at_frame;
  std::optional<std::string> key_at_step;
  std::optional<std::uint32_t> key_at_final_start;

  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override {
    const bool in_scroller = !steps.empty() && steps.back() == "FinalScroller";
    const bool resting = in_scroller && key_at_final_start && frame.start == *key_at_final_start &&
                         last_start_ == frame.start;
    if ((key_at_frame && frame.number == *key_at_frame) || resting) Press();
    last_start_ = frame.start;
    return RecordingHost::OnFrame(frame, audio);
  }
  void OnDebugLine(std::string_view line) override {
    RecordingHost::OnDebugLine(line);
    if (key_at_step && line == "step " + *key_at_step) Press();
  }

 private:
  void Press() {
    if (!pressed_ && machine != nullptr) machine->Keys().Push(machine::kKeySpace);
    pressed_ = true;
  }
  bool pressed_ = false;
  std::uint32_t last_start_ = ~0u;
};

struct StepFrames {
  std::string step;
  std::uint64_t frames;
};

class WholeShowTest : public MachineTest {
 protected:
  ShowExit Run(const std::string& answer) {
    Boot(DataDir(), answer + "\n");
    machine_->SetHost(&key_host_);
    key_host_.machine = machine_.get();
    return RunShow();
  }
  // The frames from the start of each step to the start of the next.
  std::vector<StepFrames> FramesPerStep() const {
    std::vector<StepFrames> result;
    for (std::size_t i = 0; i < key_host_.steps.size(); ++i) {
      const std::uint64_t end =
          i + 1 < key_host_.steps.size() ? key_host_.steps_at_frame[i + 1] : key_host_.frames.size();
      result.push_back({key_host_.steps[i], end - key_host_.steps_at_frame[i]});
    }
    return result;
  }
  void ExpectEndedInTextMode(const ShowExit& result) {
    EXPECT_EQ(result.code, 0) << result.message;
    EXPECT_TRUE(Vga().TextMode());
    EXPECT_FALSE(M().Sound().ModulePlaying());
    EXPECT_FALSE(M().Sound().Initialised());
  }

  KeyHost key_host_;
};

// The frame counts each step's own description gives, as [least, most].
// Steps counted in retrace polls or ending on a key have only a floor.
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> ExpectedFrames(int cpu) {
  const auto c = static_cast<std::uint64_t>(cpu);
  constexpr std::uint64_t kAny = 1'000'000;
  return {
      {"FadeToBlack", {63, 64}},
      {"FadeToWhite", {63, 64}},
      {"FadeWhiteToBlack", {64, 65}},
      {"ZoomerRotator", {180 * (c + 1), 180 * (c + 1) + 12}},
      {"SwirlingPicture", {126, kAny}},
      {"FramedZoomer", {10 + 80 * (2 * c + 1), 10 + 80 * (2 * c + 1) + 12}},
      {"DotGridMagnifier", {69 * (2 * c + 2) + 39, kAny}},
      // 31 frames per amplitude step; the wave tables hold 10 steps, and the
      // show ends the plasma after the tenth.
      {"SinePlasma", {31 * std::min<std::uint64_t>(3 * c + 8, 10), 31 * std::min<std::uint64_t>(3 * c + 8, 10) + 12}},
      {"DoubleHeightPicture", {64 + 100, 64 + 100 + 60}},
      {"BouncingMesh", {16 * (3 * c + 9), 16 * (3 * c + 9) + 2}},
      {"SwirlingEndPage", {126, 128}},
      {"FinalScroller", {720 + 119 / 2, 720 + 400}},
  };
}

TEST_F(WholeShowTest, RunsEveryStepInOrderWithItsFramesForBothAnswers) {
  for (int answer : {0, 1}) {
    SCOPED_TRACE(answer);
    key_host_ = KeyHost{};
    const ShowExit result = Run(std::to_string(answer));
    ExpectEndedInTextMode(result);
    EXPECT_EQ(key_host_.steps, Steps(true));

    const auto expected = ExpectedFrames(answer);
    for (const StepFrames& s : FramesPerStep()) {
      const auto it = expected.find(s.step);
      if (it == expected.end()) continue;
      EXPECT_GE(s.frames, it->second.first) << s.step;
      EXPECT_LE(s.frames, it->second.second) << s.step;
    }
    const double seconds = static_cast<double>(key_host_.frames.back().time) / 1e12;
    RecordProperty("frames_answer_" + std::to_string(answer), static_cast<int>(key_host_.frames.size()));
    RecordProperty("seconds_answer_" + std::to_string(answer), std::to_string(seconds));
  }
}

TEST_F(WholeShowTest, AKeyAtAnyPointStillEndsInTextModeWithExitCodeZero) {
  enum class After { kSkipsTheMainShow, kEndsEffectsAndIsRead, kIsReadByTheScroller, kIsIgnored };
  struct Case {
    const char* what;
    const char* answer;
    std::optional<std::uint64_t> frame;
    std::optional<std::string> step;
    std::optional<std::uint32_t> final_start;
    After after;
  };
  // During the opening effects the key skips the main show. After the key
  // test it stays waiting: every later effect that tests for it ends at its
  // first test, and the final scroller reads it and then waits a second for
  // the next key, which an empty buffer gives as Enter. Once the scroll is
  // over nothing reads it.
  const std::vector<Case> cases{
      {"frame 100, in the opening pictures", "0", 100, {}, {}, After::kSkipsTheMainShow},
      {"the first text page", "1", {}, "TextPage1", {}, After::kEndsEffectsAndIsRead},
      {"the start of the final scroller", "0", {}, "FinalScroller", {}, After::kIsReadByTheScroller},
      {"the switch-off, view at row 200", "0", {}, {}, 200 * 80, After::kIsIgnored},
  };
  // The final scroller's own length without a key, for comparison.
  key_host_ = KeyHost{};
  Run("0");
  std::uint64_t scroller_alone = 0;
  for (const StepFrames& s : FramesPerStep()) {
    if (s.step == "FinalScroller") scroller_alone = s.frames;
  }
  ASSERT_GT(scroller_alone, 720u);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    key_host_ = KeyHost{};
    key_host_.key_at_frame = c.frame;
    key_host_.key_at_step = c.step;
    key_host_.key_at_final_start = c.final_start;
    const ShowExit result = Run(c.answer);
    ExpectEndedInTextMode(result);
    EXPECT_EQ(key_host_.steps, Steps(c.after != After::kSkipsTheMainShow));
    const bool read = c.after == After::kEndsEffectsAndIsRead || c.after == After::kIsReadByTheScroller;
    EXPECT_EQ(M().Keys().Waiting(), !read);
    for (const StepFrames& s : FramesPerStep()) {
      if (s.step == "BouncingMesh" && c.after == After::kEndsEffectsAndIsRead) {
        EXPECT_LE(s.frames, 2u) << "ends at its first test";
      }
      if (s.step == "DoubleHeightPicture" || s.step == "SwirlingEndPage") {
        EXPECT_GE(s.frames, 126u) << s.step << " has no key test";
      }
      if (s.step == "FinalScroller") {
        if (read) {
          EXPECT_GE(s.frames, scroller_alone + 55u) << "waits for a second key";
        } else {
          EXPECT_EQ(s.frames, scroller_alone) << "a key after the scroll changes nothing";
        }
      }
    }
  }
}

class SwirlingEndPageTest : public MachineTest {};

TEST_F(SwirlingEndPageTest, TwistsTheTextPageAndWashesOutTheLowColours) {
  ASSERT_TRUE(SetUnchainedMode(4, 320, 240, 3));
  // The end page as the text writer leaves it: a picture on page 1, shown,
  // its palette saved and on the DAC.
  SetDrawPage(1);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      PutPixel(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
               static_cast<std::uint16_t>((x / 8 + y / 8) % 100));
    }
  }
  ShowPage(1);
  for (int i = 0; i < 768; ++i) Graphics().SavedPalette[i] = static_cast<std::uint8_t>(i % 50);
  for (int i = 0; i < 256; ++i)
    Vga().SetDacEntry(i, Graphics().SavedPalette[3 * i], Graphics().SavedPalette[3 * i + 1],
                      Graphics().SavedPalette[3 * i + 2]);
  const auto saved = Graphics().SavedPalette;
  const auto frames_before = host_.frames.size();

  SwirlingEndPage();

  EXPECT_GE(host_.frames.size() - frames_before, 126u) << "63 frames of two page flips";
  EXPECT_EQ(Graphics().ShownPage, 1);
  EXPECT_EQ(Graphics().DrawPage, 1);
  EXPECT_EQ(Graphics().SavedPalette, saved);
  for (int i = 0; i < 768; ++i) {
    ASSERT_EQ(Vga().Dac()[i], i < 56 * 3 ? 63 : saved[i]) << "DAC byte " << i;
  }
  int moved = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(PagePixel(2, x, y), 0) << "page 2 is not used";
      moved += PagePixel(0, x, y) != (x / 8 + y / 8) % 100;
    }
  }
  EXPECT_GT(moved, 320 * 240 / 4) << "page 0 is twisted";
}

}  // namespace
}  // namespace brenthaly::testing
