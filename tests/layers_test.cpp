// The source folders as layers: every #include of a project header runs
// downward, from the show through effects, text, data and vga to the
// machine, and the show's layers reach the machine only through its view of
// the PC. Above them the host: a core that every front end shares, and the
// front ends, each of which stands on the core and none on another. Read
// from the source tree itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace brenthaly::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(__FILE__).parent_path().parent_path() / "src";

// Lowest first; the host stands on all of them.
const std::vector<std::string> kLayers{"machine", "vga", "data", "text", "effects", "show"};

// What the show's layers may include of the machine.
const std::set<std::string> kShowView{"machine/pc.h", "machine/vga_registers.h"};

int Rank(const std::string& folder) {
  for (std::size_t i = 0; i < kLayers.size(); ++i) {
    if (kLayers[i] == folder) return static_cast<int>(i);
  }
  return -1;
}

// The project headers a file includes, as "folder/name.h".
std::vector<std::string> Includes(const fs::path& file) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::string> result;
  std::ifstream in(file);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, kInclude)) result.push_back(m[1]);
  }
  return result;
}

std::string Folder(const std::string& include) { return include.substr(0, include.find('/')); }

TEST(LayersTest, EveryIncludeRunsDownward) {
  ASSERT_TRUE(fs::is_directory(kSource / "machine")) << kSource;
  std::size_t checked = 0;
  for (const std::string& layer : kLayers) {
    for (const auto& entry : fs::directory_iterator(kSource / layer)) {
      const fs::path& file = entry.path();
      if (file.extension() != ".h" && file.extension() != ".cpp") continue;
      for (const std::string& include : Includes(file)) {
        ++checked;
        const std::string folder = Folder(include);
        const std::string where = layer + "/" + file.filename().string() + " includes " + include;
        ASSERT_GE(Rank(folder), 0) << where << ": not a layer below";
        EXPECT_LE(Rank(folder), Rank(layer)) << where << ": an upward include";
        if (layer != "machine" && folder == "machine") {
          EXPECT_TRUE(kShowView.count(include)) << where << ": the show sees the machine through machine/pc.h";
        }
      }
    }
  }
  EXPECT_GT(checked, 100u);
}

// The host's folders: the core, and the front ends on it (the command line,
// the window, recordings, the study window, the page).
const std::string kHostCore = "core";
const std::set<std::string> kFrontEnds{"run", "window", "record", "study", "web"};

// "host/core/study/trace.h" -> "core"; "" for a header outside the host.
std::string HostFolder(const std::string& include) {
  if (include.rfind("host/", 0) != 0) return "";
  const std::string rest = include.substr(5);
  return rest.substr(0, rest.find('/'));
}

TEST(LayersTest, FrontEndsStandOnTheCoreAndNotOnEachOther) {
  const fs::path host = kSource / "host";
  ASSERT_TRUE(fs::is_directory(host / kHostCore)) << host;
  std::size_t checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(host)) {
    const fs::path& file = entry.path();
    if (file.extension() != ".h" && file.extension() != ".cpp") continue;
    const std::string folder = fs::relative(file, host).begin()->string();
    ASSERT_TRUE(folder == kHostCore || kFrontEnds.count(folder)) << file << ": a host folder of no known role";
    for (const std::string& include : Includes(file)) {
      const std::string to = HostFolder(include);
      const std::string where = fs::relative(file, kSource).string() + " includes " + include;
      if (to.empty()) {
        EXPECT_GE(Rank(Folder(include)), 0) << where << ": not a layer below the host";
        continue;
      }
      ++checked;
      EXPECT_TRUE(to == kHostCore || kFrontEnds.count(to)) << where << ": a host folder of no known role";
      if (folder == kHostCore) {
        EXPECT_EQ(to, kHostCore) << where << ": the core includes a front end";
      } else {
        EXPECT_TRUE(to == kHostCore || to == folder) << where << ": a front end includes another";
      }
    }
  }
  EXPECT_GT(checked, 50u);
}

TEST(LayersTest, ThePcViewDoesNotPullInTheWholeMachine) {
  // Everything machine/pc.h brings in, header by header.
  std::set<std::string> seen;
  std::vector<std::string> todo{"machine/pc.h"};
  while (!todo.empty()) {
    const std::string header = todo.back();
    todo.pop_back();
    if (!seen.insert(header).second) continue;
    for (const std::string& include : Includes(kSource / header)) todo.push_back(include);
  }
  for (const char* whole : {"machine/machine.h", "machine/keyboard.h", "machine/module_player.h"}) {
    EXPECT_FALSE(seen.count(whole)) << "machine/pc.h pulls in " << whole;
  }
}

}  // namespace
}  // namespace brenthaly::testing
