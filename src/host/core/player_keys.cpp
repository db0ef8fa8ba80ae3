/*
 * Holds the table of player keys and makes from it both the lookup of a pressed key and the texts
 * that describe the keys. FindPlayerKey walks the rows in order and the first matching chord wins,
 * so two rows must not share a chord in the window. The help, manual, Markdown and JSON writers
 * walk the same rows, so the order of the table is the order of each list. Each writer picks the
 * rows of its front end and escapes the words for its own format. Nothing here changes after
 * start-up; the functions build and return fresh strings.
 */
#include "host/core/player_keys.h"

#include <array>

namespace brenthaly::host {

namespace {

// Chosen against the default bindings of openbox, GNOME, KDE Plasma and
// Xfce (tests/desktop_bindings.tsv): the plain keys of a media player (mpv's,
// a video site's), and the chords of the window before them, which still
// work. Alt+Shift+arrows move the window to another desktop under openbox,
// Ctrl+F1 to Ctrl+F12 switch workspaces under Xfce and Ctrl+F9 shows KWin's
// window overview, so those stay out. The media keys are GNOME's, which
// hands them on to the player through its media controls; elsewhere the
// window gets them. The page has every key but the window's own (the held
// display, whose Tab moves the focus in a page, and quitting); where the
// window's words name what the page lacks, the page has its own.
constexpr std::array<PlayerKey, 21> kPlayerKeys{{
    {HostKey::kPause, "pause",
     {{SDL_SCANCODE_SPACE, 0, "Space"}, {SDL_SCANCODE_K, 0, "K"}, {SDL_SCANCODE_PAUSE, 0, "Pause"},
      {SDL_SCANCODE_AUDIOPLAY, 0, "Play"}},
     4, "pause the show and its music, and go on", "Pause the show and its music; again to go on."},
    {HostKey::kFullscreen, "fullscreen",
     {{SDL_SCANCODE_F, 0, "F"}, {SDL_SCANCODE_F11, 0, "F11"}, {SDL_SCANCODE_RETURN, kModAlt, "Enter"}}, 3,
     "toggle fullscreen (a double click does too)", "Toggle fullscreen; a double click on the picture does too."},
    {HostKey::kLeave, "leave", {{SDL_SCANCODE_ESCAPE, 0, "Escape"}}, 1, "out of fullscreen, or close the key card",
     "Leave fullscreen, or close the card of keys.", kInWindow | kInPage, "out of fullscreen, or close the panel"},
    {HostKey::kMute, "mute", {{SDL_SCANCODE_M, 0, "M"}, {SDL_SCANCODE_M, kModCtrl, "M"}}, 2,
     "mute, and again to hear", "Mute, and again to hear."},
    {HostKey::kVolumeUp, "volume-up", {{SDL_SCANCODE_UP, 0, "Up"}, {SDL_SCANCODE_UP, kModCtrl, "Up"}}, 2,
     "volume up (the mouse wheel too)", "Turn the volume up; the mouse wheel over the picture does too.",
     kInWindow | kInPage, "volume up"},
    {HostKey::kVolumeDown, "volume-down", {{SDL_SCANCODE_DOWN, 0, "Down"}, {SDL_SCANCODE_DOWN, kModCtrl, "Down"}},
     2, "volume down", "Turn the volume down."},
    {HostKey::kSeekBackShort, "back-5", {{SDL_SCANCODE_LEFT, 0, "Left"}}, 1, "5 s back",
     "Seek 5 seconds back; presses in a row add up."},
    {HostKey::kSeekForwardShort, "forward-5", {{SDL_SCANCODE_RIGHT, 0, "Right"}}, 1, "5 s forward",
     "Seek 5 seconds forward; presses in a row add up."},
    {HostKey::kSeekBack, "seek-back", {{SDL_SCANCODE_J, 0, "J"}, {SDL_SCANCODE_LEFT, kModCtrl, "Left"}}, 2,
     "10 s back", "Seek 10 seconds back; presses in a row add up."},
    {HostKey::kSeekForward, "seek-forward", {{SDL_SCANCODE_L, 0, "L"}, {SDL_SCANCODE_RIGHT, kModCtrl, "Right"}}, 2,
     "10 s forward", "Seek 10 seconds forward; presses in a row add up."},
    {HostKey::kPreviousPart, "previous-part",
     {{SDL_SCANCODE_PAGEUP, 0, "PageUp"}, {SDL_SCANCODE_AUDIOPREV, 0, "Previous"},
      {SDL_SCANCODE_LEFT, kModAlt, "Left"}},
     3, "the chapter before (within 3 s of a chapter's start; later, its own start)",
     "Go to the chapter before, within 3 seconds of a chapter's start; later, to the chapter's own start. "
     "Presses in a row add up."},
    {HostKey::kNextPart, "next-part",
     {{SDL_SCANCODE_PAGEDOWN, 0, "PageDown"}, {SDL_SCANCODE_AUDIONEXT, 0, "Next"},
      {SDL_SCANCODE_RIGHT, kModAlt, "Right"}},
     3, "the next chapter of the show",
     "Go to the next chapter of the show; presses in a row add up, and stop at the last chapter."},
    {HostKey::kRestart, "restart", {{SDL_SCANCODE_HOME, 0, "Home"}, {SDL_SCANCODE_HOME, kModAlt, "Home"}}, 2,
     "start the show again", "Restart from the beginning."},
    {HostKey::kEnd, "end", {{SDL_SCANCODE_END, 0, "End"}}, 1, "the show's last frame", "Go to the show's last frame."},
    {HostKey::kSkip, "skip", {{SDL_SCANCODE_S, 0, "S"}}, 1,
     "press a key on the show's keyboard (the show's own \"press a key\")",
     "Press a key on the show's keyboard: where the show waits for a key, or ends a part at one, it goes on as "
     "in 1995."},
    {HostKey::kKeysToShow, "keys-to-show", {{SDL_SCANCODE_K, kModCtrl, "K"}}, 1,
     "every key to the show, as in 1995; Ctrl+K again comes back",
     "Keys to the show: every key but this one goes to the show's keyboard, as in 1995, until Ctrl+K again. "
     "The window says so while it is on."},
    {HostKey::kStudy, "study", {{SDL_SCANCODE_H, 0, "H"}}, 1,
     "how is this done? the study view at the frame on screen, the show paused",
     "How is this done? Open the study view at the frame on screen, with the same answer; the show pauses "
     "meanwhile.",
     kInWindow | kInPage, "how is this done? the study view of the frame on screen in a new tab, the show paused"},
    {HostKey::kKeyCard, "keys", {{SDL_SCANCODE_SLASH, 0, "?", '?'}, {SDL_SCANCODE_F1, 0, "F1"}}, 2,
     "show these keys, and again to close them", "Show the card of these keys, and again to close it."},
    {HostKey::kDisplay, "display", {{SDL_SCANCODE_TAB, 0, "Tab"}}, 1,
     "(held) the chapter, the time, a progress bar and these keys over the picture",
     "While held, show the on-screen display: the chapter's title, the time in the show and its length, a "
     "progress bar marked at every chapter, and these keys.",
     kInWindow},
    {HostKey::kScreenshot, "screenshot", {{SDL_SCANCODE_S, kModCtrl, "S"}}, 1,
     "save the frame on screen as a PNG file in the pictures folder",
     "Save the frame on screen as a PNG file in the pictures folder (the XDG pictures directory, else "
     "~/Pictures, else the current directory; the settings file may name another); the window says where.",
     kInWindow | kInPage, "save the frame on screen as a PNG file (the browser's downloads)"},
    {HostKey::kQuit, "quit", {{SDL_SCANCODE_Q, kModCtrl, "Q"}}, 1,
     "quit at once (closing the window does the same)", "Quit at once (exit code 0).", kInWindow},
}};

// Appends `text` wrapped at 78 columns, every line after the first
// indented by `indent` columns; the first starts at column `column`.
void AppendWrapped(std::string& out, std::string_view text, std::size_t column, std::size_t indent) {
  constexpr std::size_t kWidth = 78;
  // Each turn takes at least one character or drops a leading space, so the loop ends. An empty
  // text appends nothing, not even a newline.
  while (!text.empty()) {
    std::size_t take = text.size();
    if (column + take > kWidth) {
      const std::size_t room = kWidth > column ? kWidth - column : 0;
      // One character more than the room is searched, so that a space just after a full line still
      // counts as the break. From column 22 the room is 56: a space at index 56 lets all 56
      // characters before it stand, and the line ends at column 78.
      const std::size_t space = text.substr(0, room + 1).rfind(' ');
      // A word longer than the room is not cut: it runs past the width up to the next space, or to
      // the end of the text.
      take = space == std::string_view::npos || space == 0 ? text.find(' ') : space;
      if (take == std::string_view::npos) take = text.size();
    }
    out += text.substr(0, take);
    out += '\n';
    text.remove_prefix(take);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!text.empty()) out.append(indent, ' ');
    // The first line may start elsewhere, but later ones start after the indent, so the room is
    // counted anew from there.
    column = indent;
  }
}

// A text for roff: hyphens as \- and a leading dot or quote kept from
// being read as a request.
std::string Roff(std::string_view text) {
  std::string out;
  // Escaping goes character by character into a new string, so the backslashes added here are not
  // escaped a second time.
  for (const char c : text) {
    if (c == '-') {
      out += "\\-";
    } else if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  // \& prints nothing but keeps the dot or quote from being first on the line. Only the start of
  // the text is guarded, so a text must hold no newline that is followed by a dot or quote.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// Quotes the text and escapes quotes and backslashes, as in the skip key's "press a key". Control
// characters are not escaped, so the table's texts must hold none.
std::string Json(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

// The span points into the constant table, so it stays valid for the whole run.
std::span<const PlayerKey> PlayerKeys() { return kPlayerKeys; }

std::string ChordName(const KeyChord& chord) {
  std::string name;
  if ((chord.mods & kModCtrl) != 0) name += "Ctrl+";
  if ((chord.mods & kModAlt) != 0) name += "Alt+";
  if ((chord.mods & kModShift) != 0) name += "Shift+";
  if ((chord.mods & kModSuper) != 0) name += "Super+";
  name += chord.key;
  return name;
}

std::string ChordNames(const PlayerKey& key) {
  std::string names;
  // Chords() stops at chord_count, so a row's count must match the chords it lists: too low hides
  // a chord from the lists and the lookup, too high adds an unnamed one.
  for (const KeyChord& chord : key.Chords()) {
    if (!names.empty()) names += ", ";
    names += ChordName(chord);
  }
  return names;
}

HostKey FindPlayerKey(SDL_Scancode code, unsigned mods, int symbol) {
  for (const PlayerKey& key : kPlayerKeys) {
    if (!key.In(Front::kWindow)) continue;
    for (const KeyChord& chord : key.Chords()) {
      if (chord.symbol != 0) {
        // The scancode is ignored here and Shift is masked out, since a layout may need Shift to
        // type the character; Ctrl, Alt or Super held as well still rules the chord out. The
        // default `symbol` of 0 can match no chord of this kind.
        if (symbol == chord.symbol && (mods & ~kModShift) == chord.mods) return key.action;
      } else if (chord.code == code && chord.mods == mods) {
        return key.action;
      }
    }
  }
  return HostKey::kNone;
}

std::string PlayerKeysHelp() {
  constexpr std::size_t kColumn = 22;
  std::string out;
  for (const PlayerKey& key : kPlayerKeys) {
    if (!key.In(Front::kWindow)) continue;
    std::string line = "  " + ChordNames(key);
    // At least one space must stay between the chords and the description. "  F, F11, Alt+Enter"
    // is 19 long and is padded to 22; "  Space, K, Pause, Play" is 23, so it gets a line of its
    // own and the description starts on the next, after 22 spaces.
    if (line.size() + 1 > kColumn) {
      out += line + '\n';
      line.assign(kColumn, ' ');
    } else {
      line.resize(kColumn, ' ');
    }
    out += line;
    // This also ends the line, so a row's `what` must not be empty, or the next key would run on
    // behind it.
    AppendWrapped(out, key.what, kColumn, kColumn);
  }
  return out;
}

std::string PlayerKeysManual() {
  std::string out;
  for (const PlayerKey& key : kPlayerKeys) {
    if (!key.In(Front::kWindow)) continue;
    // .TP takes the line after it as the paragraph's tag, so the chords must stay on one line,
    // directly below it.
    out += ".TP\n";
    if (key.chord_count == 1) {
      out += ".B " + Roff(ChordName(key.chords[0])) + '\n';
    } else {
      // .BR sets its arguments in bold and roman by turns, so the chords come out bold and the
      // commas plain: .BR F ", " F11 ", " Alt+Enter. The quotes keep each comma and its space one
      // argument. A key's name must hold no space, or it would split in two and swap the fonts
      // after it.
      out += ".BR";
      for (std::size_t i = 0; i < key.chord_count; ++i) {
        if (i > 0) out += " \", \"";
        out += ' ' + Roff(ChordName(key.chords[i]));
      }
      out += '\n';
    }
    out += Roff(key.what_long) + '\n';
  }
  return out;
}

std::string PlayerKeysMarkdown() {
  // A bare | would end the cell early and shift the rest of the row.
  const auto cell = [](std::string_view text) {
    std::string out;
    for (const char c : text) {
      if (c == '|') out += '\\';
      out += c;
    }
    return out;
  };
  std::string out = "| key | what it does | in the page |\n|---|---|---|\n";
  // Unlike the help and the manual, this lists the rows of both front ends, and the last column
  // says how the page differs.
  for (const PlayerKey& key : kPlayerKeys) {
    out += "| " + ChordNames(key) + " | " + cell(key.what_long) + " | ";
    if (!key.In(Front::kPage)) {
      out += "the window's only";
    } else if (!key.In(Front::kWindow)) {
      out += cell(key.What(Front::kPage)) + " (the page's only)";
    } else if (key.page_what.empty()) {
      out += "the same";
    } else {
      out += cell(key.page_what);
    }
    out += " |\n";
  }
  return out;
}

std::string PlayerKeysJson() {
  std::string out = "[";
  for (const PlayerKey& key : kPlayerKeys) {
    if (!key.In(Front::kPage)) continue;
    // Rows the page lacks are skipped, so a row's index cannot tell whether a comma is due; the
    // length can, as `out` holds just the bracket until the first object.
    if (out.size() > 1) out += ',';
    out += "{\"id\":" + Json(key.id) + ",\"keys\":[";
    for (std::size_t i = 0; i < key.chord_count; ++i) {
      if (i > 0) out += ',';
      out += Json(ChordName(key.chords[i]));
    }
    // The page's own words where the row has them, else the short `what` of --help, not the
    // manual's longer text.
    out += "],\"what\":" + Json(key.What(Front::kPage)) + '}';
  }
  return out + ']';
}

}  // namespace brenthaly::host
