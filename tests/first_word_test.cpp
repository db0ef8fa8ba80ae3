// -h and -V as the first word: the help and the version, never the show's
// first parameter (which the show never reads) and never a run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/run/program.h"
#include "test_support.h"

namespace brenthaly::testing {
namespace {

using Action = host::Plan::Action;

TEST(FirstWordTest, HelpAndVersionOnlyAsTheFirstWord) {
  const std::string data = DataDir().string();
  struct Case {
    std::vector<std::string> words;
    Action action;
    std::vector<std::string> show_parameters;
  };
  const Case cases[] = {
      {{"-h"}, Action::kHelp, {}},
      {{"-V"}, Action::kVersion, {}},
      // The rest of the line is not read: not even a bad option refuses it.
      {{"-h", "--bogus"}, Action::kHelp, {}},
      {{"-V", "-s5"}, Action::kVersion, {}},
      // Further on they are the show's, as is anything that only looks alike.
      {{"--data", data, "--headless", "-h"}, Action::kRun, {"-h"}},
      {{"--data", data, "--headless", "x", "-V"}, Action::kRun, {"x", "-V"}},
      {{"--data", data, "--headless", "-hx"}, Action::kRun, {"-hx"}},
      {{"--data", data, "--headless", "-v"}, Action::kRun, {"-v"}},
      {{"--data", data, "--headless", "--", "-h"}, Action::kRun, {"-h"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + ' ';
    SCOPED_TRACE(line);
    const host::Plan plan = host::ReadPlan(c.words, BRENTHALY_EXE);
    EXPECT_EQ(plan.action, c.action) << plan.message;
    EXPECT_EQ(plan.options.show_parameters, c.show_parameters);
  }
}

// Without a display, `brenthaly -h` prints the help and records nothing.
TEST(FirstWordTest, HelpWithoutADisplayRecordsNothing) {
  TempDir dir;
  for (const char* word : {"-h", "-V"}) {
    SCOPED_TRACE(word);
    const std::string command = "cd '" + dir.Path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" +
                                BRENTHALY_EXE + "' " + word + " </dev/null >out 2>err";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = ReadText(dir.Path() / "out");
    EXPECT_EQ(out.rfind(word == std::string("-h") ? "Usage: brenthaly" : "brenthaly ", 0), 0u) << out;
    EXPECT_EQ(ReadText(dir.Path() / "err"), "");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      const auto name = entry.path().filename();
      if (name != "out" && name != "err") ++files;
    }
    EXPECT_EQ(files, 0u);
  }
}

}  // namespace
}  // namespace brenthaly::testing
