// The window's settings file: what it keeps, a damaged file named once with
// the defaults, a write that is whole or leaves the old file, and where
// Ctrl+S saves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "host/window/settings.h"
#include "test_support.h"

namespace brenthaly::testing {
namespace {

using host::WindowSettings;

void Write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

std::string Read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An environment variable set for a test's time, and put back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WindowSettingsTest, ParsesWhatItWritesAndRefusesDamage) {
  WindowSettings set;
  set.volume_percent = 70;
  set.muted = true;
  set.fullscreen = true;
  set.width = 1280;
  set.height = 960;
  set.pictures = "/home/someone/Shots";
  set.keys_to_show = true;
  std::string error;
  const auto back = host::ParseSettings(host::FormatSettings(set), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, set);

  struct Case {
    const char* text;
    const char* error;  // empty: parsed
  };
  const Case cases[] = {
      {"", ""},
      {"# nothing\n\n   \n", ""},
      {"volume=30\r\nmuted = no\n", ""},
      {"a-later-key = 5\n", ""},
      {"volume = 250\n", "line 1: volume is not 0 to 100 in steps of 10"},
      {"volume = 35\n", "line 1: volume is not 0 to 100 in steps of 10"},
      {"volume = -10\n", "line 1: volume is not 0 to 100 in steps of 10"},
      {"\nmuted = maybe\n", "line 2: muted is not yes or no"},
      {"window = 100x100\n", "line 1: window is not WIDTHxHEIGHT from 320x240 to 16384x16384"},
      {"window = 99999999999999x480\n", "line 1: window is not WIDTHxHEIGHT from 320x240 to 16384x16384"},
      {"window = 640\n", "line 1: window is not WIDTHxHEIGHT from 320x240 to 16384x16384"},
      {"pictures = Pictures\n", "line 1: pictures is not an absolute path"},
      {"\x89PNG\r\n\x1a\n", "line 1: no \"key = value\""},
  };
  for (const Case& c : cases) {
    const auto parsed = host::ParseSettings(c.text, error);
    EXPECT_EQ(parsed.has_value(), std::string(c.error).empty()) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(WindowSettingsTest, SurvivesARestartAndADamagedFile) {
  TempDir dir;
  const auto file = dir.Path() / "config" / "brenthaly" / "settings";
  std::string warning;
  // No file yet: the defaults, silently.
  EXPECT_EQ(host::LoadSettings(file, warning), WindowSettings{});
  EXPECT_EQ(warning, "");

  WindowSettings set;
  set.volume_percent = 40;
  set.width = 800;
  set.height = 600;
  std::string error;
  ASSERT_TRUE(host::SaveSettings(file, set, error)) << error;
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
  EXPECT_EQ(host::LoadSettings(file, warning), set);
  EXPECT_EQ(warning, "");

  // Damaged: one line naming the file, and the defaults.
  Write(file, "volume = 40\nfullscreen = sometimes\n");
  EXPECT_EQ(host::LoadSettings(file, warning), WindowSettings{});
  EXPECT_EQ(warning, "the settings file " + file.string() +
                         " is damaged (line 2: fullscreen is not yes or no); the defaults are used");
  Write(file, std::string(100000, 'x'));
  EXPECT_EQ(host::LoadSettings(file, warning), WindowSettings{});
  EXPECT_NE(warning.find("is too large"), std::string::npos) << warning;
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(host::LoadSettings(file, warning), WindowSettings{});
  EXPECT_NE(warning.find("is not a file"), std::string::npos) << warning;

  // A write that cannot be made leaves the old file as it was.
  std::filesystem::remove(file);
  ASSERT_TRUE(host::SaveSettings(file, set, error)) << error;
  const std::string before = Read(file);
  std::filesystem::create_directory(file.string() + ".new");
  WindowSettings other = set;
  other.muted = true;
  EXPECT_FALSE(host::SaveSettings(file, other, error));
  EXPECT_NE(error.find(file.string() + ".new"), std::string::npos) << error;
  EXPECT_EQ(Read(file), before);
}

TEST(WindowSettingsTest, ScreenshotsGoToThePicturesFolder) {
  TempDir dir;
  const auto home = dir.Path() / "home";
  const auto config = dir.Path() / "config";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(config);
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv config_env("XDG_CONFIG_HOME", config.string());
  EXPECT_EQ(host::SettingsFile(), config / "brenthaly" / "settings");

  // Neither the XDG folder nor ~/Pictures: the current directory.
  EXPECT_EQ(host::PicturesFolder({}), std::filesystem::current_path());
  std::filesystem::create_directories(home / "Pictures");
  EXPECT_EQ(host::PicturesFolder({}), home / "Pictures");
  // The XDG pictures directory, once it exists.
  Write(config / "user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  EXPECT_EQ(host::PicturesFolder({}), home / "Pictures");
  std::filesystem::create_directories(home / "Bilder");
  EXPECT_EQ(host::PicturesFolder({}), home / "Bilder");
  // The settings' own folder before all.
  WindowSettings set;
  set.pictures = dir.Path() / "shots";
  EXPECT_EQ(host::PicturesFolder(set), dir.Path() / "shots");
}

}  // namespace
}  // namespace brenthaly::testing
