// The window's own keys: what a key pressed in the window asks of the host.
// Keys that ask nothing of it go to the show's keyboard.
#pragma once

#include <SDL_keyboard.h>
#include <SDL_scancode.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "host/core/chapter_marks.h"
#include "host/core/player_keys.h"
#include "host/core/session.h"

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

// How far the seek keys move, in seconds.
inline constexpr double kSeekStepSeconds = 10.0;
inline constexpr double kShortSeekStepSeconds = 5.0;
// Within this far into a chapter, "previous" goes to the chapter before it;
// further in, to the chapter's own start (the media player's habit).
inline constexpr machine::Picos kPreviousGrace = 3 * machine::kPicosPerSecond;

// Where the show is when a steering key is pressed: where it is on screen,
// or where the seeks asked for and not yet landed go, so that keys pressed
// in a row add up.
struct ShowPosition {
  std::size_t chapter = 0;       // index in kChapters
  bool aimed = false;            // `chapter` is a seek's target, not yet shown
  machine::Picos time = 0;       // within the show
  machine::Picos length = 0;     // of the whole show
  bool ended = false;            // the show is over, its last frame held
};

// Where a steering key goes from `at`, as a point and, for a chapter key,
// the chapter.
struct SeekAim {
  ShowPoint point;
  std::optional<std::size_t> chapter;
};

// Where a steering key (next or previous chapter, restart, a seek step)
// goes from `at`, given the chapters of the whole run (empty while not
// known: the next chapter is then the script's, and the one before has no
// start time to hold against): a chapter's first step, or a time; nothing
// when there is nowhere to go (no chapter after the last, no 10 s left
// before the end).
std::optional<SeekAim> SeekTarget(HostKey key, const std::vector<ChapterMark>& chapters, const ShowPosition& at);

}  // namespace brenthaly::host
