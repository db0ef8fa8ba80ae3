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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/module_player.h"
#include "machine/pc.h"
#include "machine/sound_kit.h"
#include "show/entry.h"
#include "show/music.h"
#include "test_support.h"

namespace brenthaly {
namespace {

using machine::ModulePlayer;
using machine::Picos;
using machine::SoundDevice;
using machine::SoundKit;

// A four-channel module of one 8-row pattern: a looped square wave struck on
// two channels on row 0 (the second with random vibrato), silenced on row 2,
// and a pattern break on row 7, so one pass lasts 8 rows of 6 ticks at
// 125 BPM: 960 ms, the last three quarters silent.
std::vector<std::uint8_t> TinyModule(const char* tag = "M.K.") {
  std::vector<std::uint8_t> m(1084 + 1024, 0);
  std::memcpy(m.data(), "tiny test song", 14);
  constexpr int kSampleWords = 32;
  std::uint8_t* s1 = m.data() + 20;  // sample 1 header
  std::memcpy(s1, "square", 6);
  s1[23] = kSampleWords;  // length in words, big-endian
  s1[25] = 64;            // volume
  s1[29] = kSampleWords;  // repeat length from 0: the whole sample
  m[950] = 1;             // song length
  m[951] = 127;           // restart
  m[952] = 0;             // order 0: pattern 0
  std::memcpy(m.data() + 1080, tag, 4);
  auto cell = [&m](int row, int channel, int period, int sample, int effect, int param) {
    std::uint8_t* c = m.data() + 1084 + row * 16 + channel * 4;
    c[0] = static_cast<std::uint8_t>((sample & 0xF0) | (period >> 8));
    c[1] = static_cast<std::uint8_t>(period & 0xFF);
    c[2] = static_cast<std::uint8_t>(((sample & 0x0F) << 4) | effect);
    c[3] = static_cast<std::uint8_t>(param);
  };
  cell(0, 0, 428, 1, 0x0, 0x00);  // C-2
  cell(0, 1, 320, 1, 0xE, 0x43);  // D#2, random vibrato waveform
  cell(1, 1, 0, 0, 0x4, 0x8F);    // vibrato
  cell(2, 0, 0, 0, 0xC, 0x00);    // volume 0
  cell(2, 1, 0, 0, 0xC, 0x00);
  cell(7, 0, 0, 0, 0xD, 0x00);  // pattern break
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

TEST(ModulePlayer, LoadsOnlyWhatItsModLoadersRead) {
  std::vector<std::uint8_t> xm_too = TinyModule();
  std::memcpy(xm_too.data(), "Extended Module: ", 17);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool loads;
  };
  const Case cases[] = {
      {"M.K.", TinyModule("M.K."), true},
      {"M!K!", TinyModule("M!K!"), true},
      {"FLT4", TinyModule("FLT4"), true},
      {"bad tag", TinyModule("M.K "), false},
      {"a tag the player reads as another format", TinyModule("TDZ1"), false},
      {"another format's header", xm_too, false},
  };
  for (const Case& c : cases) {
    ModulePlayer player(44100, true);
    std::string error;
    EXPECT_EQ(player.Load(c.bytes, error), c.loads) << c.name;
    EXPECT_EQ(player.Loaded(), c.loads) << c.name;
    if (!c.loads) {
      EXPECT_EQ(error, "Unknown module format") << c.name;
    }
  }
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


using testing::TempDir;

TEST(ModulePlayer, RendersTheSameSamplesEveryRun) {
  auto render = [] {
    ModulePlayer player(44100, true);
    std::string error;
    EXPECT_TRUE(player.Load(TinyModule(), error)) << error;
    std::vector<std::int16_t> s(44100 * 2);
    player.Render(s.data(), 44100);
    return s;
  };
  const std::vector<std::int16_t> first = render();
  for (int i = 0; i < 1000; ++i) static_cast<void>(std::rand());
  EXPECT_EQ(render(), first);
}

// --- Options, environment and the kit's messages -------------------------------

struct OptionCase {
  const char* word;
  const char* error;  // "" when the option is accepted
};

TEST(SoundKitOptions, EachWordIsAcceptedOrGivesItsMessage) {
  const OptionCase cases[] = {
      {"-s1", ""}, {"-s4", ""}, {"/s5", ""}, {"-s0", "Illegal Sound Device"},
      {"-s6", "Illegal Sound Device"}, {"-s", "Illegal Sound Device"},
      {"-sx", "Illegal Sound Device"}, {"-p220", ""}, {"-pzz", ""}, {"-i7", ""}, {"-d1", ""},
      {"-m22050", ""}, {"-mabc", ""}, {"-m", ""}, {"-o8", ""}, {"-o1", ""}, {"-om", ""},
      {"-os", ""}, {"-o8m", ""}, {"-ox", "Invalid output mode character"},
      {"-o8q", "Invalid output mode character"}, {"-oM", "Invalid output mode character"},
      {"-e", ""}, {"-t", ""}, {"-u", ""}, {"-v", ""}, {"-x", "Unknown option character"},
      {"-S5", "Unknown option character"}, {"-", "Unknown option character"},
      {"/", "Unknown option character"}, {"s5", "Invalid command line option"},
      {"+s5", "Invalid command line option"}, {"", "Invalid command line option"},
  };
  TempDir dir;
  machine::Files files(dir.Path());
  for (const OptionCase& c : cases) {
    SoundKit kit(files);
    kit.SetDefaults();
    std::string error;
    EXPECT_EQ(kit.ParseOption(c.word, error), *c.error == '\0') << c.word;
    EXPECT_EQ(error, c.error) << c.word;
  }
}

TEST(SoundKitOptions, SettingsTakeTheArguments) {
  TempDir dir;
  machine::Files files(dir.Path());
  SoundKit kit(files);
  kit.SetDefaults();
  EXPECT_EQ(kit.Settings().device, SoundDevice::kAutomatic);
  EXPECT_EQ(kit.Settings().mixing_rate, 44100);
  std::string error;
  for (const char* word : {"-s5", "-p2A0", "-i7", "-d3", "-m22050x", "-o8m", "-e", "-t", "-u", "-v"}) {
    ASSERT_TRUE(kit.ParseOption(word, error)) << word << ": " << error;
  }
  const machine::SoundSettings& s = kit.Settings();
  EXPECT_EQ(s.device, SoundDevice::kNoSound);
  EXPECT_EQ(s.port, 0x2A0);
  EXPECT_EQ(s.irq, 7);
  EXPECT_EQ(s.dma, 3);
  EXPECT_EQ(s.mixing_rate, 22050);
  EXPECT_FALSE(s.sixteen_bit);
  EXPECT_FALSE(s.stereo);
  EXPECT_FALSE(s.use_expanded_memory);
  EXPECT_FALSE(s.switch_t);
  EXPECT_TRUE(s.switch_u);
  EXPECT_FALSE(s.switch_v);
  ASSERT_TRUE(kit.ParseOption("-ms", error));  // not a number: 0
  EXPECT_EQ(kit.Settings().mixing_rate, 0);
  ASSERT_TRUE(kit.ParseOption("-o1s", error));
  EXPECT_TRUE(kit.Settings().sixteen_bit);
  EXPECT_TRUE(kit.Settings().stereo);
  kit.SetDefaults();
  EXPECT_EQ(kit.Settings().device, SoundDevice::kAutomatic);
  EXPECT_TRUE(kit.Settings().stereo);
}

TEST(SoundKitOptions, EnvironmentWordsAreBlankSeparated) {
  struct Case {
    const char* environment;
    const char* error;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"-s5", ""},
      {"  -s5   -m22050\t-om  ", ""},
      {"-s5 -q", "Unknown option character"},
      {"-s5 m22050", "Invalid command line option"},
      {"-s9", "Illegal Sound Device"},
      {"-oz", "Invalid output mode character"},
  };
  TempDir dir;
  machine::Files files(dir.Path());
  for (const Case& c : cases) {
    SoundKit kit(files);
    kit.SetDefaults();
    std::string error;
    EXPECT_EQ(kit.ParseEnvironment(c.environment, error), *c.error == '\0') << c.environment;
    EXPECT_EQ(error, c.error) << c.environment;
  }
  SoundKit kit(files);
  kit.SetDefaults();
  std::string error;
  ASSERT_TRUE(kit.ParseEnvironment("  -s5   -m22050\t-om  ", error));
  EXPECT_EQ(kit.Settings().device, SoundDevice::kNoSound);
  EXPECT_EQ(kit.Settings().mixing_rate, 22050);
  EXPECT_FALSE(kit.Settings().stereo);
}

TEST(SoundKitOptions, ParseOptionsTakesItsRangeOfParameters) {
  TempDir dir;
  machine::Files files(dir.Path());
  const std::vector<std::string> params{"-bad", "-s5", "-om"};
  SoundKit kit(files);
  kit.SetDefaults();
  std::string error;
  EXPECT_TRUE(kit.ParseOptions(params, 2, -1, error));
  EXPECT_TRUE(kit.ParseOptions(params, 2, 0, error));
  EXPECT_TRUE(kit.ParseOptions(params, 2, 1, error));
  EXPECT_EQ(kit.Settings().device, SoundDevice::kNoSound);
  EXPECT_TRUE(kit.Settings().stereo);
  EXPECT_TRUE(kit.ParseOptions(params, 2, 5, error));  // past the last: stops there
  EXPECT_FALSE(kit.Settings().stereo);
  EXPECT_FALSE(kit.ParseOptions(params, 1, 3, error));
  EXPECT_EQ(error, "Unknown option character");
}

// --- The show's kit calls on a machine ------------------------------------------

// Keeps every audio block the machine hands over.
class BlockHost : public machine::Host {
 public:
  struct Block {
    Picos time;
    int rate;
    int channels;
    std::vector<std::int16_t> samples;
  };
  std::vector<Block> blocks;
  bool listening = true;
  bool WantsSound() const override { return listening; }
  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override {
    blocks.push_back({frame.time, audio.rate, audio.channels,
                      std::vector<std::int16_t>(audio.samples.begin(), audio.samples.end())});
    return true;
  }
};

struct KitRun {
  std::vector<std::string> parameters;
  std::optional<std::string> environment;
  bool device_present = true;
};

KitRun Kit(std::vector<std::string> parameters, std::optional<std::string> environment = std::nullopt,
           bool device_present = true) {
  return {std::move(parameters), std::move(environment), device_present};
}

class SoundKitMachineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    pc::Bind(nullptr);
    BindShowState(nullptr);
  }

  machine::Machine& Boot(const KitRun& run = Kit({})) {
    pc::Bind(nullptr);
    machine_.reset();
    host_ = BlockHost{};
    machine::MachineConfig config;
    config.data_dir = dir_.Path();
    config.parameters = run.parameters;
    config.midas_environment = run.environment;
    config.sound_device_available = run.device_present;
    config.input = &input_;
    config.output = &output_;
    machine_ = std::make_unique<machine::Machine>(std::move(config), &host_);
    pc::Bind(machine_.get());
    show_ = ShowState{};
    BindShowState(&show_);
    return *machine_;
  }
  // The message of the kit error StartMusic ends with, or "".
  std::string StartMusicError() {
    try {
      StartMusic("bren21.qvx");
    } catch (const KitError& e) {
      return e.what();
    }
    return "";
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) machine_->WaitForNextFrame();
  }

  TempDir dir_;
  BlockHost host_;
  std::istringstream input_;
  std::ostringstream output_;
  std::unique_ptr<machine::Machine> machine_;
  ShowState show_;
};

TEST_F(SoundKitMachineTest, StartMusicReportsEachFailureWithItsMessage) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> module;  // empty: no file
    KitRun run;
    const char* error;
  };
  std::vector<std::uint8_t> header_only = TinyModule();
  header_only.resize(1084);  // the tag, but no pattern or sample
  std::vector<std::uint8_t> short_file = TinyModule();
  short_file.resize(1083);
  const Case cases[] = {
      {"plays", TinyModule(), Kit({}), ""},
      {"no file", {}, Kit({}), "File does not exist"},
      {"bad tag", TinyModule("M.K "), Kit({}), "Unknown module format"},
      {"short file", short_file, Kit({}), "Unknown module format"},
      {"empty file", std::vector<std::uint8_t>(1, 0), Kit({}), "Unknown module format"},
      {"tag without song", header_only, Kit({}), "Unknown module format"},
      {"no device", TinyModule(), Kit({}, std::nullopt, false), "Unable to detect Sound Device"},
      {"forced device, none there", TinyModule(), Kit({"show", "-s4"}, std::nullopt, false),
       "Unable to detect Sound Device values"},
      {"no sound, none there", TinyModule(), Kit({"show", "-s5"}, std::nullopt, false), ""},
      {"no sound from the environment", TinyModule(), Kit({}, "-s5", false), ""},
      {"parameter 1 is never looked at", TinyModule(), Kit({"-q"}), ""},
      {"bad option", TinyModule(), Kit({"show", "-e", "-q"}), "Unknown option character"},
      {"not an option", TinyModule(), Kit({"show", "s5"}), "Invalid command line option"},
      {"bad environment", TinyModule(), Kit({}, "-s5 -o9"), "Invalid output mode character"},
      {"options before the file", {}, Kit({"show", "-s7"}), "Illegal Sound Device"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_.Path() / "bren21.qvx");
    if (!c.module.empty()) dir_.Write("bren21.qvx", c.module);
    Boot(c.run);
    EXPECT_EQ(StartMusicError(), c.error) << c.name;
    if (*c.error == '\0') {
      EXPECT_TRUE(machine_->Sound().Producing()) << c.name;
      EXPECT_NO_THROW(StopMusic()) << c.name;
      EXPECT_FALSE(machine_->Sound().Producing()) << c.name;
    }
  }
}

TEST_F(SoundKitMachineTest, AModuleOf4GiBAndMoreIsTooLargeNotItsSizeModulo4GiB) {
  // Sparse: 4 GiB and a tiny module's worth, which is all a 32-bit size sees.
  const std::uint64_t size = (std::uint64_t{1} << 32) + TinyModule().size();
  dir_.Write("bren21.qvx", TinyModule());
  std::filesystem::resize_file(dir_.Path() / "bren21.qvx", size);
  Boot();
  EXPECT_EQ(StartMusicError(), "Not enough memory");
  std::filesystem::remove(dir_.Path() / "bren21.qvx");
}

TEST_F(SoundKitMachineTest, CommandLineOverridesTheEnvironment) {
  dir_.Write("bren21.qvx", TinyModule());
  Boot(Kit({"show", "-m22050", "-os"}, "-m8000 -om"));
  ASSERT_EQ(StartMusicError(), "");
  EXPECT_EQ(machine_->Sound().Rate(), 22050);
  EXPECT_EQ(machine_->Sound().Channels(), 2);
}

TEST_F(SoundKitMachineTest, MixingRateIsHeldToWhatThePlayerRenders) {
  dir_.Write("bren21.qvx", TinyModule());
  struct Case {
    const char* option;
    int rate;
  };
  for (const Case& c : {Case{"-m0", 4000}, Case{"-mfast", 4000}, Case{"-m3999", 4000},
                        Case{"-m11025", 11025}, Case{"-m48000", 48000}, Case{"-m96000", 48000},
                        Case{"-m99999999999", 48000}}) {
    Boot(Kit({"show", c.option}));
    ASSERT_EQ(StartMusicError(), "") << c.option;
    EXPECT_EQ(machine_->Sound().Rate(), c.rate) << c.option;
    Frames(3);
    EXPECT_EQ(host_.blocks.back().rate, c.rate) << c.option;
  }
}

// Every block holds floor(t1 * rate) - floor(t0 * rate) sample frames for the
// retraces t0 and t1 around it, from the retrace before the kit opened.
void ExpectBlocksFollowTheClock(const std::vector<BlockHost::Block>& blocks, std::size_t first,
                                int rate, int channels) {
  ASSERT_GT(blocks.size(), first);
  ASSERT_GE(first, 1u);
  std::int64_t total = 0;
  for (std::size_t k = first; k < blocks.size(); ++k) {
    const auto& b = blocks[k];
    ASSERT_EQ(b.rate, rate) << k;
    ASSERT_EQ(b.channels, channels) << k;
    const std::int64_t expected =
        machine::SampleIndex(b.time, rate) - machine::SampleIndex(blocks[k - 1].time, rate);
    ASSERT_EQ(static_cast<std::int64_t>(b.samples.size()), expected * channels) << k;
    total += expected;
  }
  const double seconds = static_cast<double>(blocks.back().time - blocks[first - 1].time) / 1e12;
  EXPECT_LE(std::abs(static_cast<double>(total) - seconds * rate), 1.0);
}

TEST_F(SoundKitMachineTest, SamplesFollowTheVirtualClock) {
  dir_.Write("bren21.qvx", TinyModule());
  Boot();
  Frames(5);
  machine_->Advance(8 * machine::kPicosPerMillisecond);  // the module starts mid-frame
  const Picos started = machine_->Now();
  ASSERT_EQ(StartMusicError(), "");
  const std::size_t first = host_.blocks.size();
  EXPECT_EQ(host_.blocks[first - 1].rate, 0);  // nothing before the kit opened
  Frames(300);
  ExpectBlocksFollowTheClock(host_.blocks, first, 44100, 2);

  // The first block opens at the retrace before the call and is silent up
  // to the moment of the call.
  const auto& b = host_.blocks[first];
  const auto silent = static_cast<std::size_t>(machine::SampleIndex(started, 44100) -
                                               machine::SampleIndex(host_.blocks[first - 1].time, 44100));
  ASSERT_GT(silent, 0u);
  EXPECT_EQ(Peak(b.samples, 0, 2 * silent), 0);
  int peak = 0;
  for (std::size_t k = first; k < first + 10; ++k) {
    peak = std::max(peak, Peak(host_.blocks[k].samples, 0, host_.blocks[k].samples.size()));
  }
  EXPECT_GT(peak, 1000);

  StopMusic();
  Frames(2);
  EXPECT_EQ(host_.blocks.back().rate, 0);
  EXPECT_TRUE(host_.blocks.back().samples.empty());
}

TEST_F(SoundKitMachineTest, TimeNobodyHearsIsNotMixedAndTheStreamStaysOnTheClock) {
  dir_.Write("bren21.qvx", TinyModule());
  Boot();
  host_.listening = false;
  Frames(2);
  ASSERT_EQ(StartMusicError(), "");
  const std::size_t first = host_.blocks.size();
  Frames(60);
  for (std::size_t k = first; k < host_.blocks.size(); ++k) {
    ASSERT_EQ(host_.blocks[k].rate, 44100) << k;
    ASSERT_TRUE(host_.blocks[k].samples.empty()) << k;
  }
  // Somebody listening from here on hears the time from here on, not the
  // time that passed unheard.
  host_.listening = true;
  const std::size_t heard = host_.blocks.size();
  Frames(60);
  ExpectBlocksFollowTheClock(host_.blocks, heard, 44100, 2);
  int peak = 0;
  for (std::size_t k = heard; k < host_.blocks.size(); ++k) {
    peak = std::max(peak, Peak(host_.blocks[k].samples, 0, host_.blocks[k].samples.size()));
  }
  EXPECT_GT(peak, 1000);
}

TEST_F(SoundKitMachineTest, NoSoundKeepsTheStreamWithSilence) {
  dir_.Write("bren21.qvx", TinyModule());
  Boot(Kit({"show", "-s5", "-m22050"}, std::nullopt, false));
  Frames(2);
  ASSERT_EQ(StartMusicError(), "");
  const std::size_t first = host_.blocks.size();
  Frames(120);
  ExpectBlocksFollowTheClock(host_.blocks, first, 22050, 2);
  for (std::size_t k = first; k < host_.blocks.size(); ++k) {
    ASSERT_EQ(Peak(host_.blocks[k].samples, 0, host_.blocks[k].samples.size()), 0) << k;
  }
}

TEST_F(SoundKitMachineTest, OutputModes) {
  dir_.Write("bren21.qvx", TinyModule());
  struct Case {
    const char* option;
    int channels;
    bool eight_bit;
  };
  for (const Case& c : {Case{"-o1s", 2, false}, Case{"-om", 1, false}, Case{"-o8", 2, true},
                        Case{"-o8m", 1, true}}) {
    Boot(Kit({"show", c.option}));
    Frames(1);
    ASSERT_EQ(StartMusicError(), "") << c.option;
    const std::size_t first = host_.blocks.size();
    Frames(20);
    ExpectBlocksFollowTheClock(host_.blocks, first, 44100, c.channels);
    bool low_bits = false;
    int peak = 0;
    for (std::size_t k = first; k < host_.blocks.size(); ++k) {
      for (std::int16_t s : host_.blocks[k].samples) low_bits |= (s & 0xFF) != 0;
      peak = std::max(peak, Peak(host_.blocks[k].samples, 0, host_.blocks[k].samples.size()));
    }
    EXPECT_GT(peak, 1000) << c.option;
    EXPECT_EQ(low_bits, !c.eight_bit) << c.option;
  }
}

TEST_F(SoundKitMachineTest, StopMusicReleasesEverything) {
  dir_.Write("bren21.qvx", TinyModule());
  Boot();
  ASSERT_EQ(StartMusicError(), "");
  EXPECT_TRUE(machine_->Sound().ModulePlaying());
  StopMusic();
  EXPECT_FALSE(machine_->Sound().ModulePlaying());
  EXPECT_FALSE(machine_->Sound().Initialised());
  EXPECT_FALSE(machine_->Sound().Producing());
  EXPECT_EQ(machine_->FileSystem().OpenCount(), 0u);
  // A second stop has no module to stop.
  EXPECT_THROW(StopMusic(), KitError);
}

// --- The way out after a kit error ------------------------------------------------

class SoundKitShowTest : public testing::MachineTest {};

TEST_F(SoundKitShowTest, KitErrorEndsTheShowInTextModeWithExitCode1) {
  struct Case {
    std::vector<std::string> parameters;
    const char* line;
  };
  const Case cases[] = {
      {{}, "MIDAS Error: File does not exist"},
      {{"show", "-z"}, "MIDAS Error: Unknown option character"},
  };
  for (const Case& c : cases) {
    TempDir dir;  // no module in it
    Boot(dir.Path(), "0\n", c.parameters);
    const ShowExit exit = RunShow();
    EXPECT_EQ(exit.code, 1) << c.line;
    EXPECT_NE(ConsoleOutput().find(std::string(c.line) + "\n"), std::string::npos)
        << ConsoleOutput();
    EXPECT_FALSE(M().Sound().Producing());
    EXPECT_TRUE(M().Adapter().TextMode());
  }
}

}  // namespace
}  // namespace brenthaly
