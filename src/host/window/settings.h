// The window's settings: what a person set last time (the volume, mute,
// fullscreen, the window's size, the pictures folder, the keys mode), kept
// in a small file under the XDG config directory and written whole or not
// at all (a temporary file renamed over it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brenthaly::host {

struct WindowSettings {
  int volume_percent = 100;  // 0 to 100, in steps of 10
  bool muted = false;
  bool fullscreen = false;
  int width = 0;   // the window's size out of fullscreen; 0 for the default
  int height = 0;
  std::filesystem::path pictures;  // empty: the user's pictures folder
  bool keys_to_show = false;

  bool operator==(const WindowSettings&) const = default;
};

// $XDG_CONFIG_HOME/brenthaly/settings, else ~/.config/brenthaly/settings;
// empty when neither is known.
std::filesystem::path SettingsFile();

// The settings in `text`; nothing when it is damaged, with the reason
// ("line 3: volume 250 is not 0 to 100") in `error`. Lines are "key =
// value"; empty lines and lines starting with # are left out; a key this
// version does not know is left out too.
std::optional<WindowSettings> ParseSettings(std::string_view text, std::string& error);
std::string FormatSettings(const WindowSettings& settings);

// The settings kept in `file`: the defaults when there is none; the
// defaults and one line in `warning` naming the file when it is damaged or
// cannot be read.
WindowSettings LoadSettings(const std::filesystem::path& file, std::string& warning);
// Writes the settings whole: a temporary file beside `file`, renamed over
// it. False with the reason in `error`; the old file then stays as it was.
bool SaveSettings(const std::filesystem::path& file, const WindowSettings& settings, std::string& error);

// Where Ctrl+S saves: the settings' folder when they name one (a save there
// says why it failed), else the XDG pictures directory (user-dirs.dirs),
// else ~/Pictures, else the current directory; of these, only folders that
// exist count.
std::filesystem::path PicturesFolder(const WindowSettings& settings);

}  // namespace brenthaly::host
