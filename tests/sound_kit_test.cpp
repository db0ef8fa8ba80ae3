// The sound kit: the module's tag check, the player's loop, the kit options
// and messages, No Sound, rendering on the virtual clock, and the show's exit
// after a kit error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/module_player.h"

namespace brenthaly {
namespace {

using machine::ModulePlayer;

// A four-channel module of one 8-row pattern: a looped square wave struck on
// row 0, silenced on row 2, and a pattern break on row 7, so one pass lasts
// 8 rows of 6 ticks at 125 BPM: 960 ms, the last three quarters silent.
std::vector<std::uint8_t> TinyModule(const char* tag = "M.K.") {
  std::vector<std::uint8_t> m(1084 + 1024, 0);
  std::memcpy(m.data(), "tiny test song", 14);
  constexpr int kSampleWords = 32;
  std::uint8_t* s1 = m.data() + 20;  // sample 1 header
  std::memcpy(s1, "square", 6);
  s1[22] = 0;
  s1[23] = kSampleWords;  // length in words, big-endian
  s1[24] = 0;             // finetune
  s1[25] = 64;            // volume
  s1[26] = 0;
  s1[27] = 0;  // repeat start
  s1[28] = 0;
  s1[29] = kSampleWords;  // repeat length
  m[950] = 1;             // song length
  m[951] = 127;           // restart
  m[952] = 0;             // order 0: pattern 0
  std::memcpy(m.data() + 1080, tag, 4);
  auto cell = [&m](int row, int channel) { return m.data() + 1084 + row * 16 + channel * 4; };
  constexpr int kPeriod = 428;  // C-2
  std::uint8_t* c = cell(0, 0);
  c[0] = static_cast<std::uint8_t>(kPeriod >> 8);
  c[1] = static_cast<std::uint8_t>(kPeriod & 0xFF);
  c[2] = 0x10;  // sample 1, no effect
  c = cell(2, 0);
  c[2] = 0x0C;  // set volume 0
  c[3] = 0x00;
  c = cell(7, 0);
  c[2] = 0x0D;  // pattern break
  c[3] = 0x00;
  for (int i = 0; i < kSampleWords * 2; ++i) {
    m.push_back(static_cast<std::uint8_t>(i < kSampleWords ? 100 : -100));
  }
  return m;
}

int Peak(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  int peak = 0;
  for (std::size_t i = from; i < to && i < s.size(); ++i) peak = std::max(peak, std::abs(int{s[i]}));
  return peak;
}

TEST(ModuleTag, RecognisesTheMod4Tags) {
  struct Case {
    const char* tag;
    bool module;
  };
  const Case cases[] = {
      {"M.K.", true},  {"M!K!", true},  {"FLT4", true},  {"OCTA", true},  {"6CHN", true},
      {"8CHN", true},  {"xCHN", true},  {"10CH", true},  {"32CH", true},  {"TDZ1", true},
      {"TDZ3", true},  {"M.K ", false}, {"FLT8", false}, {"CHN6", false}, {"1CH ", false},
      {"TDX1", false}, {"\0\0\0\0", false}, {"m.k.", false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(1084, 0);
    std::memcpy(bytes.data() + 1080, c.tag, 4);
    EXPECT_EQ(machine::IsModuleTag(bytes), c.module) << c.tag;
  }
}

TEST(ModuleTag, FewerThanTheHeaderBytesAreNoModule) {
  std::vector<std::uint8_t> bytes = TinyModule();
  bytes.resize(1083);
  EXPECT_FALSE(machine::IsModuleTag(bytes));
  EXPECT_FALSE(machine::IsModuleTag({}));
  ModulePlayer player(44100, true);
  std::string error;
  EXPECT_FALSE(player.Load(bytes, error));
  EXPECT_EQ(error, "Unknown module format");
}

TEST(ModulePlayer, LoadsAndKnowsItsLength) {
  ModulePlayer player(44100, true);
  std::string error;
  ASSERT_TRUE(player.Load(TinyModule(), error)) << error;
  EXPECT_EQ(player.DurationMs(), 960);
}

TEST(ModulePlayer, RenderingPastTheEndStartsAgain) {
  ModulePlayer player(44100, true);
  std::string error;
  ASSERT_TRUE(player.Load(TinyModule(), error)) << error;
  constexpr std::size_t kPass = 44100 * 960 / 1000;  // frames of one pass
  std::vector<std::int16_t> s(3 * kPass * 2);
  player.Render(s.data(), 3 * kPass);
  const std::size_t eighth = kPass / 8 * 2;
  for (std::size_t pass = 0; pass < 3; ++pass) {
    const std::size_t start = pass * kPass * 2;
    EXPECT_GT(Peak(s, start, start + eighth), 1000) << "pass " << pass;
    EXPECT_LT(Peak(s, start + 4 * eighth, start + 7 * eighth), 64) << "pass " << pass;
  }
}

}  // namespace
}  // namespace brenthaly
