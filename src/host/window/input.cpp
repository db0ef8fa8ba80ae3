/*
 * Sorts a key press into a host command or nothing: the SDL modifier bits are reduced to the
 * table's own, the chord is looked up, and the context may then overrule what was found.
 */
#include "host/window/input.h"

#include "host/core/player_keys.h"

namespace brenthaly::host {

// The player key with exactly these modifiers (Num Lock, Caps Lock and AltGr
// aside), from the table of player keys.
HostKey ClassifyKey(SDL_Scancode code, Uint16 mod, SDL_Keycode symbol, KeyContext context) {
  unsigned mods = 0;
  if ((mod & KMOD_CTRL) != 0) mods |= kModCtrl;
  if ((mod & KMOD_ALT) != 0) mods |= kModAlt;
  if ((mod & KMOD_SHIFT) != 0) mods |= kModShift;
  if ((mod & KMOD_GUI) != 0) mods |= kModSuper;
  const HostKey key = FindPlayerKey(code, mods, symbol);
  // Comes before the question's test, so the chord that ends this mode works even while the show
  // asks.
  if (context.keys_to_show) return key == HostKey::kKeysToShow ? key : HostKey::kNone;
  if (context.asking && TypesIntoQuestion(code, mod)) return HostKey::kNone;
  return key;
}

bool TypesIntoQuestion(SDL_Scancode code, Uint16 mod) {
  if ((mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0) return false;
  // SDL numbers A to Z, then 1 to 9, then 0, without a gap.
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_0) return true;  // letters and digits
  // This range holds the keypad's Enter too, so it needs no case below.
  if (code >= SDL_SCANCODE_KP_DIVIDE && code <= SDL_SCANCODE_KP_PERIOD) return true;  // the keypad's
  switch (code) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_BACKSPACE:
    case SDL_SCANCODE_SPACE:
    case SDL_SCANCODE_MINUS:
    case SDL_SCANCODE_EQUALS:
    case SDL_SCANCODE_LEFTBRACKET:
    case SDL_SCANCODE_RIGHTBRACKET:
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSBACKSLASH:
    case SDL_SCANCODE_SEMICOLON:
    case SDL_SCANCODE_APOSTROPHE:
    case SDL_SCANCODE_GRAVE:
    case SDL_SCANCODE_COMMA:
    case SDL_SCANCODE_PERIOD:
    case SDL_SCANCODE_SLASH:
      return true;
    default:
      return false;
  }
}

}  // namespace brenthaly::host
