// The window's logic that needs no display: the host's keys, the pace and
// the rate control of the sound, the resampler, the volume, the on-screen
// display's layout and time, and the letterbox.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/window/audio.h"
#include "host/window/input.h"
#include "host/window/osd.h"
#include "host/window/pacing.h"
#include "host/window/present.h"
#include "host/window/study_launch.h"
#include "show/chapters.h"

namespace brenthaly::testing {
namespace {

using namespace std::chrono_literals;
using host::HostKey;

constexpr machine::Picos kSecond = machine::kPicosPerSecond;

TEST(WindowKeysTest, HostKeysAndShowKeys) {
  struct Case {
    SDL_Scancode code;
    Uint16 mod;
    HostKey expected;
    SDL_Keycode symbol = SDLK_UNKNOWN;
  };
  const Case cases[] = {
      {SDL_SCANCODE_Q, KMOD_RCTRL, HostKey::kQuit},
      {SDL_SCANCODE_Q, KMOD_LCTRL | KMOD_NUM | KMOD_CAPS, HostKey::kQuit},  // the locks do not count
      // The plain keys of a media player.
      {SDL_SCANCODE_SPACE, KMOD_NONE, HostKey::kPause},
      {SDL_SCANCODE_K, KMOD_NONE, HostKey::kPause},
      {SDL_SCANCODE_AUDIOPLAY, KMOD_NONE, HostKey::kPause},
      {SDL_SCANCODE_F, KMOD_NONE, HostKey::kFullscreen},
      {SDL_SCANCODE_ESCAPE, KMOD_NONE, HostKey::kLeave},
      {SDL_SCANCODE_M, KMOD_NONE, HostKey::kMute},
      {SDL_SCANCODE_LEFT, KMOD_NONE, HostKey::kSeekBackShort},
      {SDL_SCANCODE_RIGHT, KMOD_NONE, HostKey::kSeekForwardShort},
      {SDL_SCANCODE_J, KMOD_NONE, HostKey::kSeekBack},
      {SDL_SCANCODE_L, KMOD_NONE, HostKey::kSeekForward},
      {SDL_SCANCODE_UP, KMOD_NONE, HostKey::kVolumeUp},
      {SDL_SCANCODE_DOWN, KMOD_NONE, HostKey::kVolumeDown},
      {SDL_SCANCODE_HOME, KMOD_NONE, HostKey::kRestart},
      {SDL_SCANCODE_END, KMOD_NONE, HostKey::kEnd},
      {SDL_SCANCODE_PAGEUP, KMOD_NONE, HostKey::kPreviousPart},
      {SDL_SCANCODE_PAGEDOWN, KMOD_NONE, HostKey::kNextPart},
      {SDL_SCANCODE_AUDIONEXT, KMOD_NONE, HostKey::kNextPart},
      {SDL_SCANCODE_AUDIOPREV, KMOD_NONE, HostKey::kPreviousPart},
      {SDL_SCANCODE_S, KMOD_NONE, HostKey::kSkip},
      {SDL_SCANCODE_K, KMOD_LCTRL, HostKey::kKeysToShow},
      // "?" is the character, wherever the layout puts it.
      {SDL_SCANCODE_SLASH, KMOD_LSHIFT, HostKey::kKeyCard, '?'},
      {SDL_SCANCODE_MINUS, KMOD_LSHIFT, HostKey::kKeyCard, '?'},
      {SDL_SCANCODE_SLASH, KMOD_NONE, HostKey::kNone, '/'},
      {SDL_SCANCODE_F1, KMOD_NONE, HostKey::kKeyCard},
      // The chords of the window before the plain keys still work.
      {SDL_SCANCODE_RIGHT, KMOD_LALT, HostKey::kNextPart},
      {SDL_SCANCODE_LEFT, KMOD_RALT, HostKey::kPreviousPart},
      {SDL_SCANCODE_HOME, KMOD_LALT, HostKey::kRestart},
      {SDL_SCANCODE_RIGHT, KMOD_LCTRL, HostKey::kSeekForward},
      {SDL_SCANCODE_LEFT, KMOD_RCTRL, HostKey::kSeekBack},
      {SDL_SCANCODE_UP, KMOD_LCTRL, HostKey::kVolumeUp},
      {SDL_SCANCODE_DOWN, KMOD_LCTRL, HostKey::kVolumeDown},
      {SDL_SCANCODE_M, KMOD_LCTRL, HostKey::kMute},
      {SDL_SCANCODE_TAB, KMOD_NONE, HostKey::kDisplay},
      {SDL_SCANCODE_PAUSE, KMOD_NONE, HostKey::kPause},
      {SDL_SCANCODE_RETURN, KMOD_LALT, HostKey::kFullscreen},
      {SDL_SCANCODE_F11, KMOD_NONE, HostKey::kFullscreen},
      {SDL_SCANCODE_S, KMOD_LCTRL, HostKey::kScreenshot},
      // Keys that desktops take, or that took them before: not the player's.
      {SDL_SCANCODE_RIGHT, KMOD_LALT | KMOD_LSHIFT, HostKey::kNone},
      {SDL_SCANCODE_LEFT, KMOD_LALT | KMOD_RSHIFT, HostKey::kNone},
      {SDL_SCANCODE_F9, KMOD_LCTRL, HostKey::kNone},
      {SDL_SCANCODE_F5, KMOD_LCTRL, HostKey::kNone},
      // A modifier more is not the same key.
      {SDL_SCANCODE_Q, KMOD_LCTRL | KMOD_LSHIFT, HostKey::kNone},
      {SDL_SCANCODE_RIGHT, KMOD_LCTRL | KMOD_LALT, HostKey::kNone},
      {SDL_SCANCODE_RIGHT, KMOD_LALT | KMOD_LGUI, HostKey::kNone},
      {SDL_SCANCODE_TAB, KMOD_LALT, HostKey::kNone},
      {SDL_SCANCODE_SPACE, KMOD_LSHIFT, HostKey::kNone},
      // Keys of neither.
      {SDL_SCANCODE_Q, KMOD_NONE, HostKey::kNone},
      {SDL_SCANCODE_RETURN, KMOD_NONE, HostKey::kNone},
      {SDL_SCANCODE_X, KMOD_NONE, HostKey::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::ClassifyKey(c.code, c.mod, c.symbol), c.expected)
        << SDL_GetScancodeName(c.code) << " with modifiers 0x" << std::hex << c.mod;
  }
}

// While the show asks its question, what types goes to it (a typo too, for
// its number rule); the player's other keys stay. In the keys-to-the-show
// mode every key is the show's but the chord that ends the mode.
TEST(WindowKeysTest, TheQuestionAndTheKeysModeTakeTheirKeys) {
  struct Case {
    SDL_Scancode code;
    Uint16 mod;
    SDL_Keycode symbol;
    HostKey asking;
    HostKey keys_to_show;
  };
  const Case cases[] = {
      {SDL_SCANCODE_SPACE, KMOD_NONE, ' ', HostKey::kNone, HostKey::kNone},
      {SDL_SCANCODE_K, KMOD_NONE, 'k', HostKey::kNone, HostKey::kNone},
      {SDL_SCANCODE_4, KMOD_NONE, '4', HostKey::kNone, HostKey::kNone},
      {SDL_SCANCODE_KP_8, KMOD_NUM, SDLK_KP_8, HostKey::kNone, HostKey::kNone},
      {SDL_SCANCODE_Y, KMOD_LSHIFT, 'Y', HostKey::kNone, HostKey::kNone},
      {SDL_SCANCODE_SLASH, KMOD_LSHIFT, '?', HostKey::kNone, HostKey::kNone},
      {SDL_SCANCODE_BACKSPACE, KMOD_NONE, SDLK_BACKSPACE, HostKey::kNone, HostKey::kNone},
      {SDL_SCANCODE_RETURN, KMOD_NONE, SDLK_RETURN, HostKey::kNone, HostKey::kNone},
      {SDL_SCANCODE_KP_ENTER, KMOD_NONE, SDLK_KP_ENTER, HostKey::kNone, HostKey::kNone},
      {SDL_SCANCODE_ESCAPE, KMOD_NONE, SDLK_ESCAPE, HostKey::kLeave, HostKey::kNone},
      {SDL_SCANCODE_F11, KMOD_NONE, SDLK_F11, HostKey::kFullscreen, HostKey::kNone},
      {SDL_SCANCODE_PAUSE, KMOD_NONE, SDLK_PAUSE, HostKey::kPause, HostKey::kNone},
      {SDL_SCANCODE_Q, KMOD_LCTRL, 'q', HostKey::kQuit, HostKey::kNone},
      {SDL_SCANCODE_RETURN, KMOD_LALT, SDLK_RETURN, HostKey::kFullscreen, HostKey::kNone},
      {SDL_SCANCODE_K, KMOD_RCTRL, 'k', HostKey::kKeysToShow, HostKey::kKeysToShow},
  };
  for (const Case& c : cases) {
    host::KeyContext asking;
    asking.asking = true;
    host::KeyContext keys;
    keys.keys_to_show = true;
    EXPECT_EQ(host::ClassifyKey(c.code, c.mod, c.symbol, asking), c.asking) << SDL_GetScancodeName(c.code);
    EXPECT_EQ(host::ClassifyKey(c.code, c.mod, c.symbol, keys), c.keys_to_show) << SDL_GetScancodeName(c.code);
  }
}

// The chapters of a whole run, as ChapterMarks finds them: three of them,
// the third at 20 s.
std::vector<host::ChapterMark> Chapters() {
  auto mark = [](std::size_t chapter, double seconds) {
    host::ChapterMark m;
    m.chapter = chapter;
    m.time = static_cast<machine::Picos>(seconds * kSecond);
    m.first_frame_time = m.time + kSecond / 100;
    return m;
  };
  return {mark(0, 1), mark(1, 10), mark(2, 20)};
}

std::string Describe(const std::optional<host::SeekAim>& aim) {
  if (!aim) return "nowhere";
  if (aim->point.IsTime()) return std::to_string(aim->point.seconds) + " s";
  return aim->point.step + "#" + std::to_string(aim->point.occurrence) + " chapter " +
         std::to_string(aim->chapter.value_or(99));
}

TEST(WindowKeysTest, SteeringKeysGoToChaptersAndTimes) {
  const auto chapters = Chapters();
  const machine::Picos length = 30 * kSecond;
  struct Case {
    HostKey key;
    std::size_t chapter;
    bool aimed;
    double seconds;
    bool ended;
    const char* expected;
  };
  const Case cases[] = {
      // The next chapter, from the script's table; after the last, nowhere.
      {HostKey::kNextPart, 0, false, 0.5, false, "CyclingStripes#1 chapter 1"},
      {HostKey::kNextPart, 2, false, 20.5, false, "ZoomerRotator#1 chapter 3"},
      {HostKey::kNextPart, 14, true, 20.5, false, "FinalScroller#1 chapter 15"},
      {HostKey::kNextPart, 15, false, 25.0, false, "nowhere"},
      // Early in a chapter, the chapter before; later, the chapter's own start.
      {HostKey::kPreviousPart, 2, false, 21.0, false, "CyclingStripes#1 chapter 1"},
      {HostKey::kPreviousPart, 2, false, 20.0 + 3.5, false, "TextPage1#1 chapter 2"},
      // A chapter a seek is on its way to: the one before it, however late.
      {HostKey::kPreviousPart, 2, true, 23.5, false, "CyclingStripes#1 chapter 1"},
      {HostKey::kPreviousPart, 0, false, 0.5, false, "0.000000 s"},
      {HostKey::kPreviousPart, 0, false, 5.0, false, "OpeningPictures#1 chapter 0"},
      // At the end, the last chapter again.
      {HostKey::kPreviousPart, 2, false, 30.0, true, "TextPage1#1 chapter 2"},
      {HostKey::kRestart, 2, false, 25.0, false, "0.000000 s"},
      // Ten seconds either way, never before the start nor past the end.
      {HostKey::kSeekForward, 1, false, 5.0, false, "15.000000 s"},
      {HostKey::kSeekForward, 2, false, 20.5, false, "nowhere"},
      {HostKey::kSeekBack, 2, false, 20.5, false, "10.500000 s"},
      {HostKey::kSeekBack, 0, false, 4.0, false, "0.000000 s"},
      // Five seconds with the plain arrows.
      {HostKey::kSeekForwardShort, 1, false, 5.0, false, "10.000000 s"},
      {HostKey::kSeekForwardShort, 2, false, 25.5, false, "nowhere"},
      {HostKey::kSeekBackShort, 2, false, 20.5, false, "15.500000 s"},
      {HostKey::kSeekBackShort, 0, false, 3.0, false, "0.000000 s"},
      // End: the show's length, which a seek holds against its last frame;
      // nowhere once there.
      {HostKey::kEnd, 1, false, 5.0, false, "30.000000 s"},
      {HostKey::kEnd, 2, false, 30.0, true, "nowhere"},
      {HostKey::kMute, 0, false, 4.0, false, "nowhere"},
  };
  for (const Case& c : cases) {
    host::ShowPosition at;
    at.chapter = c.chapter;
    at.aimed = c.aimed;
    at.time = static_cast<machine::Picos>(c.seconds * kSecond);
    at.length = length;
    at.ended = c.ended;
    EXPECT_EQ(Describe(host::SeekTarget(c.key, chapters, at)), c.expected)
        << "key " << static_cast<int>(c.key) << " in chapter " << c.chapter << ", " << c.seconds << " s";
  }
  // Without the run's chapters the next one is still the script's; the one
  // before has no start to hold the time against.
  host::ShowPosition at;
  at.chapter = 3;
  at.time = 50 * kSecond;
  EXPECT_EQ(Describe(host::SeekTarget(HostKey::kNextPart, {}, at)), "TextPage2#1 chapter 4");
  EXPECT_EQ(Describe(host::SeekTarget(HostKey::kPreviousPart, {}, at)), "TextPage1#1 chapter 2");
}

// Chapter keys pressed in a row add up, each from where the one before
// aims, and stop at the last chapter.
TEST(WindowKeysTest, ChapterKeysInARowAddUp) {
  host::ShowPosition at;
  std::size_t landed = 0;
  for (int press = 0; press < 75; ++press) {
    at.chapter = landed;
    at.aimed = press > 0;
    if (const auto aim = host::SeekTarget(HostKey::kNextPart, Chapters(), at)) landed = *aim->chapter;
    if (press < 15) {
      EXPECT_EQ(landed, static_cast<std::size_t>(press + 1));
    }
  }
  EXPECT_EQ(landed, kChapters.size() - 1);
}

TEST(WindowPacingTest, FramesAreDueAtTheirVirtualTimeFromABase) {
  host::WallPacer pacer;
  const auto start = host::WallClock::time_point{} + 1000s;
  // The first frame is due now and sets the base.
  EXPECT_FALSE(pacer.Due(5 * kSecond, start));
  // Later frames are due by their virtual time, early or late.
  const machine::Picos frame = 16'747'000'000;  // 59.71 Hz
  EXPECT_EQ(pacer.Due(5 * kSecond + frame, start + 1ms), start + 16747us);
  EXPECT_EQ(pacer.Due(5 * kSecond + 10 * frame, start + 200ms), start + 167470us);
  // More than the lag behind its time, a frame starts the pace again.
  EXPECT_FALSE(pacer.Due(5 * kSecond + 11 * frame, start + 400ms));
  EXPECT_EQ(pacer.Due(5 * kSecond + 12 * frame, start + 401ms), start + 400ms + 16747us);
  pacer.Restart();
  EXPECT_FALSE(pacer.Due(6 * kSecond, start + 2s));
  // Any virtual time has its wall time on the base, before it or after.
  EXPECT_EQ(pacer.WallTime(6 * kSecond + 3 * frame), start + 2s + 3 * 16747us);
  EXPECT_EQ(pacer.WallTime(6 * kSecond - frame), start + 2s - 16747us);
}

// A device whose clock runs `drift` fast or slow against the wall clock
// takes its samples in 512-frame steps; the machine gives 60 frames of sound
// a second, each resampled by the control's ratio.
struct QueueRun {
  double min_depth = 1e9;
  double max_depth = 0;
  double min_ratio = 2;
  double max_ratio = 0;
};

QueueRun SimulateQueue(double drift, double seconds) {
  constexpr double kRate = 44100;
  constexpr double kTarget = 0.05 * kRate;
  host::RateControl control(kTarget);
  QueueRun run;
  double queued = kTarget;
  double taken = 0;  // sample frames the device is due to have taken
  const int frames = static_cast<int>(seconds * 60);
  for (int f = 0; f < frames; ++f) {
    taken += kRate * (1 + drift) / 60;
    while (taken >= 512 && queued >= 512) {
      queued -= 512;
      taken -= 512;
    }
    if (f > 60 * 20) {  // after the control has settled
      run.min_depth = std::min(run.min_depth, queued);
      run.max_depth = std::max(run.max_depth, queued);
    }
    const double ratio = control.Ratio(queued);
    queued += 735 * ratio;
    run.min_ratio = std::min(run.min_ratio, ratio);
    run.max_ratio = std::max(run.max_ratio, ratio);
  }
  return run;
}

TEST(WindowPacingTest, RateControlKeepsTheQueueAtItsDepthWithinHalfAPercent) {
  constexpr double kTarget = 0.05 * 44100;
  for (const double drift : {-0.004, -0.001, 0.0, 0.001, 0.004}) {
    const QueueRun run = SimulateQueue(drift, 150);
    EXPECT_GT(run.min_depth, 0.6 * kTarget) << "drift " << drift;
    EXPECT_LT(run.max_depth, 1.4 * kTarget) << "drift " << drift;
    EXPECT_GE(run.min_ratio, 1 - host::RateControl::kMaxChange) << "drift " << drift;
    EXPECT_LE(run.max_ratio, 1 + host::RateControl::kMaxChange) << "drift " << drift;
  }
  // A device far off never gets more than the half percent.
  const QueueRun fast = SimulateQueue(0.05, 30);
  EXPECT_DOUBLE_EQ(fast.max_ratio, 1 + host::RateControl::kMaxChange);
  const QueueRun slow = SimulateQueue(-0.05, 30);
  EXPECT_DOUBLE_EQ(slow.min_ratio, 1 - host::RateControl::kMaxChange);
}

// The pace on simulated displays: where the renderer waits for the refresh
// and the display is within 1 % of the show's 59.71 Hz (or of twice it),
// every frame is shown for the same refreshes and the sound follows the
// display's rate without drifting from the picture; elsewhere frames go by
// the wall clock, repeated or left out as the two rates part.
TEST(WindowPacingTest, DisplayRateLocksWithinOnePercentAndTheSoundFollows) {
  struct Case {
    const char* name;
    host::SimulatedDisplay display;
    bool locked;
    int refreshes;
    double repeats_per_minute;  // expected, to within 2 %, plus 2
    double drops_per_minute;
  };
  auto display = [](double hz, double named, double jitter_ms, bool vsync = true, bool waits = true) {
    host::SimulatedDisplay d;
    d.refresh_hz = hz;
    d.named_hz = named;
    d.jitter_ms = jitter_ms;
    d.vsync = vsync;
    d.presents_wait = waits;
    d.seconds = 120;
    return d;
  };
  constexpr double kShow = 59.71;
  const Case cases[] = {
      {"60 Hz", display(60.0, 60, 1.0), true, 1, 0, 0},
      {"59.71 Hz", display(59.71, 60, 1.0), true, 1, 0, 0},
      {"59.94 Hz named 60", display(59.94, 60, 2.0), true, 1, 0, 0},
      {"60 Hz, 4 ms jitter", display(60.0, 60, 4.0), true, 1, 0, 0},
      // A display whose rate the system does not name goes by time: presents
      // paced by the show would pass for a display at the show's rate.
      {"60 Hz unnamed", display(60.0, 0, 1.0), false, 1, (60.0 - kShow) * 60, 0},
      {"120 Hz", display(120.0, 120, 1.0), true, 2, 0, 0},
      {"75 Hz", display(75.0, 75, 1.0), false, 1, (75.0 - kShow) * 60, 0},
      {"144 Hz", display(144.0, 144, 1.0), false, 1, (144.0 - kShow) * 60, 0},
      {"50 Hz", display(50.0, 50, 1.0), false, 1, 0, (kShow - 50.0) * 60},
      {"58.9 Hz, 1.4 % off", display(58.9, 59, 1.0), false, 1, 0, (kShow - 58.9) * 60},
      // The text screen's 70.09 Hz on a 60 Hz display: a frame in seven left out.
      {"70.09 Hz show on 60 Hz", [&] {
         host::SimulatedDisplay d = display(60.0, 60, 1.0);
         d.show_hz = 70.087;
         return d;
       }(), false, 1, 0, (70.087 - 60.0) * 60},
      // Without a wait for the refresh the frames go by time: one repeat
      // every 3.4 s on a 60 Hz display.
      {"60 Hz without vsync", display(60.0, 60, 1.0, false), false, 1, (60.0 - kShow) * 60, 0},
      {"60 Hz, vsync that does not wait", display(60.0, 60, 1.0, true, false), false, 1, (60.0 - kShow) * 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const host::PaceFigures f = host::SimulatePace(c.display);
    EXPECT_EQ(f.locked, c.locked);
    EXPECT_EQ(f.refreshes_per_frame, c.refreshes);
    if (c.display.vsync && c.display.presents_wait) {
      EXPECT_NEAR(f.repeats_per_minute, c.repeats_per_minute, 0.02 * c.repeats_per_minute + 2);
      EXPECT_NEAR(f.drops_per_minute, c.drops_per_minute, 0.02 * c.drops_per_minute + 2);
    } else {
      // Without the wait, frames near a refresh's start land on either side
      // of it: a drop and a repeat more, now and then.
      EXPECT_GE(f.repeats_per_minute, c.repeats_per_minute - 2);
      EXPECT_NEAR(f.repeats_per_minute - f.drops_per_minute, c.repeats_per_minute, 0.02 * c.repeats_per_minute + 2);
    }
    if (c.locked) {
      // Every frame for exactly its refreshes, the first ones aside.
      EXPECT_GE(f.exact + 2, f.frames);
      EXPECT_NEAR(f.refresh_hz, c.display.refresh_hz, 1e-4 * c.display.refresh_hz);
      EXPECT_NEAR(f.sound_ratio, c.refreshes * kShow / c.display.refresh_hz, 0.0005);
    } else {
      EXPECT_NEAR(f.sound_ratio, 1.0, 0.0005);
    }
    // No drift: the sound heard stays with the picture on screen, within a
    // frame and the jitter, and the queue at its depth.
    // (By time, a lock given up shifts the pace once by up to a frame.)
    const double frames_apart = c.locked ? c.refreshes : 2;
    EXPECT_LT(f.av_max_ms - f.av_min_ms, 1000.0 / kShow * frames_apart + 2 * c.display.jitter_ms + 4);
    EXPECT_GT(f.queue_min_ms, 50.0);
    EXPECT_LT(f.queue_max_ms, 110.0);
  }
}

TEST(WindowPacingTest, LockedSoundHoldsAgainstADriftingDeviceAndTheShowsOwnRates) {
  // A sound device 0.3 % off the wall clock over ten minutes: the rate
  // control takes it on top of the display's ratio.
  for (const double drift : {-0.003, 0.003}) {
    host::SimulatedDisplay d;
    d.device_drift = drift;
    d.jitter_ms = 1.0;
    d.seconds = 600;
    const host::PaceFigures f = host::SimulatePace(d);
    EXPECT_TRUE(f.locked);
    EXPECT_GE(f.exact + 2, f.frames) << drift;
    EXPECT_GT(f.queue_min_ms, 40.0) << drift;
    EXPECT_LT(f.queue_max_ms, 120.0) << drift;
    EXPECT_LT(f.av_max_ms - f.av_min_ms, 60.0) << drift;
  }
  // The text screen's 70.09 Hz is far from 60 Hz: by time there.
  host::DisplayLock lock;
  lock.SetDisplay(true, 60);
  for (int i = 0; i < 20; ++i) lock.FramePeriod(14'268'000'000);
  EXPECT_FALSE(lock.Locked());
  EXPECT_DOUBLE_EQ(lock.SoundRatio(), 1.0);
  // A mode change's odd frame among the 59.71 Hz ones does not unlock.
  for (int i = 0; i < 20; ++i) lock.FramePeriod(16'747'000'000);
  lock.FramePeriod(5'000'000'000);
  EXPECT_TRUE(lock.Locked());
  EXPECT_NEAR(lock.SoundRatio(), 59.71 / 60, 0.0001);
  // Without the renderer's wait, never.
  lock.SetDisplay(false, 60);
  EXPECT_FALSE(lock.Locked());
}

// The study view's program is started without a wait, and its end is
// reaped with its exit code once; a program that cannot start says why.
TEST(WindowStudyLaunchTest, StartsWithoutWaitingAndReapsTheExitCode) {
  host::StudyLauncher launcher;
  std::string error;
  ASSERT_TRUE(launcher.Start("/bin/sh", {"-c", "sleep 0.2; exit 3"}, error)) << error;
  EXPECT_TRUE(launcher.Running());
  EXPECT_FALSE(launcher.Reap());  // still running: no wait
  std::optional<int> code;
  for (int i = 0; i < 500 && !code; ++i) {
    std::this_thread::sleep_for(10ms);
    code = launcher.Reap();
  }
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(launcher.Running());
  EXPECT_FALSE(launcher.Reap());
  EXPECT_FALSE(launcher.Start("/nonexistent/brenthaly", {"--study"}, error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(launcher.Running());
}

std::vector<std::int16_t> Resample(host::Resampler& resampler, const std::vector<std::int16_t>& in, int channels,
                                   double ratio, double gain) {
  std::vector<std::int16_t> out;
  resampler.Process(in, channels, ratio, gain, out);
  return out;
}

TEST(WindowResamplerTest, RatioOneCopiesTheStreamAcrossBlocks) {
  host::Resampler resampler;
  std::vector<std::int16_t> whole;
  std::vector<std::int16_t> out;
  for (int block = 0; block < 5; ++block) {
    std::vector<std::int16_t> in;
    for (int i = 0; i < 100; ++i) {
      in.push_back(static_cast<std::int16_t>(block * 1000 + i * 7));
      in.push_back(static_cast<std::int16_t>(-(block * 1000 + i * 3)));
    }
    whole.insert(whole.end(), in.begin(), in.end());
    const auto part = Resample(resampler, in, 2, 1.0, 1.0);
    out.insert(out.end(), part.begin(), part.end());
  }
  // The last frame waits for the next block.
  whole.resize(whole.size() - 2);
  EXPECT_EQ(out, whole);
}

TEST(WindowResamplerTest, StretchesAndSqueezesByTheRatioWithoutSteps) {
  for (const double ratio : {0.995, 1.005}) {
    host::Resampler resampler;
    std::vector<std::int16_t> out;
    int input_frames = 0;
    for (int block = 0; block < 100; ++block) {
      std::vector<std::int16_t> in;
      for (int i = 0; i < 735; ++i) in.push_back(static_cast<std::int16_t>((input_frames++ % 20000) - 10000));
      const auto part = Resample(resampler, in, 1, ratio, 1.0);
      out.insert(out.end(), part.begin(), part.end());
    }
    EXPECT_NEAR(static_cast<double>(out.size()), input_frames * ratio, 2.0) << "ratio " << ratio;
    // A ramp stays a ramp: each step is the input's step over the ratio,
    // across block boundaries too (the ramp's wrap aside).
    for (std::size_t i = 1; i < out.size(); ++i) {
      const int step = out[i] - out[i - 1];
      if (step < 0) continue;
      EXPECT_NEAR(step, 1.0 / ratio, 1.0) << "at " << i << ", ratio " << ratio;
    }
  }
}

TEST(WindowResamplerTest, GainScalesAndSilences) {
  const std::vector<std::int16_t> in = {1000, -1000, 32767, -32768, 0, 0};
  host::Resampler half;
  EXPECT_EQ(Resample(half, in, 2, 1.0, 0.5), (std::vector<std::int16_t>{500, -500, 16384, -16384}));
  host::Resampler silent;
  EXPECT_EQ(Resample(silent, in, 2, 1.0, 0.0), (std::vector<std::int16_t>{0, 0, 0, 0}));
  // Less than one frame, or no channels, gives nothing.
  host::Resampler odd;
  EXPECT_TRUE(Resample(odd, {5}, 2, 1.0, 1.0).empty());
  EXPECT_TRUE(Resample(odd, in, 0, 1.0, 1.0).empty());
}

TEST(WindowAudioTest, VolumeStepsAndMute) {
  host::HostVolume volume;
  EXPECT_EQ(volume.Text(), "volume 100 %");
  volume.Up();
  EXPECT_DOUBLE_EQ(volume.Gain(), 1.0);
  for (int i = 0; i < 3; ++i) volume.Down();
  EXPECT_EQ(volume.Text(), "volume 70 %");
  EXPECT_DOUBLE_EQ(volume.Gain(), 0.7);
  volume.ToggleMute();
  EXPECT_EQ(volume.Text(), "muted");
  EXPECT_DOUBLE_EQ(volume.Gain(), 0.0);
  volume.ToggleMute();
  EXPECT_DOUBLE_EQ(volume.Gain(), 0.7);
  for (int i = 0; i < 12; ++i) volume.Down();
  EXPECT_EQ(volume.Text(), "volume 0 %");
  // A volume key ends the mute.
  volume.ToggleMute();
  volume.Up();
  EXPECT_EQ(volume.Text(), "volume 10 %");
}

TEST(WindowOsdTest, ShowTimeInMinutesSecondsAndTenths) {
  const struct {
    machine::Picos t;
    const char* text;
  } cases[] = {
      {0, "0:00.0"},
      {kSecond / 10 - 1, "0:00.0"},
      {65 * kSecond + kSecond / 5, "1:05.2"},
      {135 * kSecond + 299 * kSecond / 1000, "2:15.2"},
      {59 * kSecond + 999 * kSecond / 1000, "0:59.9"},
      {3600 * kSecond, "60:00.0"},
      {-kSecond, "0:00.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::FormatShowTime(c.t), c.text) << c.t;
}

TEST(WindowOsdTest, BarColumns) {
  EXPECT_EQ(host::BarColumn(0, 100 * kSecond, 101), 0);
  EXPECT_EQ(host::BarColumn(50 * kSecond, 100 * kSecond, 101), 50);
  EXPECT_EQ(host::BarColumn(100 * kSecond, 100 * kSecond, 101), 100);
  EXPECT_EQ(host::BarColumn(200 * kSecond, 100 * kSecond, 101), 100);
  EXPECT_EQ(host::BarColumn(50 * kSecond, 0, 101), 0);
  EXPECT_EQ(host::BarColumn(50 * kSecond, 100 * kSecond, 0), 0);
}

std::uint32_t Pixel(const host::OsdImage& image, int x, int y) {
  return image.pixels[static_cast<std::size_t>(y) * image.width + x];
}

bool AnyPixel(const host::OsdImage& image, int x0, int x1, int y0, int y1, std::uint32_t colour) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (Pixel(image, x, y) == colour) return true;
    }
  }
  return false;
}

TEST(WindowOsdTest, StripShowsStepTimeAndBarMarkedAtEveryPart) {
  host::OsdContent content;
  content.step = "ZoomerRotator";
  content.time = 40 * kSecond;
  content.length = 160 * kSecond;
  content.part_starts = {0, 20 * kSecond, 100 * kSecond};
  const int width = 2 * host::kOsdMargin + 161;  // one bar column per second
  const host::OsdImage image = host::RenderOsd(content, width);
  ASSERT_EQ(image.width, width);
  ASSERT_EQ(image.height, host::kOsdHeight);
  ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(width) * host::kOsdHeight);
  // The bar's top row: full up to 40 s, empty after, marks at the parts.
  int bar_row = -1;
  for (int y = 0; y < image.height && bar_row < 0; ++y) {
    if (Pixel(image, host::kOsdMargin + 60, y) == host::kOsdBarEmpty) bar_row = y;
  }
  ASSERT_GE(bar_row, 20) << "no bar below the text";
  for (int second = 0; second <= 160; ++second) {
    const std::uint32_t colour = Pixel(image, host::kOsdMargin + second, bar_row);
    if (second == 0 || second == 20 || second == 100) {
      EXPECT_EQ(colour, host::kOsdMark) << second;
    } else {
      EXPECT_EQ(colour, second <= 40 ? host::kOsdBarFull : host::kOsdBarEmpty) << second;
    }
  }
  // The marks stand out above the bar; the margins stay background.
  EXPECT_EQ(Pixel(image, host::kOsdMargin + 20, bar_row - 2), host::kOsdMark);
  EXPECT_EQ(Pixel(image, host::kOsdMargin + 21, bar_row - 2), host::kOsdBackground);
  EXPECT_EQ(Pixel(image, 0, bar_row), host::kOsdBackground);
  EXPECT_EQ(Pixel(image, width - 1, bar_row), host::kOsdBackground);
  // Text in the top row: the step on the left, the time on the right.
  EXPECT_TRUE(AnyPixel(image, host::kOsdMargin, host::kOsdMargin + 8, 0, 20, host::kOsdText));
  EXPECT_TRUE(AnyPixel(image, width - host::kOsdMargin - 8, width - host::kOsdMargin, 0, 20, host::kOsdText));
  EXPECT_FALSE(AnyPixel(image, 0, width, 20, image.height, host::kOsdText));
}

// Tab held: the keys above the strip, the strip itself as without them.
TEST(WindowOsdTest, KeyListAboveTheStrip) {
  host::OsdContent content;
  content.step = "Pictures";
  content.time = 12 * kSecond;
  content.length = 160 * kSecond;
  const int width = 640;
  const host::OsdImage strip = host::RenderOsd(content, width);
  content.key_list = host::KeyListLines();
  const host::OsdImage both = host::RenderOsd(content, width);
  const int lines = static_cast<int>(content.key_list.size());
  ASSERT_EQ(both.width, width);
  ASSERT_GT(both.height, strip.height + lines * host::kOsdKeyLineHeight - 1);
  const auto list_pixels = static_cast<std::size_t>(both.height - strip.height) * static_cast<std::size_t>(width);
  EXPECT_TRUE(std::equal(strip.pixels.begin(), strip.pixels.end(),
                         both.pixels.begin() + static_cast<std::ptrdiff_t>(list_pixels)));
  // Each key's line has text on it.
  for (int i = 0; i < lines; ++i) {
    const int y = 4 + i * host::kOsdKeyLineHeight;
    EXPECT_TRUE(AnyPixel(both, 0, width, y, y + host::kOsdKeyLineHeight, host::kOsdText)) << content.key_list[i];
  }
}

TEST(WindowOsdTest, LongNamesGiveWayToTheTime) {
  host::OsdContent content;
  content.time = 65 * kSecond;
  content.length = 135 * kSecond;
  const host::OsdImage plain = host::RenderOsd(content, 200);
  content.step = std::string(100, 'W');
  content.status = "volume 70 %";
  const host::OsdImage crowded = host::RenderOsd(content, 200);
  // "1:05.0 / 2:15.0" is 15 glyphs at the right, drawn the same.
  const int time_x = 200 - host::kOsdMargin - 15 * 8;
  for (int y = 0; y < 20; ++y) {
    for (int x = time_x - 8; x < 200; ++x) {
      EXPECT_EQ(Pixel(crowded, x, y), Pixel(plain, x, y)) << x << "," << y;
    }
  }
  // A strip too narrow for anything is still a strip, with nothing outside it.
  const host::OsdImage tiny = host::RenderOsd(content, 1);
  EXPECT_EQ(tiny.width, 2 * host::kOsdMargin + 1);
  EXPECT_EQ(tiny.pixels.size(), static_cast<std::size_t>(tiny.width) * host::kOsdHeight);
}

TEST(WindowPresentTest, LetterboxAndDefaultSize) {
  const struct {
    int w, h;
    SDL_Rect box;
  } boxes[] = {
      {640, 480, {0, 0, 640, 480}},
      {1920, 1080, {240, 0, 1440, 1080}},
      {800, 1000, {0, 200, 800, 600}},
      {321, 240, {0, 0, 320, 240}},
  };
  for (const auto& c : boxes) {
    const SDL_Rect box = host::Letterbox(c.w, c.h);
    EXPECT_EQ(box.x, c.box.x) << c.w << "x" << c.h;
    EXPECT_EQ(box.y, c.box.y) << c.w << "x" << c.h;
    EXPECT_EQ(box.w, c.box.w) << c.w << "x" << c.h;
    EXPECT_EQ(box.h, c.box.h) << c.w << "x" << c.h;
  }
  const struct {
    SDL_Rect usable;
    int w, h;
  } sizes[] = {
      {{0, 0, 1920, 1050}, 960, 720},
      {{0, 0, 1280, 1024}, 960, 720},
      {{0, 0, 3840, 2160}, 2240, 1680},
      {{0, 0, 640, 480}, 640, 480},
  };
  for (const auto& c : sizes) {
    int w = 0;
    int h = 0;
    host::DefaultWindowSize(c.usable, w, h);
    EXPECT_EQ(w, c.w) << c.usable.w << "x" << c.usable.h;
    EXPECT_EQ(h, c.h) << c.usable.w << "x" << c.usable.h;
  }
}

}  // namespace
}  // namespace brenthaly::testing
