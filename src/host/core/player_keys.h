// The player's keys: the one table of the player's own keys, for the window
// and the page. The window's input, --help, the manual page, the on-screen
// display's key list, README's table and the page's keys are all made from
// it; a key that one front end lacks, or whose words differ there, says so
// in its row. The keyboard is the player's,
// as in any media player: no desktop's default bindings take these chords
// (the media keys aside, which a desktop hands on to the player through
// its media controls). The show's keyboard gets the keys typed at its
// question, the skip key's press, and every key in the keys-to-the-show
// mode.
#pragma once

#include <SDL_scancode.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace brenthaly::host {

// What a player key asks of the host.
enum class HostKey {
  kNone,  // not the host's: the show's keyboard gets it
  kFullscreen,
  kPause,
  kScreenshot,
  kQuit,
  kNextPart,      // the next chapter
  kPreviousPart,  // the chapter before (or this one's start)
  kRestart,
  kSeekForward,
  kSeekBack,
  kVolumeUp,
  kVolumeDown,
  kMute,
  kDisplay,  // the on-screen display, while held
  kSeekForwardShort,  // 5 s
  kSeekBackShort,
  kEnd,        // the show's last frame
  kKeyCard,    // the card of these keys, and again to close it
  kLeave,      // out of fullscreen, or the card closed
  kSkip,       // a key pressed on the show's keyboard
  kKeysToShow, // every key to the show, and again back
  kStudy,      // how is this done? the study view at the frame on screen
};

// Modifiers of a chord, the left and the right key alike.
inline constexpr unsigned kModCtrl = 1;
inline constexpr unsigned kModAlt = 2;
inline constexpr unsigned kModShift = 4;
inline constexpr unsigned kModSuper = 8;

struct KeyChord {
  SDL_Scancode code = SDL_SCANCODE_UNKNOWN;
  unsigned mods = 0;         // exactly these modifiers are held
  std::string_view key;      // the key's name: "Right", "Enter", "F11"
  // A chord of the character a key types, whichever key and Shift it takes
  // on the layout in use ("?"): matched by SDL's keycode, not `code`.
  int symbol = 0;
};

// The front ends a player key works in.
enum class Front { kWindow, kPage };
inline constexpr unsigned kInWindow = 1;
inline constexpr unsigned kInPage = 2;

struct PlayerKey {
  HostKey action = HostKey::kNone;
  std::string_view id;       // a name for the page: "next-part"
  KeyChord chords[4];
  std::size_t chord_count = 1;
  std::string_view what;     // what it does, for --help and the display
  std::string_view what_long;  // the same for the manual page
  unsigned fronts = kInWindow | kInPage;  // kIn*: where the key works
  // The page's words where the window's do not fit it (no mouse wheel, no
  // pictures folder): empty for the same words.
  std::string_view page_what = {};

  std::span<const KeyChord> Chords() const { return {chords, chord_count}; }
  bool In(Front front) const { return (fronts & (front == Front::kWindow ? kInWindow : kInPage)) != 0; }
  // What it does in `front`, for its list of keys.
  std::string_view What(Front front) const {
    return front == Front::kPage && !page_what.empty() ? page_what : what;
  }
};

// Every player key, in the order --help lists them: the window's and the
// page's (PlayerKey::In says which).
std::span<const PlayerKey> PlayerKeys();

// "Ctrl+Alt+Shift+Super+Key", the modifiers in that order.
std::string ChordName(const KeyChord& chord);
// The chords of a key joined by ", ": "Alt+Enter, F11".
std::string ChordNames(const PlayerKey& key);

// The window's key whose chord is `code` with exactly the modifiers `mods`
// (kMod*), or whose character is `symbol` (SDL's keycode) with no modifier
// but Shift.
HostKey FindPlayerKey(SDL_Scancode code, unsigned mods, int symbol = 0);

// The window's keys as --help lists them: one line per key, indented, its
// description wrapped from column 22.
std::string PlayerKeysHelp();
// The manual page's key list (the window's keys): a .TP paragraph per key.
std::string PlayerKeysManual();
// README's table of the keys: a Markdown table, a row per key with its
// chords, the manual page's words, and what the key does in the page.
std::string PlayerKeysMarkdown();
// The page's keys with the page's words:
// [{"id":..,"keys":["Alt+Right"],"what":..},...].
std::string PlayerKeysJson();

}  // namespace brenthaly::host
