#include "host/window/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "host/core/output_file.h"

namespace brenthaly::host {

namespace {

// A settings file is a few lines: anything far larger is not one.
constexpr std::uintmax_t kMaxSettingsBytes = 64 * 1024;
// A window no larger than the largest texture a renderer takes.
constexpr int kMaxWindowSide = 16384;
constexpr int kMinWindowWidth = 320;
constexpr int kMinWindowHeight = 240;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::optional<int> Number(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<bool> YesNo(std::string_view text) {
  if (text == "yes") return true;
  if (text == "no") return false;
  return std::nullopt;
}

std::filesystem::path Home() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home == '/' ? std::filesystem::path(home) : std::filesystem::path();
}

bool IsFolder(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

// XDG_PICTURES_DIR from user-dirs.dirs: a line XDG_PICTURES_DIR="$HOME/..."
// or an absolute path, as xdg-user-dirs writes it.
std::filesystem::path XdgPicturesDir() {
  const std::filesystem::path home = Home();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path dirs = config != nullptr && *config == '/' ? std::filesystem::path(config)
                               : home.empty()                       ? std::filesystem::path()
                                                                    : home / ".config";
  if (dirs.empty()) return {};
  std::ifstream in(dirs / "user-dirs.dirs");
  std::string line;
  for (int lines = 0; lines < 1000 && std::getline(in, line); ++lines) {
    std::string_view text = Trim(line);
    constexpr std::string_view kKey = "XDG_PICTURES_DIR=";
    if (text.substr(0, kKey.size()) != kKey) continue;
    text.remove_prefix(kKey.size());
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return {};
    text = text.substr(1, text.size() - 2);
    constexpr std::string_view kHome = "$HOME";
    if (text.substr(0, kHome.size()) == kHome) {
      if (home.empty()) return {};
      return std::filesystem::path(home.string() + std::string(text.substr(kHome.size())));
    }
    if (!text.empty() && text.front() == '/') return std::filesystem::path(std::string(text));
    return {};
  }
  return {};
}

}  // namespace

std::filesystem::path SettingsFile() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    return std::filesystem::path(config) / "brenthaly" / "settings";
  }
  const std::filesystem::path home = Home();
  if (home.empty()) return {};
  return home / ".config" / "brenthaly" / "settings";
}

std::optional<WindowSettings> ParseSettings(std::string_view text, std::string& error) {
  WindowSettings settings;
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(line_number) + ": ";
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      error = where + "no \"key = value\"";
      return std::nullopt;
    }
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (value.find('\0') != std::string_view::npos) {
      error = where + "a NUL byte";
      return std::nullopt;
    }
    const auto bad = [&](std::string_view what) {
      error = where + std::string(key) + " " + std::string(what);
      return std::nullopt;
    };
    if (key == "volume") {
      const auto percent = Number(value);
      if (!percent || *percent < 0 || *percent > 100 || *percent % 10 != 0) {
        return bad("is not 0 to 100 in steps of 10");
      }
      settings.volume_percent = *percent;
    } else if (key == "muted" || key == "fullscreen" || key == "keys-to-show") {
      const auto flag = YesNo(value);
      if (!flag) return bad("is not yes or no");
      (key == "muted" ? settings.muted : key == "fullscreen" ? settings.fullscreen : settings.keys_to_show) = *flag;
    } else if (key == "window") {
      const std::size_t x = value.find('x');
      const auto w = x == std::string_view::npos ? std::nullopt : Number(value.substr(0, x));
      const auto h = x == std::string_view::npos ? std::nullopt : Number(value.substr(x + 1));
      if (!w || !h || *w < kMinWindowWidth || *h < kMinWindowHeight || *w > kMaxWindowSide || *h > kMaxWindowSide) {
        return bad("is not WIDTHxHEIGHT from 320x240 to 16384x16384");
      }
      settings.width = *w;
      settings.height = *h;
    } else if (key == "pictures") {
      if (!value.empty() && value.front() != '/') return bad("is not an absolute path");
      settings.pictures = std::string(value);
    }
    // Another key is a later version's: left out.
  }
  error.clear();
  return settings;
}

std::string FormatSettings(const WindowSettings& s) {
  std::string out = "# brenthaly's window settings, written as it closes\n";
  out += "volume = " + std::to_string(s.volume_percent) + "\n";
  out += std::string("muted = ") + (s.muted ? "yes" : "no") + "\n";
  out += std::string("fullscreen = ") + (s.fullscreen ? "yes" : "no") + "\n";
  if (s.width > 0 && s.height > 0) out += "window = " + std::to_string(s.width) + "x" + std::to_string(s.height) + "\n";
  out += "# where Ctrl+S saves (empty: the pictures folder of the desktop)\n";
  out += "pictures = " + s.pictures.string() + "\n";
  out += std::string("keys-to-show = ") + (s.keys_to_show ? "yes" : "no") + "\n";
  return out;
}

WindowSettings LoadSettings(const std::filesystem::path& file, std::string& warning) {
  warning.clear();
  if (file.empty()) return {};
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) return {};
  const auto named = [&](const std::string& why) {
    warning = "the settings file " + file.string() + " " + why + "; the defaults are used";
    return WindowSettings{};
  };
  if (!std::filesystem::is_regular_file(status)) return named("is not a file");
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return named("cannot be read (" + ec.message() + ")");
  if (size > kMaxSettingsBytes) return named("is too large to be one");
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    return named("cannot be read");
  }
  std::string error;
  const auto settings = ParseSettings(text, error);
  if (!settings) return named("is damaged (" + error + ")");
  return *settings;
}

bool SaveSettings(const std::filesystem::path& file, const WindowSettings& settings, std::string& error) {
  if (file.empty()) {
    error = "no settings folder (neither XDG_CONFIG_HOME nor HOME is set)";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    error = "cannot make " + file.parent_path().string() + ": " + ec.message();
    return false;
  }
  const std::filesystem::path temporary = file.string() + ".new";
  std::string why;
  const int fd = OpenOutputFile(temporary, false, why);
  if (fd < 0) {
    error = "cannot write " + temporary.string() + ": " + why;
    return false;
  }
  const std::string text = FormatSettings(settings);
  const int failed = WriteAll(fd, text.data(), text.size());
  const int synced = failed == 0 && ::fsync(fd) != 0 ? errno : 0;
  const int closed = ::close(fd) != 0 ? errno : 0;
  const int written = failed != 0 ? failed : synced != 0 ? synced : closed;
  if (written != 0) {
    error = "cannot write " + temporary.string() + ": " + std::strerror(written);
    std::filesystem::remove(temporary, ec);
    return false;
  }
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    error = "cannot rename " + temporary.string() + " to " + file.string() + ": " + ec.message();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

std::filesystem::path PicturesFolder(const WindowSettings& settings) {
  if (!settings.pictures.empty()) return settings.pictures;
  if (const auto xdg = XdgPicturesDir(); IsFolder(xdg)) return xdg;
  if (const auto home = Home(); !home.empty() && IsFolder(home / "Pictures")) return home / "Pictures";
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

}  // namespace brenthaly::host
