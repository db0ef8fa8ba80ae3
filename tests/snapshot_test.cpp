// Snapshots of the machine and the show at the script's step lines: a run
// restored from one goes on exactly as the whole run, a snapshot of a
// restored run is the snapshot it came from, and a snapshot is refused
// while a file is open. Also seeks from snapshots under a limit of threads.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/options.h"
#include "host/core/session.h"
#include "host/core/snapshots.h"
#include "host/core/study/trace.h"
#include "machine/fields.h"
#include "machine/machine.h"
#include "machine/module_stream.h"
#include "show/entry.h"
#include "show/script.h"
#include "show/state.h"
#include "seek_walk.h"
#include "test_support.h"

namespace brenthaly::testing {
namespace {

struct FrameSeen {
  std::uint64_t number;
  machine::Picos time;
  std::uint64_t hash;
  std::uint64_t sound;  // FNV-1a 64 of the frame's samples
  std::size_t samples;
  bool changed;
  bool operator==(const FrameSeen&) const = default;
};

// Every frame (pixels and sound hashed) and every step of a run, with the
// number of frames before each step; it ends the run at the line of a chosen
// script step.
class Recorder : public machine::Host {
 public:
  std::vector<FrameSeen> frames;
  std::vector<std::string> steps;
  std::vector<std::size_t> frames_before_step;
  std::optional<std::size_t> stop_at_steps;  // this many steps seen: stop

  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override {
    machine::Fnv1a64 picture;
    picture.Add(frame.pixels);
    picture.Add(frame.palette);
    machine::Fnv1a64 sound;
    for (const std::int16_t s : audio.samples) {
      sound.Add(static_cast<std::uint8_t>(s & 0xFF));
      sound.Add(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    frames.push_back({frame.number, frame.time, picture.value, sound.value, audio.samples.size(), frame.changed});
    return !stop_at_steps || steps.size() < *stop_at_steps;
  }
  void OnDebugLine(std::string_view line) override {
    const auto step = machine::StepOfLine(line);
    if (!step) return;
    steps.emplace_back(*step);
    frames_before_step.push_back(frames.size());
  }
};

machine::MachineConfig Config(std::istream& input, std::ostream& output,
                              std::shared_ptr<machine::MusicCache> music = nullptr) {
  machine::MachineConfig config;
  config.data_dir = DataDir();
  config.input = &input;
  config.output = &output;
  config.music = std::move(music);
  return config;
}

struct WholeRun {
  Recorder recorder;
  int code = -1;
};

// The whole run, on a machine of its own with a music stream of its own.
std::unique_ptr<WholeRun> RunWhole(const std::string& answer) {
  auto run = std::make_unique<WholeRun>();
  std::istringstream input(answer);
  std::ostream silent(nullptr);
  machine::Machine machine(Config(input, silent), &run->recorder);
  auto state = std::make_unique<ShowState>();
  ShowBinding binding(&machine, state.get());
  run->code = RunShow().code;
  machine.Sound().Shutdown();
  return run;
}

// A run restored from `snapshot`, through `steps` steps (all when none).
struct Resumed {
  Recorder recorder;
  std::optional<ShowExit> exit;
};
std::unique_ptr<Resumed> RunFrom(const host::Snapshot& snapshot, const std::string& answer,
                                 std::shared_ptr<machine::MusicCache> music, std::optional<std::size_t> steps) {
  auto run = std::make_unique<Resumed>();
  run->recorder.stop_at_steps = steps;
  std::istringstream input(answer);
  std::ostream silent(nullptr);
  machine::Machine machine(Config(input, silent, std::move(music)), &run->recorder);
  machine.Restore(snapshot.machine);
  auto state = std::make_unique<ShowState>(snapshot.show);
  ShowBinding binding(&machine, state.get());
  try {
    run->exit = RunShowFrom(snapshot.step);
  } catch (const machine::QuitRequested&) {
  }
  machine.Sound().Shutdown();
  return run;
}

// The second pass of a session, run here a step at a time.
struct Pass {
  std::istringstream unused;
  std::ostream silent{nullptr};
  std::shared_ptr<machine::MusicCache> music = std::make_shared<machine::MusicCache>();
  std::unique_ptr<host::SecondPass> pass;
  Pass(const std::string& answer, std::optional<std::size_t> steps = std::nullopt) {
    pass = std::make_unique<host::SecondPass>(Config(unused, silent, music), answer);
    for (std::size_t i = 0; !steps || i < *steps; ++i) {
      if (!pass->Advance()) break;
    }
  }
};

#if defined(__SANITIZE_ADDRESS__)
const char* const kAnswers[] = {"0\n"};
#else
const char* const kAnswers[] = {"0\n", "1\n"};
#endif

// From every snapshot, its step and the next step's line are the whole
// run's: each frame's number, time, change flag, picture and sound, and the
// steps; from one in the middle, everything to the end.
TEST(SnapshotTest, ARunFromEverySnapshotIsTheWholeRunFromThere) {
  for (const char* answer : kAnswers) {
    SCOPED_TRACE(answer);
    const auto whole = RunWhole(answer);
    ASSERT_EQ(whole->code, 0);
    const Recorder& all = whole->recorder;
    Pass second(answer);
    ASSERT_TRUE(second.pass->Done());
    const auto table = second.pass->Table();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->steps.size(), Script().size());
    // A snapshot at every step line: none of them has a file open.
    ASSERT_EQ(second.pass->Snapshots().Count(), Script().size());
    for (std::size_t i = 0; i < Script().size(); ++i) {
      SCOPED_TRACE(Script()[i].name);
      const auto snapshot = second.pass->Snapshots().ForStep(i);
      ASSERT_EQ(snapshot->step, i);
      const bool to_the_end = i == 18;  // SwirlingPicture
      const auto resumed = RunFrom(*snapshot, answer, second.music,
                                   to_the_end ? std::nullopt : std::optional<std::size_t>(2));
      const Recorder& part = resumed->recorder;
      const std::size_t first = all.frames_before_step[i];
      ASSERT_LE(first + part.frames.size(), all.frames.size());
      ASSERT_FALSE(part.steps.empty());
      for (std::size_t k = 0; k < part.steps.size(); ++k) {
        EXPECT_EQ(part.steps[k], all.steps[i + k]);
        EXPECT_EQ(first + part.frames_before_step[k], all.frames_before_step[i + k]);
      }
      for (std::size_t k = 0; k < part.frames.size(); ++k) {
        ASSERT_EQ(part.frames[k], all.frames[first + k]) << "frame " << k << " after the snapshot";
      }
      if (to_the_end) {
        EXPECT_EQ(first + part.frames.size(), all.frames.size());
        EXPECT_EQ(part.steps.size(), all.steps.size() - i);
        ASSERT_TRUE(resumed->exit);
        EXPECT_EQ(resumed->exit->code, 0);
      }
    }
  }
}

// A snapshot of a restored machine and show is the snapshot it came from.
TEST(SnapshotTest, SnapshotRestoreSnapshotGivesTheSame) {
  Pass second("0\n");
  for (std::size_t i : {std::size_t{1}, std::size_t{7}, std::size_t{22}, std::size_t{44}}) {
    SCOPED_TRACE(Script()[i].name);
    const auto snapshot = second.pass->Snapshots().ForStep(i);
    std::istringstream input("0\n");
    std::ostream silent(nullptr);
    machine::Machine machine(Config(input, silent, second.music), nullptr);
    machine.Restore(snapshot->machine);
    auto show = std::make_unique<ShowState>(snapshot->show);
    auto again = std::make_unique<host::Snapshot>();
    std::string why;
    ASSERT_TRUE(host::TakeSnapshot(machine, *show, snapshot->pass, snapshot->step, *again, why)) << why;
    std::vector<std::string> differences;
    machine::StateDifferences(again->machine, snapshot->machine, "", differences);
    EXPECT_TRUE(differences.empty()) << differences.front();
    EXPECT_TRUE(again->machine == snapshot->machine);
    EXPECT_EQ(again->pass, snapshot->pass);
    EXPECT_TRUE(again->show == snapshot->show);
    EXPECT_EQ(again->Bytes(), snapshot->Bytes());
  }
}

// A seek to a point the second pass has not reached yet goes on from the
// last snapshot it made, and lands on the whole run's frame.
TEST(SnapshotTest, ASnapshotBehindThePointServesIt) {
  const auto whole = RunWhole("0\n");
  const Recorder& all = whole->recorder;
  Pass second("0\n", 12);  // up to TextPage1's line
  EXPECT_FALSE(second.pass->Done());
  const std::size_t target = *ScriptStepIndex("SinePlasma");
  const auto snapshot = second.pass->Snapshots().ForStep(target);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->step, 11u);
  const auto resumed = RunFrom(*snapshot, "0\n", second.music, target - snapshot->step + 2);
  const Recorder& part = resumed->recorder;
  const std::size_t landing = part.frames_before_step.at(target - snapshot->step);
  const std::size_t first = all.frames_before_step[11];
  ASSERT_LT(first + landing, all.frames.size());
  EXPECT_EQ(part.frames.at(landing), all.frames[all.frames_before_step[target]]);
  EXPECT_EQ(first + landing, all.frames_before_step[target]);
}

class SnapshotFileTest : public MachineTest {};

// An open file's position is the host system's: no snapshot then.
TEST_F(SnapshotFileTest, ASnapshotWithAFileOpenIsRefused) {
  machine::MachineState state;
  std::string why;
  ASSERT_TRUE(M().Save(state, why));
  int handle = 0;
  ASSERT_EQ(M().FileSystem().Open("bren21.qvx", handle), 0);
  EXPECT_FALSE(M().Save(state, why));
  EXPECT_EQ(why, "a file is open");
  EXPECT_FALSE(host::TakeSnapshot(M(), *show_, host::PassProgress{}, 0, *std::make_unique<host::Snapshot>(), why));
  ASSERT_EQ(M().FileSystem().Close(handle), 0);
  EXPECT_TRUE(M().Save(state, why));
  // The next handle is part of the state.
  EXPECT_EQ(state.files, M().FileSystem().State());
}

// The study trace's lines of a session's frames (the recorder's frames go
// on whole from each landing).
class StudyLines : public SeekWalk<std::string> {
 public:
  explicit StudyLines(std::vector<host::ShowPoint> points = {}) : SeekWalk(std::move(points)) {}
  std::optional<machine::RecorderOptions> Recording() const override { return machine::RecorderOptions{}; }

 protected:
  std::string Take(const machine::Frame& frame, host::Session& session) override {
    std::string line;
    EXPECT_TRUE(lines_.Add(frame, session, line));
    return line;
  }

 private:
  host::StudyTraceLines lines_;
};

// After a seek from a snapshot the recorder records what a whole run
// records: every line of the study trace, from the frame a seek lands on
// (a step line in the middle of a frame, or a time) and the frames after
// it, is the whole run's line of that frame.
TEST(SnapshotTest, AStudyTraceWithSeeksFromSnapshotsHasTheWholeRunsLines) {
  const std::vector<host::ShowPoint> points = {
      {"SinePlasma", 1, 0.0}, {"", 0, 61.25}, {"TextPage1", 1, 0.0}, {"", 0, 110.5}, {"FinalScroller", 1, 0.0}};
  std::map<std::uint64_t, std::string> whole;
  {
    host::Options options;
    host::Session session(options);
    auto sink = std::make_unique<StudyLines>();
    const auto lines = sink->whole;
    session.AddSink(std::move(sink));
    std::istringstream input("0\n");
    std::ostream silent(nullptr);
    ASSERT_EQ(session.Run(Config(input, silent)), 0);
    whole = *lines;
  }
  host::Options options;
  host::Session session(options);
  auto sink = std::make_unique<StudyLines>(points);
  const auto after_seeks = sink->after_seeks;
  session.AddSink(std::move(sink));
  std::istringstream input("0\n");
  std::ostream silent(nullptr);
  ASSERT_EQ(session.Run(Config(input, silent)), 0);
  EXPECT_EQ(session.Snapshots().seeks_from_snapshots, points.size());
  ASSERT_EQ(after_seeks->size(), 2 * points.size());
  for (const auto& [frame, line] : *after_seeks) {
    ASSERT_EQ(whole.count(frame), 1u) << frame;
    EXPECT_EQ(line, whole.at(frame)) << "frame " << frame;
  }
}

// As an unprivileged user whose processes may have one thread besides the
// program's own, seeks run from snapshots and land exactly; with none to
// spare, they run from the start and land all the same.
TEST(SnapshotLimitTest, SeeksWorkUnderALimitOfThreads) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as an unprivileged user";
  // A user id of its own: a process limit counts every process of the
  // user, and other tests (or the machine) run processes as nobody; this
  // test run at the same time by another test process takes another id.
  const auto kUser = static_cast<uid_t>(100000 + ::getpid() % 100000);
  struct Case {
    rlim_t processes;
    const char* expected;
  };
#if defined(__SANITIZE_ADDRESS__)
  const Case cases[] = {{2, "30 of the seeks from snapshots"}};
#else
  const Case cases[] = {{2, "30 of the seeks from snapshots"}, {1, "0 of the seeks from snapshots"}};
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processes);
    TempDir out;
    ASSERT_EQ(::chown(out.Path().c_str(), kUser, kUser), 0);
    const std::string log = (out.Path() / "out.txt").string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const rlimit limit{c.processes, c.processes};
      if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0 ||
          ::setrlimit(RLIMIT_NPROC, &limit) != 0 || std::freopen(log.c_str(), "w", stdout) == nullptr ||
          ::chdir("/") != 0) {
        ::_exit(120);
      }
      const std::string data = DataDir().string();
      ::execl(BRENTHALY_EXE, BRENTHALY_EXE, "--bench-seek", "--data", data.c_str(), static_cast<char*>(nullptr));
      ::_exit(121);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string text = ReadText(log);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    EXPECT_NE(text.find(", 0 on a wrong frame"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace brenthaly::testing
