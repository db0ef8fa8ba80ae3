#include "host/core/player_keys.h"

#include <array>

namespace brenthaly::host {

namespace {

// Chosen against the default bindings of openbox, GNOME, KDE Plasma and
// Xfce (tests/desktop_bindings.tsv): Alt+Shift+arrows move the window to
// another desktop under openbox, Ctrl+F1 to Ctrl+F12 switch workspaces
// under Xfce and Ctrl+F9 shows KWin's window overview, so the ten-second
// steps are Ctrl+arrows and the screenshot Ctrl+S.
constexpr std::array<PlayerKey, 13> kPlayerKeys{{
    {HostKey::kQuit, "quit", {{SDL_SCANCODE_Q, kModCtrl, "Q"}}, 1,
     "quit at once (closing the window does the same)", "Quit at once (exit code 0)."},
    {HostKey::kNextPart, "next-part", {{SDL_SCANCODE_RIGHT, kModAlt, "Right"}}, 1, "the next chapter of the show",
     "Go to the next chapter of the show; presses in a row add up, and stop at the last chapter."},
    {HostKey::kPreviousPart, "previous-part", {{SDL_SCANCODE_LEFT, kModAlt, "Left"}}, 1,
     "the chapter before (within 3 s of a chapter's start; later, its own start)",
     "Go to the chapter before, within 3 seconds of a chapter's start; later, to the chapter's own start. "
     "Presses in a row add up."},
    {HostKey::kRestart, "restart", {{SDL_SCANCODE_HOME, kModAlt, "Home"}}, 1, "start the show again",
     "Restart from the beginning."},
    {HostKey::kSeekForward, "seek-forward", {{SDL_SCANCODE_RIGHT, kModCtrl, "Right"}}, 1, "10 s forward",
     "Seek 10 seconds forward; presses in a row add up."},
    {HostKey::kSeekBack, "seek-back", {{SDL_SCANCODE_LEFT, kModCtrl, "Left"}}, 1, "10 s back",
     "Seek 10 seconds back; presses in a row add up."},
    {HostKey::kVolumeUp, "volume-up", {{SDL_SCANCODE_UP, kModCtrl, "Up"}}, 1, "the window's volume up",
     "Turn the volume up."},
    {HostKey::kVolumeDown, "volume-down", {{SDL_SCANCODE_DOWN, kModCtrl, "Down"}}, 1, "the window's volume down",
     "Turn the volume down."},
    {HostKey::kMute, "mute", {{SDL_SCANCODE_M, kModCtrl, "M"}}, 1, "mute, and again to hear",
     "Mute, and again to hear."},
    {HostKey::kDisplay, "display", {{SDL_SCANCODE_TAB, 0, "Tab"}}, 1,
     "(held) the chapter, the time, a progress bar and these keys over the picture",
     "While held, show the on-screen display: the chapter's title, the time in the show and its length, a "
     "progress bar marked at every chapter, and these keys."},
    {HostKey::kFullscreen, "fullscreen", {{SDL_SCANCODE_RETURN, kModAlt, "Enter"}, {SDL_SCANCODE_F11, 0, "F11"}}, 2,
     "toggle fullscreen", "Toggle fullscreen."},
    {HostKey::kPause, "pause", {{SDL_SCANCODE_PAUSE, 0, "Pause"}}, 1, "pause the show and its music, and go on",
     "Pause the show and its music; again to go on."},
    {HostKey::kScreenshot, "screenshot", {{SDL_SCANCODE_S, kModCtrl, "S"}}, 1,
     "save the frame on screen as a PNG file in the current directory",
     "Save the frame on screen as a PNG file in the current directory."},
}};

// Appends `text` wrapped at 78 columns, every line after the first
// indented by `indent` columns; the first starts at column `column`.
void AppendWrapped(std::string& out, std::string_view text, std::size_t column, std::size_t indent) {
  constexpr std::size_t kWidth = 78;
  while (!text.empty()) {
    std::size_t take = text.size();
    if (column + take > kWidth) {
      const std::size_t room = kWidth > column ? kWidth - column : 0;
      const std::size_t space = text.substr(0, room + 1).rfind(' ');
      take = space == std::string_view::npos || space == 0 ? text.find(' ') : space;
      if (take == std::string_view::npos) take = text.size();
    }
    out += text.substr(0, take);
    out += '\n';
    text.remove_prefix(take);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!text.empty()) out.append(indent, ' ');
    column = indent;
  }
}

// A text for roff: hyphens as \- and a leading dot or quote kept from
// being read as a request.
std::string Roff(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '-') {
      out += "\\-";
    } else if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string Json(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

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
  for (const KeyChord& chord : key.Chords()) {
    if (!names.empty()) names += ", ";
    names += ChordName(chord);
  }
  return names;
}

HostKey FindPlayerKey(SDL_Scancode code, unsigned mods) {
  for (const PlayerKey& key : kPlayerKeys) {
    for (const KeyChord& chord : key.Chords()) {
      if (chord.code == code && chord.mods == mods) return key.action;
    }
  }
  return HostKey::kNone;
}

std::string PlayerKeysHelp() {
  constexpr std::size_t kColumn = 22;
  std::string out;
  for (const PlayerKey& key : kPlayerKeys) {
    std::string line = "  " + ChordNames(key);
    if (line.size() + 1 > kColumn) {
      out += line + '\n';
      line.assign(kColumn, ' ');
    } else {
      line.resize(kColumn, ' ');
    }
    out += line;
    AppendWrapped(out, key.what, kColumn, kColumn);
  }
  return out;
}

std::string PlayerKeysManual() {
  std::string out;
  for (const PlayerKey& key : kPlayerKeys) {
    out += ".TP\n";
    if (key.chord_count == 1) {
      out += ".B " + Roff(ChordName(key.chords[0])) + '\n';
    } else {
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

std::string PlayerKeysJson() {
  std::string out = "[";
  for (const PlayerKey& key : kPlayerKeys) {
    if (out.size() > 1) out += ',';
    out += "{\"id\":" + Json(key.id) + ",\"keys\":[";
    for (std::size_t i = 0; i < key.chord_count; ++i) {
      if (i > 0) out += ',';
      out += Json(ChordName(key.chords[i]));
    }
    out += "],\"what\":" + Json(key.what) + '}';
  }
  return out + ']';
}

}  // namespace brenthaly::host
