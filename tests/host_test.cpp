// The brenthaly program: its command line, and whole runs of the built
// program as a child process (exit codes, the trace, --from/--until, the
// PNG and video captures, and a run where no display can be opened).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/core/options.h"
#include "host/core/sinks.h"
#include "test_support.h"

extern char** environ;

namespace brenthaly::testing {
namespace {

namespace fs = std::filesystem;
using host::Options;
using host::ParseOptions;
using host::ShowPoint;

// ---------------------------------------------------------------------------
// The command line.

std::string PointText(const ShowPoint& point) {
  if (point.IsTime()) {
    char text[32];
    std::snprintf(text, sizeof text, "%gs", point.seconds);
    return text;
  }
  return point.step + "#" + std::to_string(point.occurrence);
}

template <typename T>
std::string Join(const std::vector<T>& items, const char* separator) {
  std::ostringstream out;
  for (std::size_t i = 0; i < items.size(); ++i) out << (i > 0 ? separator : "") << items[i];
  return out.str();
}

// The options that were set, in a fixed order.
std::string Describe(const Options& o) {
  std::vector<std::string> parts;
  if (o.help) parts.emplace_back("help");
  if (o.version) parts.emplace_back("version");
  if (o.headless) parts.emplace_back("headless");
  if (o.bench) parts.emplace_back("bench");
  if (o.capture) parts.push_back("capture=" + o.capture->string());
  if (o.trace) parts.push_back("trace=" + o.trace->string());
  if (o.scanout == host::ScanoutKind::kBeam) parts.emplace_back("scanout=beam");
  if (o.data) parts.push_back("data=" + o.data->string());
  if (o.frames) parts.push_back("frames=" + std::to_string(*o.frames));
  if (!o.keys.empty()) parts.push_back("keys=" + Join(o.keys, ","));
  if (o.from) parts.push_back("from=" + PointText(*o.from));
  if (o.until) parts.push_back("until=" + PointText(*o.until));
  if (o.force) parts.emplace_back("force");
  if (o.capture_scale != 4) parts.push_back("scale=" + std::to_string(o.capture_scale));
  if (o.capture_rate) parts.push_back("rate=" + std::to_string(*o.capture_rate));
  if (o.lossless) parts.emplace_back("lossless");
  if (o.study) parts.push_back("study=" + std::to_string(o.study_frame));
  if (o.study_trace) parts.push_back("study-trace=" + o.study_trace->string());
  if (!o.show_parameters.empty()) parts.push_back("show=" + Join(o.show_parameters, "|"));
  return Join(parts, " ");
}

struct OptionCase {
  std::vector<std::string> words;
  std::string expected;  // Describe() of the result, or the error text
  bool error = false;
};

TEST(HostOptionsTest, CommandLines) {
  const std::vector<OptionCase> cases = {
      {{}, ""},
      {{"x", "-s5"}, "show=x|-s5"},
      {{"--headless", "x", "--trace", "t.jsonl", "-s5"}, "headless trace=t.jsonl show=x|-s5"},
      {{"--trace=t.jsonl", "--frames=5", "--data", "d"}, "trace=t.jsonl data=d frames=5"},
      {{"--trace=a=b"}, "trace=a=b"},
      {{"--capture", "out.mkv", "--bench", "--help", "--version"}, "help version bench capture=out.mkv"},
      {{"--keys", "3,10,200"}, "keys=3,10,200"},
      {{"--keys=0"}, "keys=0"},
      {{"x", "--", "--headless", "--", "-s5"}, "show=x|--headless|--|-s5"},
      {{"--"}, ""},
      {{"--from", "ZoomerRotator", "--until=FadeToWhite#3"}, "from=ZoomerRotator#1 until=FadeToWhite#3"},
      {{"--from=12.5", "--until", "20"}, "from=12.5s until=20s"},
      {{"--from", "0", "--until", "Title"}, "from=0s until=Title#1"},
      {{"--from", "TextPage1#12"}, "from=TextPage1#12"},
      {{"--bogus"}, "unknown option --bogus", true},
      {{"-", "--Headless"}, "unknown option --Headless", true},
      {{"--headless=yes"}, "option --headless takes no value", true},
      {{"--trace"}, "option --trace needs a value", true},
      {{"--trace", "--headless"}, "option --trace needs a value", true},
      {{"--frames", "0"}, "option --frames needs at least one frame", true},
      {{"--capture="}, "option --capture needs a value", true},
      {{"--until"}, "option --until needs a value", true},
      {{"--frames", "ten"}, "option --frames needs a whole number, not \"ten\"", true},
      {{"--frames", "-1"}, "option --frames needs a whole number, not \"-1\"", true},
      {{"--frames", "5x"}, "option --frames needs a whole number, not \"5x\"", true},
      {{"--keys", "1,,2"}, "option --keys needs frame numbers separated by commas, not \"\"", true},
      {{"--keys", "1,"}, "option --keys needs frame numbers separated by commas, not \"\"", true},
      {{"--keys", "1;2"}, "option --keys needs frame numbers separated by commas, not \"1;2\"", true},
      {{"--from", "#2"}, "option --from: \"#2\" names no step", true},
      {{"--from", "Zoomer#0"}, "option --from: \"Zoomer#0\": the number after # counts the step's occurrences from 1",
       true},
      {{"--from", "Zoomer#"}, "option --from: \"Zoomer#\": the number after # counts the step's occurrences from 1",
       true},
      {{"--until", "1.2.3"}, "option --until: \"1.2.3\" is neither a time in seconds nor a step", true},
      {{"--from", ".5", "--until", "3."}, "from=0.5s until=3s"},
      {{"--from", "."}, "option --from: \".\" is neither a time in seconds nor a step", true},
      {{"--from", "1000001"}, "option --from: \"1000001\" is neither a time in seconds nor a step", true},
      {{"--capture", "v.mkv", "--capture-scale", "9", "--capture-rate=60", "--lossless", "--force"},
       "capture=v.mkv force scale=9 rate=60 lossless"},
      {{"--capture-scale=1"}, "scale=1"},
      {{"--capture-scale", "0"}, "option --capture-scale needs a whole number from 1 to 9, not \"0\"", true},
      {{"--capture-scale", "10"}, "option --capture-scale needs a whole number from 1 to 9, not \"10\"", true},
      {{"--capture-rate", "59.94"}, "option --capture-rate needs a whole number from 1 to 240, not \"59.94\"", true},
      {{"--lossless=yes"}, "option --lossless takes no value", true},
      // A value in a message: control characters escaped, a long one cut.
      {{"--frames", "1\x01\n"}, "option --frames needs a whole number, not \"1\\x01\\n\"", true},
      {{"--frames", std::string(100, '7') + "x"},
       "option --frames needs a whole number, not \"" + std::string(80, '7') + "...\"", true},
      {{"--\x1b[2J"}, "unknown option --\\x1b[2J", true},
      {{"--from", "20", "--until", "10"}, "option --until must come after --from", true},
      {{"--from", "5", "--until", "5"}, "option --until must come after --from", true},
      {{"--study", "--study-trace", "s.jsonl"}, "study=0 study-trace=s.jsonl"},
      {{"--study-frame=2480"}, "study=2480"},
      {{"--trace", "t.jsonl", "--scanout", "beam"}, "trace=t.jsonl scanout=beam"},
      {{"--scanout=beam", "--scanout=retrace"}, ""},
      {{"--scanout", "crt"}, "option --scanout takes retrace or beam, not \"crt\"", true},
      {{"--study-frame", "x"}, "option --study-frame needs a frame number, not \"x\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.words, " "));
    Options options;
    const std::string error = ParseOptions(c.words, options);
    if (c.error) {
      EXPECT_EQ(error, c.expected);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(Describe(options), c.expected);
    }
  }
}

// ---------------------------------------------------------------------------
// Running the program.

struct Outcome {
  int code = -1;  // the exit code, 128 + the signal that ended it, or -1
  std::string out;
  std::string err;
};

// Runs `program` in `cwd` with `input` on its standard input. With
// `no_display`, the variables that lead SDL to a display are left out of its
// environment. A run that outlasts the deadline is killed.
Outcome Run(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
            const std::string& input = "", bool no_display = false) {
  TempDir io;
  std::ofstream(io.Path() / "in", std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, (io.Path() / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (io.Path() / "out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (io.Path() / "err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool display = entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
                         entry.starts_with("SDL_VIDEODRIVER=");
    if (!(no_display && display)) env.push_back(*e);
  }
  env.push_back(nullptr);

  Outcome outcome;
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << Join(words, " ") << " did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.code = 128 + WTERMSIG(status);
  outcome.out = ReadText(io.Path() / "out");
  outcome.err = ReadText(io.Path() / "err");
  return outcome;
}

Outcome Brenthaly(const std::vector<std::string>& args, const fs::path& cwd, const std::string& input = "0\n",
                  bool no_display = false) {
  return Run(BRENTHALY_EXE, args, cwd, input, no_display);
}

// A trace as the program writes it.
struct TraceFrame {
  std::uint64_t number = 0;
  double t = 0.0;
  int width = 0;
  int height = 0;
  std::string line;
};

struct Trace {
  std::vector<std::string> lines;
  std::vector<std::string> steps;
  std::vector<TraceFrame> frames;
  std::vector<std::size_t> frame_line;  // the line each frame is on
  bool well_formed = true;
};

Trace ReadTrace(const fs::path& file) {
  Trace trace;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    trace.lines.push_back(line);
    TraceFrame f;
    unsigned start = 0;
    char hash[17] = {};
    char name[64] = {};
    int end = 0;
    constexpr const char* kFrame =
        "{\"frame\":%" SCNu64 ",\"t\":%lf,\"start\":%u,\"width\":%d,\"height\":%d,\"hash\":\"%16[0-9a-f]\"}%n";
    if (std::sscanf(line.c_str(), kFrame, &f.number, &f.t, &start, &f.width, &f.height, hash, &end) == 6 &&
        static_cast<std::size_t>(end) == line.size() && std::strlen(hash) == 16) {
      f.line = line;
      trace.frames.push_back(f);
      trace.frame_line.push_back(trace.lines.size() - 1);
    } else if (std::sscanf(line.c_str(), "{\"step\":\"%63[A-Za-z0-9]\"}%n", name, &end) == 1 &&
               static_cast<std::size_t>(end) == line.size()) {
      trace.steps.emplace_back(name);
    } else {
      trace.well_formed = false;
    }
  }
  return trace;
}

std::vector<std::string> FrameLines(const std::vector<std::string>& lines) {
  std::vector<std::string> frames;
  for (const auto& l : lines) {
    if (l.starts_with("{\"frame\"")) frames.push_back(l);
  }
  return frames;
}

// ---------------------------------------------------------------------------
// Exit codes and messages.

struct ExitCase {
  std::vector<std::string> args;  // "{tmp}" stands for a scratch directory
  std::string input;
  int code;
  std::string message;  // in the program's output
};

TEST(HostProgramTest, ExitCodesAndMessages) {
  TempDir tmp;
  std::ofstream(tmp.Path() / "plain") << "a file";
  const std::vector<ExitCase> cases = {
      {{"--bogus"}, "0\n", host::kExitUsage, "brenthaly: unknown option --bogus"},
      {{"--headless", "--frames"}, "0\n", host::kExitUsage, "brenthaly: option --frames needs a value"},
      {{"--headless", "--data", "{tmp}/missing"}, "0\n", host::kExitIoError, "data directory"},
      {{"--headless", "--trace", "{tmp}/missing/t.jsonl"}, "0\n", host::kExitIoError, "trace file"},
      {{"--capture", "{tmp}/plain/frames"}, "0\n", host::kExitIoError, "capture directory"},
      // Without ffmpeg this fails too, for that reason.
      {{"--capture", "{tmp}/missing/out.mkv"}, "0\n", host::kExitIoError, "out.mkv"},
      {{"--headless", "--floor"}, "0\n", host::kExitUsage, "brenthaly: option --floor goes with --bench"},
      {{"--headless", "--study"}, "0\n", host::kExitUsage, "brenthaly: --study opens a window"},
      {{"--headless", "--study-trace", "{tmp}/missing/s.jsonl"}, "0\n", host::kExitIoError, "study trace file"},
      {{"--headless"}, "x\n", 106, "Runtime error 106"},
      {{"--help"}, "", 0, "Usage: brenthaly"},
      {{"--version"}, "", 0, "brenthaly "},
      {{"--version"}, "", 0, "QuOrVaXe PRresenTS : BrEnthaLy DeMo"},
      {{"--version"}, "", 0, "MIT License"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (const auto at = a.find("{tmp}"); at != std::string::npos) a.replace(at, 5, tmp.Path().string());
    }
    SCOPED_TRACE(Join(args, " "));
    const Outcome run = Brenthaly(args, tmp.Path(), c.input);
    EXPECT_EQ(run.code, c.code);
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
    if (c.code == host::kExitUsage || c.code == host::kExitIoError) {
      // One line, and the show never started.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
}

// --bench --floor: the counting run takes the answer from the input and
// says the console's lines; the timed run says nothing of its own but the
// bench's three lines.
TEST(HostProgramTest, BenchFloorCountsBeforeTheTimedRun) {
  TempDir tmp;
  const Outcome run = Brenthaly({"--headless", "--bench", "--floor", "--frames", "300"}, tmp.Path(), "1\n");
  ASSERT_EQ(run.code, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<std::string> said;
  for (std::string line; std::getline(lines, line);) said.push_back(line);
  ASSERT_EQ(said.size(), 6u) << run.out;
  EXPECT_NE(said[0].find("BrEnthaLy"), std::string::npos) << "the console's lines, once";
  EXPECT_TRUE(said[3].starts_with("bench: virtual time ")) << said[3];
  EXPECT_NE(said[3].find(", 300 frames,"), std::string::npos) << said[3];
  double floor = 0.0;
  double ratio = 0.0;
  int end = 0;
  ASSERT_EQ(std::sscanf(said[4].c_str(), "floor: %lf s for the same accesses; the show takes %lf times its floor%n",
                        &floor, &ratio, &end),
            2)
      << said[4];
  EXPECT_EQ(static_cast<std::size_t>(end), said[4].size());
  EXPECT_GT(floor, 0.0);
  EXPECT_GT(ratio, 0.0);
  double bandwidth = -1.0;
  end = 0;
  ASSERT_EQ(std::sscanf(said[5].c_str(), "bandwidth floor: %lf s for the same bytes in runs; the show takes %lf times it%n",
                        &bandwidth, &ratio, &end),
            2)
      << said[5];
  EXPECT_EQ(static_cast<std::size_t>(end), said[5].size());
  EXPECT_GE(bandwidth, 0.0);
}

// ---------------------------------------------------------------------------
// The trace of a headless run, and runs from and until points of the show.

struct TracedRun {
  Outcome outcome;
  Trace trace;
};

TracedRun HeadlessRun(const std::vector<std::string>& extra) {
  TempDir dir;
  std::vector<std::string> args{"--headless", "--trace", "t.jsonl"};
  args.insert(args.end(), extra.begin(), extra.end());
  TracedRun run;
  run.outcome = Brenthaly(args, dir.Path());
  run.trace = ReadTrace(dir.Path() / "t.jsonl");
  return run;
}

// The show up to its second text page, as a headless run from the start
// shows it: every point the cases below use lies in it.
const TracedRun& Reference() {
  static const TracedRun run = HeadlessRun({"--until", "TextPage2"});
  return run;
}

// Under the sanitizers hashing every frame of the whole show takes most of a
// minute: there the reference stands in for it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWholeShow = false;
#else
constexpr bool kWholeShow = true;
#endif

TEST(HostRunTest, HeadlessTraceShowsFramesAndSteps) {
  const TracedRun whole = kWholeShow ? HeadlessRun({}) : Reference();
  EXPECT_EQ(whole.outcome.code, 0) << whole.outcome.err;
  const Trace& trace = whole.trace;
  EXPECT_TRUE(trace.well_formed);
  ASSERT_GT(trace.frames.size(), 1000u);
  // The console lines, the text screen's fade, the mode set, the script.
  EXPECT_NE(whole.outcome.out.find("PrEsS BuTToN 0."), std::string::npos);
  const std::vector<std::string> opening{"Title", "AskCpuClassAndStartMusic", "SavePalette", "FadeToBlack",
                                         "SetUnchainedMode", "LoadFont", "OpeningPictures"};
  ASSERT_GE(trace.steps.size(), opening.size());
  EXPECT_EQ(std::vector<std::string>(trace.steps.begin(), trace.steps.begin() + 7), opening);
  if (kWholeShow) {
    EXPECT_EQ(std::vector<std::string>(trace.steps.end() - 2, trace.steps.end()),
              (std::vector<std::string>{"StopMusic", "TextMode"}));
  }
  // The title's fade is on the text screen, the mode set gives 320 x 240.
  EXPECT_EQ(trace.frames.front().width, 720);
  EXPECT_EQ(trace.frames.front().height, 400);
  EXPECT_EQ(trace.frames.back().width, 320);
  // Frames numbered from 0 without a gap, at rising times.
  for (std::size_t i = 0; i < trace.frames.size(); ++i) {
    ASSERT_EQ(trace.frames[i].number, i);
    if (i > 0) {
      ASSERT_GT(trace.frames[i].t, trace.frames[i - 1].t) << i;
    }
  }
  // A run that ends early shows the same as the whole run up to its end.
  const auto& part = Reference().trace.lines;
  ASSERT_LE(part.size(), trace.lines.size());
  EXPECT_TRUE(std::equal(part.begin(), part.end(), trace.lines.begin()));
}

struct SeekCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const SeekCase& c, std::ostream* out) { *out << c.name << ": " << Join(c.args, " "); }

class HostSeekTest : public ::testing::TestWithParam<SeekCase> {
 protected:
  static const Trace& Ref() { return Reference().trace; }

  // The line of the reference where a run from `point` begins: the step's
  // announcement, or the frame on screen at that time.
  static std::size_t BeginLine(const std::optional<ShowPoint>& point) {
    const Trace& ref = Ref();
    if (!point) return 0;
    if (point->IsTime()) {
      for (std::size_t i = 0; i < ref.frames.size(); ++i) {
        if (ref.frames[i].t > point->seconds) return ref.frame_line[i];
      }
      return ref.lines.size();
    }
    return StepLine(*point);
  }

  // The line after the last one the run shows: its N-th frame with
  // --frames; with --until, the frame in progress when the step begins, or
  // the one on screen at that time.
  static std::size_t EndLine(std::size_t begin, const Options& options) {
    const Trace& ref = Ref();
    const std::size_t until_step =
        options.until && !options.until->IsTime() ? StepLine(*options.until) : ref.lines.size();
    std::size_t frames = 0;
    for (std::size_t i = 0; i < ref.frames.size(); ++i) {
      const std::size_t line = ref.frame_line[i];
      if (line < begin) continue;
      ++frames;
      const bool until_time = options.until && options.until->IsTime() && ref.frames[i].t >= options.until->seconds;
      if ((options.frames && frames == *options.frames) || until_time || line > until_step) return line + 1;
    }
    return ref.lines.size();
  }

  static std::size_t StepLine(const ShowPoint& point) {
    const std::string wanted = "{\"step\":\"" + point.step + "\"}";
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < Ref().lines.size(); ++i) {
      if (Ref().lines[i] == wanted && ++seen == point.occurrence) return i;
    }
    ADD_FAILURE() << "the reference run has no " << PointText(point);
    return Ref().lines.size();
  }
};

// A run from a point shows what the whole run shows there: the same frames,
// numbered as in the whole run, with the same times, starts and hashes.
TEST_P(HostSeekTest, ShowsWhatTheWholeRunShows) {
  ASSERT_EQ(Reference().outcome.code, 0) << Reference().outcome.err;
  const SeekCase& c = GetParam();
  Options options;
  ASSERT_EQ(ParseOptions(c.args, options), "");
  std::vector<std::string> args{"--headless", "--trace", "part.jsonl"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  TempDir tmp;
  const Outcome run = Brenthaly(args, tmp.Path());
  ASSERT_EQ(run.code, 0) << run.err;
  const Trace part = ReadTrace(tmp.Path() / "part.jsonl");
  EXPECT_TRUE(part.well_formed);

  const std::size_t begin = BeginLine(options.from);
  const std::size_t end = EndLine(begin, options);
  ASSERT_LT(begin, end);
  ASSERT_LT(end, Ref().lines.size()) << "the case goes beyond the reference run";
  const std::vector<std::string> expected(Ref().lines.begin() + static_cast<std::ptrdiff_t>(begin),
                                          Ref().lines.begin() + static_cast<std::ptrdiff_t>(end));
  ASSERT_FALSE(part.frames.empty());
  if (options.from && options.from->IsTime()) {
    // Steps announced in the first frame, before its start point, are not
    // shown: compare the frames.
    EXPECT_EQ(FrameLines(part.lines), FrameLines(expected));
  } else {
    EXPECT_EQ(part.lines, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Points, HostSeekTest,
    ::testing::Values(SeekCase{"Steps", {"--from", "CyclingStripes", "--until", "SavePalette#2"}},
                      SeekCase{"NthStep", {"--from", "SavePalette#2", "--until=TextPage1"}},
                      SeekCase{"UntilOnly", {"--until", "OpeningPictures"}},
                      SeekCase{"Times", {"--from", "10.5", "--until", "12.25"}},
                      SeekCase{"TimeToStep", {"--from=31.5", "--until", "FadeToWhite#3"}},
                      SeekCase{"StepAndFrames", {"--from", "FadeToWhite#2", "--frames", "12"}}),
    [](const ::testing::TestParamInfo<SeekCase>& point) { return std::string(point.param.name); });

TEST(HostRunTest, FromAPointThatNeverComesFails) {
  TempDir tmp;
  // A key at the start ends the show at its key test, before the first page.
  const Outcome run =
      Brenthaly({"--headless", "--keys", "0", "--from", "TextPage1", "--trace", "t.jsonl"}, tmp.Path());
  EXPECT_EQ(run.code, host::kExitUsage);
  EXPECT_NE(run.err.find("the show ended before --from TextPage1 came"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadTrace(tmp.Path() / "t.jsonl").lines.empty());
}

// A start that the script puts after the end is refused as that.
TEST(HostRunTest, FromAfterUntilIsRefusedAsSuch) {
  TempDir tmp;
  for (const auto& [from, until] : {std::pair{"SinePlasma", "ZoomerRotator"}, std::pair{"TextPage1", "TextPage1"}}) {
    const Outcome run = Brenthaly({"--headless", "--from", from, "--until", until}, tmp.Path());
    EXPECT_EQ(run.code, host::kExitUsage);
    EXPECT_NE(run.err.find(std::string("--from ") + from + " does not come before --until " + until),
              std::string::npos)
        << run.err;
  }
}

// A step the script does not have at all is refused before the run.
TEST(HostRunTest, UnknownStepIsRefusedBeforeTheRun) {
  TempDir tmp;
  for (const char* option : {"--from", "--until"}) {
    SCOPED_TRACE(option);
    const Outcome run = Brenthaly({"--headless", option, "NoSuchStep", "--trace", "t.jsonl"}, tmp.Path());
    EXPECT_EQ(run.code, host::kExitUsage);
    EXPECT_NE(run.err.find("no step \"NoSuchStep\" (brenthaly --list-steps"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(tmp.Path() / "t.jsonl"));
  }
}

// ---------------------------------------------------------------------------
// Captures.

std::uint32_t Le(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

std::uint32_t Be32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

TEST(HostCaptureTest, PngDirectoryHasEveryFrameAndTheSound) {
  TempDir tmp;
  constexpr std::uint64_t kFrames = 30;
  const Outcome run = Brenthaly({"--capture", "frames", "--frames", std::to_string(kFrames), "--trace", "t.jsonl"},
                                tmp.Path());
  ASSERT_EQ(run.code, 0) << run.err;
  const Trace trace = ReadTrace(tmp.Path() / "t.jsonl");
  ASSERT_EQ(trace.frames.size(), kFrames);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp.Path() / "frames")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (std::uint64_t i = 0; i < kFrames; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%06" PRIu64 ".png", i);
    expected.emplace_back(name);
  }
  expected.emplace_back("frames.tsv");
  expected.emplace_back("sound.wav");
  EXPECT_EQ(names, expected);

  const std::string png = ReadText(tmp.Path() / "frames" / "000000.png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(Be32(png, 16), static_cast<std::uint32_t>(trace.frames[0].width));
  EXPECT_EQ(Be32(png, 20), static_cast<std::uint32_t>(trace.frames[0].height));

  // 16-bit stereo at 44,100 Hz from 0 to the end of the last frame.
  const std::string wav = ReadText(tmp.Path() / "frames" / "sound.wav");
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(Le(wav, 4, 4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  const std::uint32_t channels = Le(wav, 22, 2);
  const std::uint32_t rate = Le(wav, 24, 4);
  EXPECT_EQ(channels, 2u);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(Le(wav, 34, 2), 16u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(Le(wav, 40, 4), wav.size() - 44);
  const double sample_frames = static_cast<double>(wav.size() - 44) / (2.0 * channels);
  EXPECT_NEAR(sample_frames, trace.frames.back().t * rate, 1.0);
}

std::optional<std::pair<fs::path, fs::path>> Ffmpeg() {
  auto ffmpeg = host::FindProgram("ffmpeg");
  auto ffprobe = host::FindProgram("ffprobe");
  if (!ffmpeg || !ffprobe) return std::nullopt;
  return std::make_pair(*ffmpeg, *ffprobe);
}

// Each stream of a media file as ffprobe describes it, by type.
std::map<std::string, std::map<std::string, std::string>> Probe(const fs::path& ffprobe, const fs::path& file) {
  const Outcome run =
      Run(ffprobe,
          {"-v", "error", "-count_frames", "-show_entries",
           "stream=codec_type,nb_read_frames,r_frame_rate,width,height,sample_aspect_ratio,display_aspect_ratio,"
           "color_space:stream_tags=DURATION",
           "-of", "compact", file.string()},
          file.parent_path());
  EXPECT_EQ(run.code, 0) << run.err;
  std::map<std::string, std::map<std::string, std::string>> streams;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::map<std::string, std::string> fields;
    std::istringstream parts(line);
    std::string part;
    while (std::getline(parts, part, '|')) {
      if (const auto eq = part.find('='); eq != std::string::npos) fields[part.substr(0, eq)] = part.substr(eq + 1);
    }
    streams[fields["codec_type"]] = fields;
  }
  return streams;
}

double Rate(const std::string& text) {
  long num = 0;
  long den = 0;
  if (std::sscanf(text.c_str(), "%ld/%ld", &num, &den) != 2 || den == 0) return 0.0;
  return static_cast<double>(num) / static_cast<double>(den);
}

TEST(HostCaptureTest, VideoFileHasTheRunsFramesAndSound) {
  const auto tools = Ffmpeg();
  if (!tools) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  TempDir tmp;
  // A stretch in the 320 x 240 mode: about a second and a half.
  const Outcome run =
      Brenthaly({"--capture", "out.mkv", "--trace", "t.jsonl", "--from", "ZoomerRotator", "--until", "32"}, tmp.Path());
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("recorded in"), std::string::npos) << run.err;
  const Trace trace = ReadTrace(tmp.Path() / "t.jsonl");
  ASSERT_GT(trace.frames.size(), 60u);
  // Nothing of the capture's own work is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp.Path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"out.mkv", "t.jsonl"}));

  auto streams = Probe(tools->second, tmp.Path() / "out.mkv");
  ASSERT_TRUE(streams.contains("video"));
  ASSERT_TRUE(streams.contains("audio"));
  auto& video = streams["video"];
  auto& audio = streams["audio"];
  const std::size_t n = trace.frames.size();
  EXPECT_EQ(video["nb_read_frames"], std::to_string(n));
  // The mode's own rate, as the trace's frame times give it.
  const double period = (trace.frames.back().t - trace.frames.front().t) / static_cast<double>(n - 1);
  const double rate = Rate(video["r_frame_rate"]);
  EXPECT_NEAR(rate, 1.0 / period, 1e-3);
  EXPECT_NEAR(rate, 59.7, 0.1);
  // 4:3 with square pixels, colours tagged with their matrix.
  EXPECT_EQ(std::stoi(video["width"]) * 3, std::stoi(video["height"]) * 4);
  EXPECT_TRUE(video["sample_aspect_ratio"] == "1:1" || video["sample_aspect_ratio"] == "N/A")
      << video["sample_aspect_ratio"];
  if (video["display_aspect_ratio"] != "N/A") {
    EXPECT_EQ(video["display_aspect_ratio"], "4:3");
  }
  EXPECT_EQ(video["color_space"], "bt709");
  // Picture and sound last as long as the run's frames.
  const double video_seconds = Duration(video["tag:DURATION"]);
  const double audio_seconds = Duration(audio["tag:DURATION"]);
  EXPECT_NEAR(video_seconds, static_cast<double>(n) * period, period);
  EXPECT_NEAR(audio_seconds, video_seconds, period);
}

// Without a display (and without SDL told to use a driver of its own), the
// show is recorded to a video in the current directory, under a name not
// yet taken.
TEST(HostCaptureTest, NoDisplayRecordsToTheCurrentDirectory) {
  const auto tools = Ffmpeg();
  TempDir tmp;
  const std::vector<std::string> args{"--until", "SetUnchainedMode"};
  const Outcome first = Brenthaly(args, tmp.Path(), "0\n", true);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.err.find("no display"), std::string::npos) << first.err;
  if (!tools) {
    EXPECT_NE(first.err.find("running headless"), std::string::npos) << first.err;
    GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  }
  const fs::path video = tmp.Path() / "brenthaly.mkv";
  EXPECT_NE(first.err.find(video.string()), std::string::npos) << first.err;
  ASSERT_TRUE(fs::exists(video));
  auto streams = Probe(tools->second, video);
  EXPECT_TRUE(streams.contains("video"));
  EXPECT_TRUE(streams.contains("audio"));
  EXPECT_GT(std::atoi(streams["video"]["nb_read_frames"].c_str()), 30);

  const auto size = fs::file_size(video);
  const Outcome second = Brenthaly(args, tmp.Path(), "0\n", true);
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.err.find((tmp.Path() / "brenthaly-2.mkv").string()), std::string::npos) << second.err;
  EXPECT_TRUE(fs::exists(tmp.Path() / "brenthaly-2.mkv"));
  EXPECT_EQ(fs::file_size(video), size);
}

}  // namespace
}  // namespace brenthaly::testing
