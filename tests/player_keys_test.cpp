// The player's keys: none of them is taken by a desktop's default bindings
// (tests/desktop_bindings.tsv), and --help, the manual page, the display and
// the page all list the one table.
#include <gtest/gtest.h>

#include <SDL_scancode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/options.h"
#include "host/core/player_keys.h"
#include "host/window/osd.h"

namespace brenthaly::testing {
namespace {

// One desktop binding: who takes which keys.
struct DesktopBinding {
  std::string desktop;
  std::string keys;
  std::string action;
};

std::filesystem::path SourceTree() { return std::filesystem::path(__FILE__).parent_path().parent_path(); }

std::vector<DesktopBinding> DesktopBindings() {
  std::ifstream in(SourceTree() / "tests" / "desktop_bindings.tsv");
  std::vector<DesktopBinding> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    EXPECT_EQ(fields.size(), 4u) << line;
    if (fields.size() == 4) rows.push_back({fields[0], fields[1], fields[2]});
  }
  return rows;
}

TEST(PlayerKeysTest, NoDesktopTakesAPlayerKey) {
  const std::vector<DesktopBinding> bindings = DesktopBindings();
  std::set<std::string> desktops;
  for (const auto& b : bindings) desktops.insert(b.desktop);
  ASSERT_EQ(desktops, (std::set<std::string>{"GNOME", "KDE Plasma", "Xfce", "openbox"}));
  // The table holds the bindings that took the player's old keys.
  auto taken = [&](std::string_view keys, std::string_view desktop) {
    return std::any_of(bindings.begin(), bindings.end(),
                       [&](const DesktopBinding& b) { return b.keys == keys && b.desktop == desktop; });
  };
  EXPECT_TRUE(taken("Alt+Shift+Right", "openbox"));
  EXPECT_TRUE(taken("Alt+Shift+Left", "openbox"));
  EXPECT_TRUE(taken("Ctrl+F9", "KDE Plasma"));
  EXPECT_TRUE(taken("Ctrl+F5", "Xfce"));
  EXPECT_TRUE(taken("Ctrl+Alt+Right", "GNOME"));

  // The media keys are GNOME's, which hands them on to the player through
  // its media controls; they are the window's where no desktop takes them.
  const std::set<std::string> media = {"Play", "Next", "Previous"};
  auto x11_name = [](const std::string& name) { return "XF86Audio" + (name == "Previous" ? "Prev" : name); };
  std::set<std::string> seen;
  for (const host::PlayerKey& key : host::PlayerKeys()) {
    ASSERT_GE(key.chord_count, 1u);
    for (const host::KeyChord& chord : key.Chords()) {
      const std::string name = host::ChordName(chord);
      EXPECT_TRUE(seen.insert(name).second) << name << " is two player keys";
      const std::string bound = media.count(name) != 0 ? x11_name(name) : name;
      if (media.count(name) != 0) {
        EXPECT_TRUE(taken(bound, "GNOME")) << bound;
      }
      for (const auto& b : bindings) {
        if (media.count(name) != 0) continue;
        EXPECT_NE(b.keys, bound) << name << " is taken by " << b.desktop << " (" << b.action << ")";
      }
      // The window's input finds every key of the table as the table says.
      EXPECT_EQ(host::FindPlayerKey(chord.code, chord.mods, chord.symbol), key.action) << name;
    }
  }
}

// --help, the manual page, the display and the page all list the table.
TEST(PlayerKeysTest, HelpManualDisplayAndPageListTheTable) {
  const std::string help = host::HelpText();
  std::ifstream man_file(SourceTree() / "dist" / "brenthaly.6");
  const std::string man((std::istreambuf_iterator<char>(man_file)), std::istreambuf_iterator<char>());
  const std::string keys_begin = ".SH KEYS\nThe keyboard is the player's, as in any media player.\n";
  const std::string keys_end = ".PP\nThe show's keyboard";
  const auto begin = man.find(keys_begin);
  const auto end = man.find(keys_end);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(man.substr(begin + keys_begin.size(), end - begin - keys_begin.size()), host::PlayerKeysManual())
      << "dist/brenthaly.6's KEYS section should read:\n" << host::PlayerKeysManual();
  const std::vector<std::string> display = host::KeyListLines();
  const std::string json = host::PlayerKeysJson();
  ASSERT_EQ(display.size(), host::PlayerKeys().size());
  for (std::size_t i = 0; i < display.size(); ++i) {
    const host::PlayerKey& key = host::PlayerKeys()[i];
    // Chords too long for the column have a line of their own.
    EXPECT_TRUE(help.find("  " + host::ChordNames(key) + " ") != std::string::npos ||
                help.find("  " + host::ChordNames(key) + "\n") != std::string::npos)
        << host::ChordNames(key);
    EXPECT_EQ(display[i].rfind(host::ChordNames(key), 0), 0u) << display[i];
    EXPECT_NE(display[i].find(key.what), std::string::npos) << display[i];
    // The page lists its own keys, with its own words.
    const std::string entry = "{\"id\":\"" + std::string(key.id) + "\",\"keys\":[\"" + host::ChordName(key.chords[0]) + "\"";
    const auto at = json.find(entry);
    if (!key.In(host::Front::kPage)) {
      EXPECT_EQ(at, std::string::npos) << key.id << " is the window's only";
      continue;
    }
    ASSERT_NE(at, std::string::npos) << key.id;
    std::string what;
    for (const char c : key.What(host::Front::kPage)) what += c == '"' ? std::string("\\\"") : std::string(1, c);
    const std::string object = json.substr(at, json.find('}', at) - at);
    EXPECT_NE(object.find("\"what\":\"" + what + "\""), std::string::npos) << object;
  }
  // Tab moves the focus in a page, and a page does not quit; the window's
  // words about its mouse wheel and pictures folder are not the page's.
  for (const char* word : {"\"display\"", "\"quit\"", "mouse wheel", "pictures folder"}) {
    EXPECT_EQ(json.find(word), std::string::npos) << word << " in the page's keys: " << json;
  }
  EXPECT_EQ(help.find("Alt+Shift+Right"), std::string::npos);
  // Every line of the help fits a terminal.
  std::size_t start = 0;
  for (std::size_t nl; (nl = help.find('\n', start)) != std::string::npos; start = nl + 1) {
    EXPECT_LE(nl - start, 78u) << help.substr(start, nl - start);
  }
}

}  // namespace
}  // namespace brenthaly::testing
