// Keys of the host's keyboard as the PC's BIOS stores them.
#pragma once

#include <SDL_keyboard.h>
#include <SDL_scancode.h>

#include <optional>

#include "machine/keyboard.h"

namespace brenthaly::host {

// The BIOS keystroke (scan code << 8 | character) of a key pressed with the
// modifiers `mod` (SDL's KMOD_* bits), as a US keyboard gives it through
// INT 16h: extended keys (arrows, F-keys, Alt combinations) have character 0.
// Nothing for keys that put nothing in the buffer (Shift, Ctrl, Alt, locks).
std::optional<machine::KeyCode> BiosKeyCode(SDL_Scancode key, Uint16 mod);

}  // namespace brenthaly::host
