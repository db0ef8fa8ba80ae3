// The window's own keys: what a key pressed in the window asks of the host.
// Keys that ask nothing of it go to the show's keyboard.
#pragma once

#include <SDL_keyboard.h>
#include <SDL_scancode.h>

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

}  // namespace brenthaly::host
