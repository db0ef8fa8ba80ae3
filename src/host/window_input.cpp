#include "host/window_input.h"

namespace brenthaly::host {

HostKey ClassifyKey(SDL_Scancode code, Uint16 mod) {
  const bool alt = (mod & KMOD_ALT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  if ((alt && (code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER)) || code == SDL_SCANCODE_F11) {
    return HostKey::kFullscreen;
  }
  switch (code) {
    case SDL_SCANCODE_PAUSE:
      return HostKey::kPause;
    case SDL_SCANCODE_TAB:
      return HostKey::kDisplay;
    case SDL_SCANCODE_F5:
      return ctrl ? HostKey::kScreenshot : HostKey::kNone;
    case SDL_SCANCODE_F9:
    case SDL_SCANCODE_Q:
      return ctrl ? HostKey::kQuit : HostKey::kNone;
    case SDL_SCANCODE_RIGHT:
      if (alt) return shift ? HostKey::kSeekForward : HostKey::kNextPart;
      return HostKey::kNone;
    case SDL_SCANCODE_LEFT:
      if (alt) return shift ? HostKey::kSeekBack : HostKey::kPreviousPart;
      return HostKey::kNone;
    case SDL_SCANCODE_HOME:
      return alt ? HostKey::kRestart : HostKey::kNone;
    case SDL_SCANCODE_UP:
      return ctrl ? HostKey::kVolumeUp : HostKey::kNone;
    case SDL_SCANCODE_DOWN:
      return ctrl ? HostKey::kVolumeDown : HostKey::kNone;
    case SDL_SCANCODE_M:
      return ctrl ? HostKey::kMute : HostKey::kNone;
    default:
      return HostKey::kNone;
  }
}

}  // namespace brenthaly::host
