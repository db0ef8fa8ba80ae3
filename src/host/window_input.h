// The window's own keys: what a key pressed in the window asks of the host.
// Keys that ask nothing of it go to the show's keyboard.
#pragma once

#include <SDL_keyboard.h>
#include <SDL_scancode.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "host/session.h"

namespace brenthaly::host {

enum class HostKey {
  kNone,  // not the host's: the show's keyboard gets it
  kFullscreen,
  kPause,
  kScreenshot,
  kQuit,
  kNextPart,
  kPreviousPart,
  kRestart,
  kSeekForward,
  kSeekBack,
  kVolumeUp,
  kVolumeDown,
  kMute,
  kDisplay,  // the on-screen display, while held
};

// The host's meaning of a key pressed with the modifiers `mod` (SDL's KMOD_*).
HostKey ClassifyKey(SDL_Scancode code, Uint16 mod);

// How far a seek key moves, in seconds.
inline constexpr double kSeekStepSeconds = 10.0;
// Within this far into a part, "previous part" goes to the part before it;
// further in, to the part's own start (the media player's habit).
inline constexpr machine::Picos kPreviousGrace = 3 * machine::kPicosPerSecond;

// Where the show is when a steering key is pressed.
struct ShowPosition {
  std::size_t current_step = 0;  // index in the whole run's steps
  machine::Picos time = 0;       // within the show
  machine::Picos length = 0;     // of the whole show
  bool ended = false;            // the show is over, its last frame held
};

// Where a steering key (next or previous part, restart, a seek step) goes
// from `at`: a step that shows frames, or a time; nothing when there is
// nowhere to go (no part after the last, no 10 s left before the end).
std::optional<ShowPoint> SeekTarget(HostKey key, const std::vector<StepMark>& steps, const ShowPosition& at);

}  // namespace brenthaly::host
