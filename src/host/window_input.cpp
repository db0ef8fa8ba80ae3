#include "host/window_input.h"

namespace brenthaly::host {

HostKey ClassifyKey(SDL_Scancode code, Uint16 mod) {
  const bool alt = (mod & KMOD_ALT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  if ((alt && (code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER)) || code == SDL_SCANCODE_F11) {
    return HostKey::kFullscreen;
  }
  if (code == SDL_SCANCODE_PAUSE) return HostKey::kPause;
  if (ctrl && code == SDL_SCANCODE_F5) return HostKey::kScreenshot;
  return HostKey::kNone;
}

}  // namespace brenthaly::host
