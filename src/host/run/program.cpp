#include "host/run/program.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <streambuf>
#include <thread>

#include "host/core/answer.h"
#include "host/core/chapter_marks.h"
#include "host/core/output_file.h"
#include "host/core/plan.h"
#include "host/core/run_result.h"
#include "host/core/session.h"
#include "host/core/signals.h"
#include "host/core/steps.h"
#include "host/core/study/trace.h"
#include "host/core/study/window.h"
#include "host/core/window.h"
#include "host/run/bench_floor.h"
#include "host/core/study/bench.h"
#include "host/core/study/index.h"
#include "show/script.h"

#ifndef BRENTHALY_VERSION
#define BRENTHALY_VERSION "0"
#endif

namespace brenthaly::host {

namespace {

std::filesystem::path ExecutableDirectory(const char* argv0) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0, ec);
  return self.parent_path();
}

// The data files that come with the program: beside it in the build tree,
// or where the install put them, given relative to the program's own
// directory (so that a tree installed under any prefix, or unpacked from a
// package, finds its files).
std::filesystem::path DefaultDataDirectory(const char* argv0) {
  const auto dir = ExecutableDirectory(argv0);
  const auto build_tree = dir / "data";
  if (std::filesystem::is_directory(build_tree)) return build_tree;
  return (dir / BRENTHALY_INSTALL_DATADIR).lexically_normal();
}

// What --version says after the version: the show's credits line as it
// spells it, what this program is, and its licence.
constexpr const char* kVersionText =
    "QuOrVaXe PRresenTS : BrEnthaLy DeMo (1995)\n"
    "A re-creation of the show and its music: every picture, font, palette and\n"
    "tune made by this program's own code.\n"
    "Copyright (c) 2026 The brenthaly developers. MIT License (Expat): free to\n"
    "use, copy, change and share, without warranty.\n";

RunResult Fail(int code, const std::string& message) { return RunResult::Failure(code, message); }

// The console's output, passed on (or dropped, without a target), keeping
// its last line: a sound-kit error the show writes on its screen is also
// said on standard error.
class LastLine : public std::streambuf {
 public:
  explicit LastLine(std::streambuf* target) : target_(target) {}
  const std::string& Line() const { return done_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    if (ch == '\n') {
      done_ = current_;
      current_.clear();
    } else if (current_.size() < 200) {
      current_ += ch;
    }
    if (target_ != nullptr) return target_->sputc(ch);
    return c;
  }
  int sync() override { return target_ != nullptr ? target_->pubsync() : 0; }

 private:
  std::streambuf* target_;
  std::string current_;
  std::string done_;
};

// Whether standard output and standard error are the same file (a
// terminal, usually): a line on one is then seen on the other.
bool OutputIsError() {
  struct stat out {};
  struct stat err {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
         out.st_ino == err.st_ino;
}

// A name in the current directory for a recording nobody asked for.
std::filesystem::path FreeVideoName() {
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? "brenthaly.mkv" : "brenthaly-" + std::to_string(n) + ".mkv";
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) return std::filesystem::absolute(name, ec);
  }
}

// How a list's run ended: the show's own error, or a line that says it
// failed where the show said nothing on standard error.
RunResult TableResult(const StepTable& table) {
  RunResult result = RunResult::Exit(table.exit_code);
  if (!table.message.empty()) {
    result.Say(table.message);
  } else if (table.exit_code != 0) {
    result.Fail(table.exit_code, "the show ended with exit code " + std::to_string(table.exit_code));
  }
  return result;
}

// --list-steps: every step of a whole run for the answer.
RunResult PrintSteps(const machine::MachineConfig& config, const std::string& answer) {
  const StepTable table = RunForSteps(config, answer + "\n");
  if (table.exit_code == kExitInterrupted) return RunResult::Exit(kExitInterrupted);
  const std::string text = ListSteps(table);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return Fail(kExitIoError, "the list of steps could not be written to standard output");
  }
  return TableResult(table);
}

// --list-chapters: every chapter of a whole run for the answer.
RunResult PrintChapters(const machine::MachineConfig& config, const std::string& answer) {
  const StepTable table = RunForSteps(config, answer + "\n");
  if (table.exit_code == kExitInterrupted) return RunResult::Exit(kExitInterrupted);
  const std::string text = ListChapters(table.steps);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return Fail(kExitIoError, "the list of chapters could not be written to standard output");
  }
  return TableResult(table);
}

// Lands on every chapter of the show in turn, as the window's keys do, and
// says how long each seek took: from the request to the frame shown.
class SeekTimer : public SteeringSink {
 public:
  SeekTimer(std::vector<StepMark> parts, bool kept) : parts_(std::move(parts)), kept_(kept) {}

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    if (next_ == 0 && kept_) {
      // The snapshots are made by the second pass, once the answer is known.
      while (session.Snapshots().second_pass_running && !Session::interrupted.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::printf("seek: the second pass took %.3f s: %zu snapshots, %.1f MiB\n",
                  session.Snapshots().second_pass_seconds.value_or(0.0), session.Snapshots().count,
                  static_cast<double>(session.Snapshots().bytes) / (1 << 20));
    }
    session_ = &session;
    if (next_ > 0) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked_).count();
      const StepMark& part = parts_[next_ - 1];
      // A time (no name) lands where it lands; a part on its first frame.
      const bool wrong = !part.name.empty() && frame.number != part.first_frame;
      char time[32];
      std::snprintf(time, sizeof time, "%.0f s", static_cast<double>(part.time) / machine::kPicosPerSecond);
      std::printf("seek: %-32s frame %6llu%s  %.3f s\n", part.name.empty() ? time : part.CountedLabel().c_str(),
                  static_cast<unsigned long long>(frame.number), wrong ? " (wrong)" : "", seconds);
      worst_ = std::max(worst_, seconds);
      total_ += seconds;
      wrong_ += wrong ? 1 : 0;
    }
    if (next_ == parts_.size()) {
      session.RequestQuit(0);
      return true;
    }
    asked_ = std::chrono::steady_clock::now();
    const StepMark& target = parts_[next_++];
    if (target.name.empty()) {
      session.RequestSeek(ShowPoint{"", 1, static_cast<double>(target.time) / machine::kPicosPerSecond});
    } else {
      session.RequestSeek(target.Point());
    }
    return true;
  }
  void Finish() override {
    if (kept_ && session_ != nullptr) {
      std::printf("seek: %llu of the seeks from snapshots; the music's samples kept: %.1f MiB\n",
                  static_cast<unsigned long long>(session_->Snapshots().seeks_from_snapshots),
                  static_cast<double>(session_->Snapshots().music_bytes) / (1 << 20));
    }
    std::printf("bench: %zu seeks (chapters, then every 10 s) %s, the longest %.3f s, %.3f s on average, %d on a wrong frame\n", parts_.size(),
                !kept_ ? "from the start"
                : session_ != nullptr && session_->Snapshots().seeks_from_snapshots > 0 ? "from snapshots"
                                                                             : "from the start, with no snapshots to be had",
                worst_,
                parts_.empty() ? 0.0 : total_ / static_cast<double>(parts_.size()), wrong_);
  }
  bool Failed() const override { return wrong_ > 0; }
  // Its waits for keys end as in a run nobody watches.
  bool PressesKeys() const override { return false; }
  bool WantsSnapshots() const override { return kept_; }

 private:
  std::vector<StepMark> parts_;
  bool kept_;
  Session* session_ = nullptr;
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point asked_;
  double worst_ = 0;
  double total_ = 0;
  int wrong_ = 0;
};

// --bench-seek: a seek to every chapter and to every ten seconds, from the
// start and from the second pass's snapshots, with the music mixed as a
// window hears it.
RunResult BenchSeek(machine::MachineConfig config, const std::string& answer) {
  const StepTable table = RunForSteps(config, answer + "\n");
  std::vector<StepMark> parts;
  for (const ChapterMark& chapter : ChapterMarks(table.steps)) parts.push_back(table.steps[chapter.step]);
  // Times within chapters, as the window's ten-second keys reach them.
  for (machine::Picos t = 5 * machine::kPicosPerSecond; t < table.length; t += 10 * machine::kPicosPerSecond) {
    StepMark time;
    time.time = t;
    parts.push_back(time);
  }
  int code = 0;
  for (bool kept : {false, true}) {
    Options options;
    Session session(options);
    session.AddSink(std::make_unique<SeekTimer>(parts, kept));
    std::istringstream input(answer + "\n");
    std::ostream silent(nullptr);
    code = std::max(code, session.Run(Unseen(config, input, silent)));
  }
  return RunResult::Exit(code);
}

}  // namespace

Plan ReadPlan(const std::vector<std::string>& words, const char* argv0) {
  Plan plan;
  auto refuse = [&plan](int code, std::string message) {
    plan.action = Plan::Action::kRefuse;
    plan.exit_code = code;
    plan.message = std::move(message);
    return plan;
  };
  Options& options = plan.options;
  // -h and -V as the first word ask for the help and the version: that
  // word would be the show's first parameter, which the show never reads.
  if (!words.empty() && (words.front() == "-h" || words.front() == "-V")) {
    plan.action = words.front() == "-h" ? Plan::Action::kHelp : Plan::Action::kVersion;
    return plan;
  }
  if (std::string error = ParseOptions(words, options); !error.empty()) {
    return refuse(kExitUsage, error + " (see brenthaly --help)");
  }
  if (options.help) {
    plan.action = Plan::Action::kHelp;
    return plan;
  }
  if (options.version) {
    plan.action = Plan::Action::kVersion;
    return plan;
  }
  if (options.floor && !options.bench) return refuse(kExitUsage, "option --floor goes with --bench");

  std::optional<CaptureKind> kind;
  if (options.capture) {
    const std::string name = options.capture->string();
    kind = KindOfCapture(name);
    if (*kind == CaptureKind::kRefused) {
      return refuse(kExitUsage, "--capture " + Echo(name) +
                                    ": a capture is a video file (.mkv or .mp4) or a directory of PNG frames "
                                    "(an existing directory, a name ending in / or a name without an extension)");
    }
    if (options.lossless && !(*kind == CaptureKind::kVideo && LowerExtension(*options.capture) == ".mkv")) {
      return refuse(kExitUsage, "--lossless records to a .mkv file, not to " + Echo(name));
    }
  }

  // Two outputs of the run that are one file would mix or lose each other.
  {
    std::vector<std::pair<std::string, std::filesystem::path>> outputs;
    if (options.trace) outputs.emplace_back("--trace", *options.trace);
    if (options.study_trace) outputs.emplace_back("--study-trace", *options.study_trace);
    if (kind == CaptureKind::kVideo) outputs.emplace_back("--capture", *options.capture);
    if (kind == CaptureKind::kPngDirectory) {
      outputs.emplace_back("--capture", *options.capture / "frames.tsv");
      outputs.emplace_back("--capture", *options.capture / "sound.wav");
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      for (std::size_t j = i + 1; j < outputs.size(); ++j) {
        const auto& [first, a] = outputs[i];
        const auto& [second, b] = outputs[j];
        const bool frame = kind == CaptureKind::kPngDirectory && first != "--capture" && second == "--capture" &&
                           LooksLikeFrame(a.filename().string()) &&
                           SameOutput(a.parent_path().empty() ? "." : a.parent_path(), *options.capture);
        if (frame || (first != second && SameOutput(a, b))) {
          return refuse(kExitUsage, first + " and " + second + " name the same file, " + Echo(a.string()) +
                                        ": each output of a run needs its own");
        }
      }
    }
  }

  machine::MachineConfig& config = plan.config;
  config.data_dir = options.data ? *options.data : DefaultDataDirectory(argv0);
  if (!std::filesystem::is_directory(config.data_dir)) {
    return refuse(kExitIoError, "the data directory " + Echo(config.data_dir.string()) + " does not exist");
  }
  if (::access(config.data_dir.c_str(), R_OK | X_OK) != 0) {
    return refuse(kExitIoError, "cannot read the data directory " + Echo(config.data_dir.string()) + ": " +
                                    std::strerror(errno));
  }
  config.parameters = options.show_parameters;
  if (const char* midas = std::getenv("MIDAS")) config.midas_environment = midas;

  plan.ffmpeg = FindProgram("ffmpeg");
  if (kind == CaptureKind::kVideo) {
    if (!plan.ffmpeg) {
      return refuse(kExitIoError, "--capture " + Echo(options.capture->string()) +
                                      " records through the ffmpeg program, which is not installed "
                                      "(apt-get install ffmpeg)");
    }
    std::error_code ec;
    if (std::filesystem::exists(*options.capture, ec) && !options.force) {
      return refuse(kExitIoError, Echo(options.capture->string()) + " exists; --force replaces it");
    }
    plan.video = VideoCapture{*options.capture, *plan.ffmpeg, {}, 0};
  } else if (kind == CaptureKind::kPngDirectory) {
    // What the folder holds is looked at once it is this run's (CreatePngSink).
    plan.png_directory = *options.capture;
  }
  if (plan.video || plan.ffmpeg) {
    // The same settings for a recording nobody asked for (no display).
    plan.video_settings.scale = options.capture_scale;
    plan.video_settings.lossless = options.lossless;
    plan.video_settings.rate = options.capture_rate;
    if (plan.video) plan.video->settings = plan.video_settings;
  }
  plan.trace = options.trace;
  // A capture runs as fast as it can, without a window.
  plan.window = !options.headless && !options.capture;
  return plan;
}

namespace {

// The plan carried out, to its one result.
RunResult Execute(Plan plan) {
  switch (plan.action) {
    case Plan::Action::kRefuse:
      return Fail(plan.exit_code, plan.message);
    case Plan::Action::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return RunResult::Exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : kExitIoError);
    case Plan::Action::kVersion:
      std::printf("brenthaly %s\n%s", BRENTHALY_VERSION, kVersionText);
      return RunResult::Exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : kExitIoError);
    case Plan::Action::kRun:
      break;
  }
  const Options& options = plan.options;
  machine::MachineConfig& config = plan.config;
  std::optional<VideoCapture>& video = plan.video;
  // The runs before the run (the lists, the study's table, --from) end on a
  // signal too.
  InstallInterruptHandlers();
  if (options.answer) {
    const LongShowNote note = LongShow(config, *options.answer);
    if (note.endless) {
      std::fprintf(stderr, "brenthaly: the answer %s makes the show endless\n", Echo(*options.answer).c_str());
    } else if (note.length) {
      const auto seconds = static_cast<long long>(*note.length / machine::kPicosPerSecond);
      std::fprintf(stderr, "brenthaly: the answer %s makes the show about %lld:%02lld:%02lld long\n",
                   Echo(*options.answer).c_str(), seconds / 3600, seconds / 60 % 60, seconds % 60);
    }
    if (Session::interrupted.load()) return RunResult::Exit(kExitInterrupted);
  }
  if (options.list_steps) return PrintSteps(config, options.answer.value_or("0"));
  if (options.list_chapters) return PrintChapters(config, options.answer.value_or("0"));
  if (options.bench_seek) return BenchSeek(config, options.answer.value_or("0"));
  if (options.bench_study) {
    const auto start = std::chrono::steady_clock::now();
    const int code = BenchStudy(
        config, options.answer.value_or("1"),
        [start] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(); },
        [](const std::string& line) { std::printf("%s\n", line.c_str()); });
    return RunResult::Exit(code);
  }

  // A step that the script does not have is refused before the run.
  if (const auto error = CheckPoints(options)) return Fail(kExitUsage, *error);

  Session session(options);
  std::string error;
  bool windowed = false;
  // A study answers as --answer says (0 without it), before the run: its
  // frames are those of a whole run with that answer.
  const std::optional<std::string> given = options.study ? std::optional(options.answer.value_or("0")) : options.answer;
  if (options.study) {
    if (!plan.window) return Fail(kExitUsage, "--study opens a window: not with --headless or --capture");
    if (!options.study_find.empty()) {
      std::string why;
      if (!ParseFind(options.study_find, why)) return Fail(kExitUsage, "option --study-find: " + why);
    }
    auto run = std::make_unique<StudyRun>(RunForStudy(config, *given + "\n"));
    if (run->steps.exit_code == kExitInterrupted) return RunResult::Exit(kExitInterrupted);
    auto sink = CreateStudyWindowSink(options.study_frame, std::move(run), options.study_find, error);
    if (!sink) return Fail(kExitIoError, "--study needs a display: " + error);
    session.AddSink(std::move(sink));
    windowed = true;
    TakeInterruptForWindow();
  } else if (plan.window) {
    WindowOpened window = CreateWindowSink(options, error);
    if (window.sink) {
      // A host without sound output plays the show silent; the show's own
      // sound card stays what the kit's options make it.
      session.AddSink(std::move(window.sink));
      windowed = true;
      TakeInterruptForWindow();
    } else if (plan.ffmpeg) {
      video = VideoCapture{FreeVideoName(), *plan.ffmpeg, plan.video_settings, 0};
      std::fprintf(stderr, "brenthaly: no display (%s); recording the show to %s instead\n", error.c_str(),
                   Echo(video->file.string(), 200).c_str());
    } else {
      std::fprintf(stderr, "brenthaly: no display (%s); running headless\n", error.c_str());
    }
  }
  // The answer: given on the command line, typed in the window, or read
  // from standard input.
  std::istringstream given_answer;
  if (given) {
    given_answer.str(*given + "\n");
    config.input = &given_answer;
    config.console_input = machine::ConsoleInput::kStream;
  } else {
    config.console_input = AnswerSource(plan.standard_input.value_or(ClassifyInput(STDIN_FILENO)), windowed);
  }

  // The console's lines: a sound-kit error the show writes on its screen is
  // also said on standard error.
  LastLine shown_lines(std::cout.rdbuf());
  std::ostream shown(&shown_lines);
  config.output = &shown;
  LastLine unseen_lines(nullptr);
  std::ostream unseen(&unseen_lines);

  // A recording on a terminal shows how far it is: a first run at full
  // speed, unseen, finds where it ends. It takes the console's answer; the
  // recorded run is given the same one, and its console lines are not
  // repeated.
  std::istringstream replay;
  if (video && ::isatty(STDERR_FILENO)) {
    Session measure(options);
    const int code = measure.Run(config);
    if (Session::interrupted.load() || code == kExitInterrupted) return RunResult::Exit(kExitInterrupted);
    video->total_end = measure.Figures().shown_until;
    replay.str(measure.Answer().value_or(""));
    config.input = &replay;
    config.output = &unseen;
    config.console_input = machine::ConsoleInput::kStream;
  }

  // --bench --floor: a first run counts the show's accesses (and takes the
  // console's answer, which the timed run is given again).
  AccessCounter counter;
  if (options.bench && options.floor) {
    Session count(options);
    count.SetWatcher(&counter);
    const int code = count.Run(config);
    if (Session::interrupted.load() || code == kExitInterrupted) return RunResult::Exit(kExitInterrupted);
    replay.str(count.Answer().value_or(""));
    config.input = &replay;
    config.output = &unseen;
    config.console_input = machine::ConsoleInput::kStream;
  }

  if (plan.trace) {
    auto sink = CreateTraceSink(*plan.trace, error);
    if (!sink) return Fail(kExitIoError, error);
    session.AddSink(std::move(sink));
  }
  if (options.study_trace) {
    auto sink = CreateStudyTraceSink(*options.study_trace, error);
    if (!sink) return Fail(kExitIoError, error);
    session.AddSink(std::move(sink));
  }
  if (video) {
    auto sink = CreateVideoSink(*video, error);
    if (!sink) return Fail(kExitIoError, error);
    session.AddSink(std::move(sink));
  } else if (plan.png_directory) {
    auto frames = CreatePngSink(*plan.png_directory, options.force, error);
    if (!frames) return Fail(kExitIoError, error);
    session.AddSink(std::move(frames));
    auto sound = CreateWavSink(*plan.png_directory / "sound.wav", error);
    if (!sound) return Fail(kExitIoError, error);
    session.AddSink(std::move(sound));
  }

  const auto wall_start = std::chrono::steady_clock::now();
  RunResult result = RunResult::Exit(session.Run(std::move(config)));
  int& code = result.code;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  if (!session.ErrorMessage().empty()) result.Say(session.ErrorMessage());
  if (code == 1 && session.ErrorMessage().empty()) {
    // The sound kit's error, on the text screen (and standard output).
    const std::string& line = config.output == &unseen ? unseen_lines.Line() : shown_lines.Line();
    const bool seen = config.output == &shown && OutputIsError();
    if (!line.empty() && !seen) result.Say("brenthaly: " + line);
  }
  // A signal is why the run ended, even when what it stopped then failed.
  if ((code == 0 || code == kExitIoError) && Session::interrupted.load()) code = kExitInterrupted;
  if (const auto never = CheckFromCame(options, session); never && code == 0) result.Fail(kExitUsage, *never);
  if (options.bench) {
    const double virtual_seconds = static_cast<double>(session.Figures().virtual_time) / machine::kPicosPerSecond;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("bench: virtual time %.2f s, wall time %.3f s, %.0f times real time, %llu frames, peak memory %.1f MiB\n",
                virtual_seconds, wall, wall > 0 ? virtual_seconds / wall : 0.0,
                static_cast<unsigned long long>(session.Figures().frames_shown), static_cast<double>(usage.ru_maxrss) / 1024.0);
    if (options.floor) {
      const double floor = FloorSeconds(counter.Counts());
      std::printf("floor: %.3f s for the same accesses; the show takes %.2f times its floor\n", floor,
                  floor > 0 ? wall / floor : 0.0);
      const double bandwidth = BandwidthFloorSeconds(counter.Counts());
      std::printf("bandwidth floor: %.4f s for the same bytes in runs; the show takes %.1f times it\n", bandwidth,
                  bandwidth > 0 ? wall / bandwidth : 0.0);
    }
  }
  std::cout.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
    if (code == 0) result.Fail(kExitIoError, "cannot write to standard output");
  }
  return result;
}

}  // namespace

int RunPlan(Plan plan) {
  const RunResult result = Execute(std::move(plan));
  const std::string text = result.Text();
  if (!text.empty()) std::fputs(text.c_str(), stderr);
  return result.code;
}

int Main(const std::vector<std::string>& words, const char* argv0) {
  // What standard input is, before any descriptor is opened: a closed one
  // would otherwise be the first file the program opens.
  const InputKind standard_input = ClassifyInput(STDIN_FILENO);
  HoldStandardDescriptors();
  Plan plan = ReadPlan(words, argv0);
  plan.standard_input = standard_input;
  return RunPlan(std::move(plan));
}

}  // namespace brenthaly::host
