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

// Presses Space when a chosen step is announced.
class KeyAtStepHost : public RecordingHost {
 public:
  std::optional<std::string> key_at_step;
  void OnDebugLine(std::string_view line) override {
    RecordingHost::OnDebugLine(line);
    if (key_at_step && line == "step " + *key_at_step && machine != nullptr) {
      machine->Keys().Push(machine::kKeySpace);
    }
  }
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

  KeyAtStepHost key_host_;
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
    key_host_ = KeyAtStepHost{};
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
  struct Case {
    const char* answer;
    const char* key_at_step;
    bool main_show;
    bool key_before_mesh;
  };
  // During the opening effects the key skips the main show. After the key
  // test it stays waiting: every later effect that tests for it ends at its
  // first test, and the final scroller reads it and then waits a second for
  // the next key, which an empty buffer gives as Enter.
  for (const Case& c : {Case{"0", "OpeningPictures", false, true}, Case{"1", "TextPage1", true, true},
                        Case{"0", "FinalScroller", true, false}}) {
    SCOPED_TRACE(c.key_at_step);
    key_host_ = KeyAtStepHost{};
    key_host_.key_at_step = c.key_at_step;
    const ShowExit result = Run(c.answer);
    ExpectEndedInTextMode(result);
    EXPECT_EQ(key_host_.steps, Steps(c.main_show));
    if (!c.main_show) {
      EXPECT_TRUE(M().Keys().Waiting()) << "the key is never read";
      continue;
    }
    EXPECT_FALSE(M().Keys().Waiting()) << "the final scroller reads the key";
    for (const StepFrames& s : FramesPerStep()) {
      if (s.step == "BouncingMesh" && c.key_before_mesh) {
        EXPECT_LE(s.frames, 2u) << "ends at its first test";
      }
      if (s.step == "DoubleHeightPicture" || s.step == "SwirlingEndPage") {
        EXPECT_GE(s.frames, 126u) << s.step << " has no key test";
      }
      if (s.step == "FinalScroller") {
        EXPECT_GE(s.frames, 720u + 55u) << "waits for a second key";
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
  for (int i = 0; i < 768; ++i) SavedPalette[i] = static_cast<std::uint8_t>(i % 50);
  for (int i = 0; i < 256; ++i) Vga().SetDacEntry(i, SavedPalette[3 * i], SavedPalette[3 * i + 1], SavedPalette[3 * i + 2]);
  const auto saved = SavedPalette;
  const auto frames_before = host_.frames.size();

  SwirlingEndPage();

  EXPECT_GE(host_.frames.size() - frames_before, 126u) << "63 frames of two page flips";
  EXPECT_EQ(ShownPage, 1);
  EXPECT_EQ(DrawPage, 1);
  EXPECT_EQ(SavedPalette, saved);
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
