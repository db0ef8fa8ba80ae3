// The window's own keys: what a key pressed in the window asks of the host.
// Keys that ask nothing of it go to the show's keyboard.
#pragma once

#include <SDL_keyboard.h>
#include <SDL_scancode.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "host/core/player.h"
#include "host/core/player_keys.h"

namespace brenthaly::host {

// What a key means also depends on what the show and the player do: while
// the show asks its question, printable keys, Backspace and Enter are the
// show's; in the keys-to-the-show mode every key is, but the chord that
// ends the mode.
struct KeyContext {
  bool asking = false;
  bool keys_to_show = false;
};

// The host's meaning of a key pressed with the modifiers `mod` (SDL's KMOD_*)
// that types `symbol` (SDL's keycode for the layout in use).
HostKey ClassifyKey(SDL_Scancode code, Uint16 mod, SDL_Keycode symbol = SDLK_UNKNOWN, KeyContext context = {});

// Whether a key types into the show's question: a printable key (Shift
// aside), Backspace or Enter, without Ctrl, Alt or Super.
bool TypesIntoQuestion(SDL_Scancode code, Uint16 mod);

}  // namespace brenthaly::host
