// One table of the options and one of the keys: --help, the manual page, the
// bash completion and README list what the command line takes and what the
// player's keys do, and fail here on any difference from the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "host/core/options.h"
#include "host/core/player_keys.h"

namespace brenthaly::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kTree = fs::path(__FILE__).parent_path().parent_path();

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every "--name" in `text` that `pattern` finds (its first group the name).
std::set<std::string> Names(const std::string& text, const std::regex& pattern) {
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

std::set<std::string> TableNames() {
  std::set<std::string> names;
  for (const std::string_view name : host::OptionNames()) names.insert(std::string(name));
  return names;
}

TEST(OptionDocsTest, HelpManualPageAndCompletionListEveryOption) {
  const std::set<std::string> table = TableNames();
  ASSERT_GT(table.size(), 20u);
  // --help: each option at the start of its line.
  const std::set<std::string> help = Names(host::HelpText(), std::regex(R"(\n  --([a-z][a-z-]*))"));
  EXPECT_EQ(help, table) << "--help";
  // The manual page: each option as the tag of its own paragraph.
  const std::string man = Read(kTree / "dist" / "brenthaly.6");
  std::set<std::string> manual;
  for (std::string name : Names(man, std::regex(R"(\.TP\n\.B[IR]? \\-\\-([a-z\\-]+))"))) {
    name.erase(std::remove(name.begin(), name.end(), '\\'), name.end());
    manual.insert(name);
  }
  EXPECT_EQ(manual, table) << "dist/brenthaly.6";
  // The completion: the words it offers after a dash.
  const std::string bash = Read(kTree / "dist" / "brenthaly.bash");
  const auto words = bash.find("compgen -W '--");
  ASSERT_NE(words, std::string::npos);
  const std::string offered = bash.substr(words, bash.find('\'', words + 12) - words);
  EXPECT_EQ(Names(offered, std::regex(R"(--([a-z][a-z-]*))")), table) << "dist/brenthaly.bash";
  // Every option the completion gives values for is one.
  for (const std::string& name : Names(bash, std::regex(R"(\n\s*(?:--[a-z-]+ \| )*--([a-z][a-z-]*)(?: \| --[a-z-]+)*\))"))) {
    EXPECT_TRUE(table.count(name)) << "dist/brenthaly.bash completes --" << name;
  }
}

TEST(OptionDocsTest, ReadmesKeyTableIsTheTable) {
  const std::string readme = Read(kTree / "README.md");
  const std::string table = host::PlayerKeysMarkdown();
  EXPECT_NE(readme.find(table), std::string::npos) << "README.md's table of keys should read:\n" << table;
}

}  // namespace
}  // namespace brenthaly::testing
