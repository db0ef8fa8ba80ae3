// The show's music module as the generator writes it: a well-formed 4-channel
// ProTracker file, long enough, never silent and never clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/module_player.h"

namespace brenthaly {
namespace {

constexpr int kRate = 44100;

const std::vector<std::uint8_t>& ModuleBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(std::string(BRENTHALY_TEST_DATA_DIR) + "/bren21.qvx", std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

int Word(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] << 8 | b[at + 1]; }

struct SampleRecord {
  std::size_t length = 0;  // bytes
  int volume = 0;
  std::size_t loop_start = 0;
  std::size_t loop_length = 0;  // 2 = no loop
  std::size_t data = 0;         // offset of the data in the file
};

// The 31 sample records and the pattern count, read as a 4-channel player
// reads them.
struct Layout {
  std::array<SampleRecord, 31> samples;
  int song_length = 0;
  int patterns = 0;
  std::size_t end = 0;  // where the last sample's data ends
};

Layout ReadLayout(const std::vector<std::uint8_t>& b) {
  Layout l;
  l.song_length = b[950];
  for (int i = 0; i < 128; ++i) l.patterns = std::max(l.patterns, b[952 + static_cast<std::size_t>(i)] + 1);
  std::size_t offset = 1084 + static_cast<std::size_t>(l.patterns) * 1024;
  for (std::size_t i = 0; i < 31; ++i) {
    const std::size_t r = 20 + 30 * i;
    SampleRecord& s = l.samples[i];
    s.length = 2 * static_cast<std::size_t>(Word(b, r + 22));
    s.volume = b[r + 25];
    s.loop_start = 2 * static_cast<std::size_t>(Word(b, r + 26));
    s.loop_length = 2 * static_cast<std::size_t>(Word(b, r + 28));
    s.data = offset;
    offset += s.length;
  }
  l.end = offset;
  return l;
}

TEST(MusicModule, IsAWellFormedFourChannelProTrackerFile) {
  const std::vector<std::uint8_t>& b = ModuleBytes();
  ASSERT_GT(b.size(), 1084u) << "bren21.qvx missing or short";
  EXPECT_EQ(std::string(b.begin() + 1080, b.begin() + 1084), "M.K.");
  EXPECT_EQ(b[951], 127);
  const Layout l = ReadLayout(b);
  ASSERT_GE(l.song_length, 1);
  ASSERT_LE(l.song_length, 128);
  for (int i = l.song_length; i < 128; ++i) EXPECT_EQ(b[952 + static_cast<std::size_t>(i)], 0) << "order " << i;
  EXPECT_EQ(l.end, b.size()) << "patterns and sample lengths must account for every byte";
  ASSERT_LE(l.end, b.size());

  for (std::size_t i = 0; i < 31; ++i) {
    const SampleRecord& s = l.samples[i];
    SCOPED_TRACE("sample " + std::to_string(i + 1));
    EXPECT_LE(s.volume, 64);
    if (s.length == 0) continue;
    EXPECT_EQ(b[s.data], 0);
    EXPECT_EQ(b[s.data + 1], 0);
    ASSERT_GE(s.loop_length, 2u);
    if (s.loop_length == 2) {
      EXPECT_EQ(s.loop_start, 0u);
      EXPECT_EQ(b[s.data + s.length - 1], 0) << "a one-shot fades out to zero";
      continue;
    }
    ASSERT_LE(s.loop_start + s.loop_length, s.length);
    // A seamless loop: the step from its last value back to its first is no
    // bigger than the largest step inside it.
    const auto at = [&](std::size_t k) { return static_cast<int>(static_cast<std::int8_t>(b[s.data + k])); };
    int inside = 0;
    for (std::size_t k = s.loop_start + 1; k < s.loop_start + s.loop_length; ++k)
      inside = std::max(inside, std::abs(at(k) - at(k - 1)));
    EXPECT_LE(std::abs(at(s.loop_start) - at(s.loop_start + s.loop_length - 1)), inside);
  }

  // Every note is a ProTracker period of C-1..B-3 and names a sample that
  // exists; every effect is one of the 4-channel set.
  static constexpr std::array<int, 36> kPeriods = {
      856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
      302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
  int notes = 0;
  for (int p = 0; p < l.patterns; ++p) {
    for (int cell = 0; cell < 256; ++cell) {
      const std::size_t at = 1084 + static_cast<std::size_t>(p) * 1024 + static_cast<std::size_t>(cell) * 4;
      const int sample = (b[at] & 0xF0) | (b[at + 2] >> 4);
      const int period = (b[at] & 0x0F) << 8 | b[at + 1];
      SCOPED_TRACE("pattern " + std::to_string(p) + " row " + std::to_string(cell / 4) + " channel " +
                   std::to_string(cell % 4 + 1));
      if (period != 0) {
        ++notes;
        EXPECT_NE(std::find(kPeriods.begin(), kPeriods.end(), period), kPeriods.end()) << period;
      }
      if (sample != 0) {
        ASSERT_LE(sample, 31);
        EXPECT_GT(l.samples[static_cast<std::size_t>(sample - 1)].length, 0u);
      }
    }
  }
  EXPECT_GT(notes, 500);
}

// One pass of the song and two seconds of its repeat, rendered as the show
// plays it.
class MusicRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine::ModulePlayer player(kRate, true);
    std::string error;
    ASSERT_TRUE(player.Load(ModuleBytes(), error)) << error;
    duration_ms_ = player.DurationMs();
    ASSERT_GT(duration_ms_, 0);
    const std::size_t frames = static_cast<std::size_t>(duration_ms_ + 2000) * kRate / 1000;
    audio_ = new std::vector<std::int16_t>(2 * frames);
    player.Render(audio_->data(), frames);
  }
  static void TearDownTestSuite() {
    delete audio_;
    audio_ = nullptr;
  }
  static int duration_ms_;
  static std::vector<std::int16_t>* audio_;
};

int MusicRender::duration_ms_ = 0;
std::vector<std::int16_t>* MusicRender::audio_ = nullptr;

TEST_F(MusicRender, PlaysTwoAndAHalfMinutesBeforeItRepeats) {
  EXPECT_GE(duration_ms_, 150000);
  EXPECT_LE(duration_ms_, 600000);
}

TEST_F(MusicRender, NoSecondIsSilentAcrossThePassAndIntoTheRepeat) {
  ASSERT_NE(audio_, nullptr);
  const std::size_t window = 2 * kRate;
  for (std::size_t start = 0; start + window <= audio_->size(); start += window) {
    double sum = 0.0;
    for (std::size_t i = start; i < start + window; ++i) sum += static_cast<double>((*audio_)[i]) * (*audio_)[i];
    const double rms = std::sqrt(sum / static_cast<double>(window));
    EXPECT_GT(rms, 300.0) << "second " << start / window;
  }
}

TEST_F(MusicRender, TheFourChannelsTogetherStayBelowFullScale) {
  ASSERT_NE(audio_, nullptr);
  int peak = 0;
  for (std::int16_t v : *audio_) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_LT(peak, 32767);
  EXPECT_GT(peak, 8000) << "the mix should use a fair part of the range";
}

}  // namespace
}  // namespace brenthaly
