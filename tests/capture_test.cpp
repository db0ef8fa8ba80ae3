// Captures and traces that survive what goes wrong: signals, ffmpeg going
// away, files that cannot be written, names that are not what they seem;
// and the capture options (scale, rate, lossless, the PNG folder's extras).
// Whole runs of the built program as a child process.
#include <fcntl.h>
#include <grp.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <csignal>
#include <cstdio>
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
using Clock = std::chrono::steady_clock;

// A child process in its own process group, its output in files.
class Child {
 public:
  struct Setup {
    std::vector<std::string> args;  // args[0] is the program
    fs::path cwd;
    std::optional<fs::path> input;  // default: a file holding "0\n"
    std::string path_prefix;        // put before $PATH
  };

  explicit Child(const Setup& setup) {
    std::ofstream(io_.Path() / "in") << "0\n";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const fs::path input = setup.input.value_or(io_.Path() / "in");
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (io_.Path() / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (io_.Path() / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> words = setup.args;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      // No display: a run without a capture is headless.
      if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=")) continue;
      if (entry.starts_with("PATH=") && !setup.path_prefix.empty()) {
        env_words.push_back("PATH=" + setup.path_prefix + ":" + std::string(entry.substr(5)));
      } else {
        env_words.emplace_back(entry);
      }
    }
    std::vector<char*> env;
    for (auto& e : env_words) env.push_back(e.data());
    env.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << setup.args[0] << ": " << std::strerror(rc);
      pid_ = -1;
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The signal to the child alone, or to its whole process group.
  void Signal(int signal, bool group) const {
    if (pid_ > 0) ::kill(group ? -pid_ : pid_, signal);
  }

  // The exit code (128 + the signal that ended it), or -1 when it did not
  // end by the deadline (it is then killed).
  int Wait(std::chrono::seconds limit = std::chrono::seconds(180)) {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        ADD_FAILURE() << "the program did not end";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

  // Waits until `ready()` or the deadline; false at the deadline.
  static bool Until(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    while (!ready()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::string Out() const { return ReadText(io_.Path() / "out"); }
  std::string Err() const { return ReadText(io_.Path() / "err"); }
  pid_t Pid() const { return pid_; }

 private:
  TempDir io_;
  pid_t pid_ = -1;
};

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

Outcome Brenthaly(const std::vector<std::string>& args, const fs::path& cwd, const std::string& path_prefix = "") {
  std::vector<std::string> words{BRENTHALY_EXE};
  words.insert(words.end(), args.begin(), args.end());
  Child child({words, cwd, std::nullopt, path_prefix});
  Outcome outcome;
  outcome.code = child.Wait();
  outcome.out = child.Out();
  outcome.err = child.Err();
  return outcome;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::optional<fs::path> Ffprobe() {
  if (!host::FindProgram("ffmpeg")) return std::nullopt;
  return host::FindProgram("ffprobe");
}

// A field of a media file's first stream of a type, as ffprobe gives it.
std::map<std::string, std::string> Stream(const fs::path& file, const std::string& type) {
  const auto ffprobe = Ffprobe();
  std::vector<std::string> args{ffprobe->string(), "-v", "error", "-select_streams", type == "video" ? "v:0" : "a:0",
                                "-count_frames", "-show_entries",
                                "stream=nb_read_frames,r_frame_rate,width,height,pix_fmt:stream_tags=DURATION", "-of",
                                "default=noprint_wrappers=1", "file:" + file.string()};
  Child probe({args, file.parent_path(), std::nullopt, ""});
  EXPECT_EQ(probe.Wait(), 0) << probe.Err();
  std::map<std::string, std::string> fields;
  std::istringstream lines(probe.Out());
  std::string line;
  while (std::getline(lines, line)) {
    if (const auto eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// The frames of a trace: time, size and hash.
struct TracedFrame {
  double t = 0.0;
  int width = 0;
  int height = 0;
  std::uint64_t hash = 0;
};

std::vector<TracedFrame> TraceFrames(const fs::path& file) {
  std::vector<TracedFrame> frames;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    TracedFrame f;
    std::uint64_t number = 0;
    unsigned start = 0;
    if (std::sscanf(line.c_str(), "{\"frame\":%" SCNu64 ",\"t\":%lf,\"start\":%u,\"width\":%d,\"height\":%d,\"hash\":\"%" SCNx64,
                    &number, &f.t, &start, &f.width, &f.height, &f.hash) == 6) {
      frames.push_back(f);
    }
  }
  return frames;
}

std::uint64_t Fnv1a(const std::uint8_t* data, std::size_t size) {
  machine::Fnv1a64 hash;
  hash.Add({data, size});
  return hash.value;
}

// ---------------------------------------------------------------------------
// Names: what --capture makes of them, decided before the run.

TEST(CaptureNameTest, RefusedAndExistingNames) {
  TempDir tmp;
  std::ofstream(tmp.Path() / "old.mkv") << "keep";
  fs::create_directory(tmp.Path() / "old");
  std::ofstream(tmp.Path() / "old" / "sound.wav") << "keep";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--capture", "x.avi"}, host::kExitUsage, "a capture is a video file (.mkv or .mp4) or a directory"},
      {{"--capture", "x.mp4", "--lossless"}, host::kExitUsage, "--lossless records to a .mkv file"},
      {{"--capture", "x.mP4", "--lossless"}, host::kExitUsage, "--lossless records to a .mkv file"},
      {{"--capture", "old.mkv"}, host::kExitIoError, "old.mkv exists; --force replaces it"},
      {{"--capture", "old"}, host::kExitIoError, "sound.wav exists; --force replaces the capture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Outcome run = Brenthaly(c.args, tmp.Path());
    EXPECT_EQ(run.code, c.code);
    EXPECT_TRUE(Has(run.err, c.message)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");  // the show never started
  }
  EXPECT_FALSE(fs::exists(tmp.Path() / "x.avi"));
  EXPECT_EQ(ReadText(tmp.Path() / "old.mkv"), "keep");
  EXPECT_EQ(ReadText(tmp.Path() / "old" / "sound.wav"), "keep");
}

// Names that ffmpeg would read as a protocol, an option or a stream are
// plain files here.
TEST(CaptureNameTest, VideoNamesAreFiles) {
  if (!Ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  TempDir tmp;
  std::ofstream(tmp.Path() / "replaced.mkv") << "old";
  for (const std::string name : {"pipe:1.mkv", "file:x.mkv", "show-12:30.mkv", "=-f.mkv", "replaced.mkv"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> args{"--capture", name, "--until", "SetUnchainedMode", "--capture-scale", "1"};
    if (name == "replaced.mkv") args.emplace_back("--force");
    const Outcome run = Brenthaly(args, tmp.Path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Has(run.err, "recorded in " + name)) << run.err;
    EXPECT_GT(std::atoi(Stream(tmp.Path() / name, "video")["nb_read_frames"].c_str()), 30);
  }
  EXPECT_FALSE(fs::exists(tmp.Path() / "x.mkv"));
  EXPECT_FALSE(fs::exists(tmp.Path() / "f.mkv"));
}

// ---------------------------------------------------------------------------
// Signals.

// Waits until the encoder has written some of the video, so that there is
// something to keep.
bool Recording(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().find(".brenthaly-") != std::string::npos &&
        fs::file_size(entry.path(), ec) > 100000 && !ec) {
      return true;
    }
  }
  return false;
}

// Ctrl+C reaches the whole process group of the terminal; SIGTERM comes to
// the program alone. Either way the file is finished and says how long it is.
TEST(CaptureSignalTest, InterruptedVideoIsKept) {
  if (!Ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  for (const auto& [signal, group] : {std::pair{SIGINT, true}, std::pair{SIGTERM, false}}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir tmp;
    Child child({{BRENTHALY_EXE, "--capture", "show.mkv", "--capture-scale", "1"}, tmp.Path(), std::nullopt, ""});
    ASSERT_TRUE(Child::Until([&] { return Recording(tmp.Path()); })) << child.Err();
    child.Signal(signal, group);
    EXPECT_EQ(child.Wait(), host::kExitInterrupted);
    const std::string err = child.Err();
    EXPECT_TRUE(Has(err, "brenthaly: interrupted; show.mkv holds 0:")) << err;
    const auto video = Stream(tmp.Path() / "show.mkv", "video");
    const auto audio = Stream(tmp.Path() / "show.mkv", "audio");
    const double seconds = Duration(video.count("TAG:DURATION") ? video.at("TAG:DURATION") : "");
    EXPECT_GT(seconds, 1.0);
    EXPECT_NEAR(Duration(audio.count("TAG:DURATION") ? audio.at("TAG:DURATION") : ""), seconds, 0.1);
    // The length said is the length kept, to the tenth.
    int minutes = -1;
    double rest = -1.0;
    ASSERT_EQ(std::sscanf(err.substr(err.find("holds ")).c_str(), "holds %d:%lf", &minutes, &rest), 2) << err;
    EXPECT_NEAR(minutes * 60 + rest, seconds, 0.051) << err;
    // Nothing of the capture's work is left.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp.Path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"show.mkv"});
  }
}

// At the start-up question, a signal ends the read and the run: on a quiet
// input (the read waits) and on one that never stops giving empty lines.
TEST(CaptureSignalTest, SignalAtTheQuestionEndsTheRun) {
  TempDir tmp;
  const fs::path fifo = tmp.Path() / "quiet";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    Child child({{"/bin/sh", "-c", std::string("exec \"") + BRENTHALY_EXE + "\" --headless --frames 10 < quiet"},
                 tmp.Path(), std::nullopt, ""});
    // Opened for writing, never written: the read blocks.
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(Child::Until([&] { return Has(child.Out(), "PrEsS BuTToN 0."); })) << child.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child.Signal(SIGINT, true);
    EXPECT_EQ(child.Wait(std::chrono::seconds(10)), host::kExitInterrupted) << child.Err();
    ::close(writer);
  }
  ASSERT_EQ(::mkfifo((tmp.Path() / "lines").c_str(), 0600), 0);
  {
    Child child({{"/bin/sh", "-c",
                  std::string("yes '' > lines & exec \"") + BRENTHALY_EXE + "\" --headless --frames 10 < lines"},
                 tmp.Path(), std::nullopt, ""});
    ASSERT_TRUE(Child::Until([&] { return Has(child.Out(), "PrEsS BuTToN 0."); })) << child.Err();
    child.Signal(SIGINT, true);
    EXPECT_EQ(child.Wait(std::chrono::seconds(10)), host::kExitInterrupted) << child.Err();
  }
}

// ---------------------------------------------------------------------------
// Failures: each says what and where, and ends with 74.

// An ffmpeg that encodes the first 50 frames it is given, then fails as on
// a full disk.
void FakeFfmpeg(const fs::path& dir, const fs::path& real) {
  const fs::path script = dir / "ffmpeg";
  std::ofstream(script) << "#!/bin/sh\n"
                           "case \" $* \" in *' pipe:0 '*)\n"
                           "  n=$#; i=0\n"
                           "  for a; do i=$((i+1)); shift; [ $i -lt $n ] && set -- \"$@\" \"$a\"; last=$a; done\n"
                           "  '" << real.string() << "' \"$@\" -frames:v 50 -shortest \"$last\"\n"
                           "  echo 'fake: av_interleaved_write_frame(): No space left on device' >&2\n"
                           "  exit 1;;\n"
                           "esac\n"
                           "exec '" << real.string() << "' \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
}

TEST(CaptureFailureTest, FfmpegStoppingKeepsWhatItEncoded) {
  if (!Ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  TempDir tmp;
  fs::create_directory(tmp.Path() / "bin");
  FakeFfmpeg(tmp.Path() / "bin", *host::FindProgram("ffmpeg"));
  const Outcome run = Brenthaly({"--capture", "out.mkv", "--capture-scale", "1", "--from", "ZoomerRotator"},
                                tmp.Path(), (tmp.Path() / "bin").string());
  EXPECT_EQ(run.code, host::kExitIoError);
  EXPECT_TRUE(Has(run.err, "brenthaly: ffmpeg stopped: fake: av_interleaved_write_frame(): No space left on device; "
                           "what was recorded is kept in out.partial.mkv, which holds 0:00."))
      << run.err;
  // The target is complete or absent.
  EXPECT_FALSE(fs::exists(tmp.Path() / "out.mkv"));
  EXPECT_EQ(Stream(tmp.Path() / "out.partial.mkv", "video")["nb_read_frames"], "50");
}

TEST(CaptureFailureTest, WritesThatFailEndTheRun) {
  TempDir tmp;
  // The sound on a full disk.
  fs::create_directory(tmp.Path() / "sound");
  fs::create_symlink("/dev/full", tmp.Path() / "sound" / "sound.wav");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--headless", "--trace", "/dev/full"}, "cannot write the trace file /dev/full: No space left on device"},
      {{"--headless", "--trace", "/proc/version"}, "cannot write the trace file /proc/version"},
      {{"--capture", "sound", "--frames", "600", "--force"},
       "cannot write the sound file sound/sound.wav: No space left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const Outcome run = Brenthaly(c.args, tmp.Path());
    EXPECT_EQ(run.code, host::kExitIoError);
    EXPECT_TRUE(Has(run.err, "brenthaly: " + c.message)) << run.err;
  }
}

// The sound kit's error is on the text screen, and said on standard error
// too (where a capture or a script looks for it).
TEST(CaptureFailureTest, SoundKitErrorIsOnStandardError) {
  TempDir tmp;
  const Outcome run = Brenthaly({"--headless", "--data", "/"}, tmp.Path());
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(Has(run.out, "MIDAS Error: ")) << run.out;
  EXPECT_TRUE(Has(run.err, "brenthaly: MIDAS Error: ")) << run.err;
}

// ---------------------------------------------------------------------------
// Options for uploaders and archivists.

TEST(CaptureOptionTest, ScaleGivesTheVideoSize) {
  if (!Ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  TempDir tmp;
  for (const int scale : {1, 3, 9}) {
    SCOPED_TRACE(scale);
    std::string name = "s";
    name += std::to_string(scale);
    name += ".mkv";
    const Outcome run = Brenthaly({"--capture", name, "--capture-scale", std::to_string(scale), "--frames", "3"},
                                  tmp.Path());
    ASSERT_EQ(run.code, 0) << run.err;
    auto video = Stream(tmp.Path() / name, "video");
    EXPECT_EQ(video["width"], std::to_string(320 * scale));
    EXPECT_EQ(video["height"], std::to_string(240 * scale));
  }
}

// A stretch of the 320 x 240 mode: about a second and a half.
const std::vector<std::string> kGraphicsStretch{"--from", "ZoomerRotator", "--until", "32"};

TEST(CaptureOptionTest, RateResamplesByTime) {
  if (!Ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  TempDir tmp;
  std::vector<std::string> args{"--capture", "v.mkv", "--capture-rate", "60", "--capture-scale", "1", "--trace",
                                "t.jsonl"};
  args.insert(args.end(), kGraphicsStretch.begin(), kGraphicsStretch.end());
  const Outcome run = Brenthaly(args, tmp.Path());
  ASSERT_EQ(run.code, 0) << run.err;
  const auto frames = TraceFrames(tmp.Path() / "t.jsonl");
  ASSERT_GT(frames.size(), 60u);
  auto video = Stream(tmp.Path() / "v.mkv", "video");
  EXPECT_EQ(video["r_frame_rate"], "60/1");
  // One video frame per 1/60 s of the frames' time, sampled at the middle
  // of each: the first frame's time began one machine frame before its end.
  const double period = (frames.back().t - frames.front().t) / static_cast<double>(frames.size() - 1);
  const double span = frames.back().t - (frames.front().t - period);
  const double expected = std::ceil(span * 60.0 - 0.5);
  EXPECT_NEAR(std::atof(video["nb_read_frames"].c_str()), expected, 1.0) << span;
}

// At scale 1 a lossless video's 320 x 240 frames are the program's frames
// exactly: the same RGB as the PNG frames and the trace's hashes.
TEST(CaptureOptionTest, LosslessFramesAreThePngFrames) {
  if (!Ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  TempDir tmp;
  std::vector<std::string> args{"--capture", "v.mkv", "--lossless", "--capture-scale", "1", "--trace", "t.jsonl"};
  args.insert(args.end(), kGraphicsStretch.begin(), kGraphicsStretch.end());
  const Outcome run = Brenthaly(args, tmp.Path());
  ASSERT_EQ(run.code, 0) << run.err;
  const auto frames = TraceFrames(tmp.Path() / "t.jsonl");
  ASSERT_GT(frames.size(), 60u);
  const auto ffmpeg = host::FindProgram("ffmpeg");
  Child decode({{ffmpeg->string(), "-v", "error", "-i", "file:v.mkv", "-map", "0:v", "-f", "rawvideo", "-pix_fmt",
                 "rgb24", "file:v.rgb"},
                tmp.Path(), std::nullopt, ""});
  ASSERT_EQ(decode.Wait(), 0) << decode.Err();
  const std::string rgb = ReadText(tmp.Path() / "v.rgb");
  constexpr std::size_t kFrameBytes = 320 * 240 * 3;
  ASSERT_EQ(rgb.size(), frames.size() * kFrameBytes);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].width, 320);
    ASSERT_EQ(frames[i].height, 240);
    const auto* data = reinterpret_cast<const std::uint8_t*>(rgb.data() + i * kFrameBytes);
    ASSERT_EQ(Fnv1a(data, kFrameBytes), frames[i].hash) << "frame " << i;
  }
  EXPECT_EQ(Stream(tmp.Path() / "v.mkv", "video")["pix_fmt"], "bgr0");
}

// A PNG frame decoded to RGB, and its pHYs chunk.
struct DecodedPng {
  std::vector<std::uint8_t> rgb;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  png_uint_32 per_unit_x = 0;
  png_uint_32 per_unit_y = 0;
};

std::optional<DecodedPng> ReadPng(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  DecodedPng out;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return std::nullopt;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  int unit = 0;
  png_get_pHYs(png, info, &out.per_unit_x, &out.per_unit_y, &unit);
  png_set_palette_to_rgb(png);
  png_read_update_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  EXPECT_EQ(png_get_rowbytes(png, info), out.width * 3);
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  for (png_uint_32 y = 0; y < out.height; ++y) png_read_row(png, &out.rgb[y * out.width * 3], nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return out;
}

// The text screen (720 x 400) and the 320 x 240 mode: each frame decodes to
// the traced pixels, says its pixels' shape for a 4:3 picture, and has its
// line in frames.tsv.
TEST(CaptureOptionTest, PngFramesCarryAspectAndTimes) {
  struct Case {
    std::vector<std::string> args;
    png_uint_32 x, y;  // pixels per unit
  };
  const std::vector<Case> cases = {
      {{"--frames", "5"}, 27, 20},
      {{"--from", "ZoomerRotator", "--frames", "5"}, 1, 1},
      // A fade: the same pixels under another palette each frame, so every
      // frame after the first reuses the first one's compressed image.
      {{"--from", "FadeToWhite#2", "--frames", "5"}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir tmp;
    std::vector<std::string> args{"--capture", "frames", "--trace", "t.jsonl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Brenthaly(args, tmp.Path());
    ASSERT_EQ(run.code, 0) << run.err;
    const auto frames = TraceFrames(tmp.Path() / "t.jsonl");
    ASSERT_EQ(frames.size(), 5u);
    std::istringstream tsv(ReadText(tmp.Path() / "frames" / "frames.tsv"));
    std::string line;
    std::getline(tsv, line);
    EXPECT_EQ(line, "frame\ttime\twidth\theight");
    std::uint64_t first = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(std::getline(tsv, line));
      std::uint64_t number = 0;
      double t = 0;
      int w = 0;
      int h = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%" SCNu64 "\t%lf\t%d\t%d", &number, &t, &w, &h), 4) << line;
      if (i == 0) first = number;
      EXPECT_EQ(number, first + i);
      EXPECT_DOUBLE_EQ(t, frames[i].t);
      EXPECT_EQ(w, frames[i].width);
      EXPECT_EQ(h, frames[i].height);
      char name[32];
      std::snprintf(name, sizeof name, "%06" PRIu64 ".png", number);
      const auto png = ReadPng(tmp.Path() / "frames" / name);
      ASSERT_TRUE(png) << name;
      EXPECT_EQ(png->width, static_cast<png_uint_32>(w));
      EXPECT_EQ(png->height, static_cast<png_uint_32>(h));
      EXPECT_EQ(png->per_unit_x, c.x);
      EXPECT_EQ(png->per_unit_y, c.y);
      EXPECT_EQ(Fnv1a(png->rgb.data(), png->rgb.size()), frames[i].hash) << name;
    }
    EXPECT_FALSE(std::getline(tsv, line));
  }
}

// ---------------------------------------------------------------------------
// ffmpeg that gets stuck: every wait on it ends on a signal, and nothing of
// it is left running.

bool Alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

TEST(CaptureStuckTest, SignalsEndTheWaitForAStuckFfmpeg) {
  struct Case {
    std::string name;
    std::string body;  // the fake ffmpeg, after it has written its pid
    std::vector<std::string> args;
    int signals;  // Ctrl+C pressed this many times
    std::chrono::seconds limit;
  };
  const std::vector<Case> cases = {
      {"never reads", "exec sleep 100000\n", {"--capture", "x.mkv", "--capture-scale", "1"}, 1,
       std::chrono::seconds(15)},
      {"never reads, Ctrl+C twice", "exec sleep 100000\n", {"--capture", "x.mkv", "--capture-scale", "1"}, 2,
       std::chrono::seconds(5)},
      {"closes its input and never ends", "exec 0<&- 3<&-\nexec sleep 100000\n",
       {"--capture", "x.mkv", "--capture-scale", "1"}, 1, std::chrono::seconds(15)},
      {"hangs at the end", "cat <&3 >/dev/null &\ncat >/dev/null\nwait\nexec sleep 100000\n",
       {"--capture", "x.mkv", "--capture-scale", "1", "--frames", "20"}, 1, std::chrono::seconds(15)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::create_directory(tmp.Path() / "bin");
    const fs::path script = tmp.Path() / "bin" / "ffmpeg";
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << (tmp.Path() / "ffmpeg.pid").string() << ".new'\nmv '"
                          << (tmp.Path() / "ffmpeg.pid").string() << ".new' '" << (tmp.Path() / "ffmpeg.pid").string()
                          << "'\n"
                          << c.body;
    fs::permissions(script, fs::perms::owner_all);
    std::vector<std::string> words{BRENTHALY_EXE};
    words.insert(words.end(), c.args.begin(), c.args.end());
    Child child({words, tmp.Path(), std::nullopt, (tmp.Path() / "bin").string()});
    ASSERT_TRUE(Child::Until([&] { return fs::exists(tmp.Path() / "ffmpeg.pid"); })) << child.Err();
    const pid_t fake = std::stoi(ReadText(tmp.Path() / "ffmpeg.pid"));
    // Time for the pipes to fill, or the run to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto began = Clock::now();
    for (int i = 0; i < c.signals; ++i) {
      child.Signal(SIGINT, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(child.Wait(c.limit + std::chrono::seconds(5)), host::kExitInterrupted) << child.Err();
    EXPECT_LT(Clock::now() - began, c.limit) << child.Err();
    EXPECT_TRUE(Has(child.Err(), "brenthaly: ffmpeg stopped: it was killed by signal 15")) << child.Err();
    EXPECT_FALSE(Alive(fake));
    EXPECT_FALSE(fs::exists(tmp.Path() / "x.mkv"));
  }
}

// ---------------------------------------------------------------------------
// Limits: a file-size limit (as on a small disk), one process allowed,
// little memory. Each run is a child with the limit set.

// Runs the program under /bin/sh with `limits` (ulimit words) first.
Outcome Limited(const std::string& limits, const std::vector<std::string>& args, const fs::path& cwd) {
  std::string command = limits + "; exec \"" + std::string(BRENTHALY_EXE) + "\"";
  for (const auto& a : args) command += " '" + a + "'";
  Child child({{"/bin/sh", "-c", command}, cwd, std::nullopt, ""});
  Outcome outcome;
  outcome.code = child.Wait();
  outcome.out = child.Out();
  outcome.err = child.Err();
  return outcome;
}

// The frames that frames.tsv lists, and the frame files that exist.
std::pair<std::vector<std::string>, std::vector<std::string>> RowsAndFiles(const fs::path& dir) {
  std::vector<std::string> rows;
  std::istringstream lines(ReadText(dir / "frames.tsv"));
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    char name[32];
    unsigned long long number = 0;
    double t = 0;
    int w = 0;
    int h = 0;
    if (std::sscanf(line.c_str(), "%llu\t%lf\t%d\t%d", &number, &t, &w, &h) != 4) {
      rows.push_back("a cut row: " + line);
      continue;
    }
    std::snprintf(name, sizeof name, "%06llu.png", number);
    rows.emplace_back(name);
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".png" && entry.is_regular_file()) files.push_back(entry.path().filename());
  }
  std::sort(files.begin(), files.end());
  return {rows, files};
}

// What a video cut short holds: each stream's end, read to the end of the
// file by ffprobe, which must have nothing to say about it.
std::pair<double, double> PictureAndSoundEnds(const fs::path& file) {
  const auto ffprobe = Ffprobe();
  Child probe({{ffprobe->string(), "-v", "error", "-show_entries", "packet=codec_type,pts_time,duration_time", "-of",
                "csv=p=0", "file:" + file.string()},
               file.parent_path(), std::nullopt, ""});
  EXPECT_EQ(probe.Wait(), 0);
  EXPECT_EQ(probe.Err(), "") << file;
  double picture = 0;
  double sound = 0;
  std::istringstream lines(probe.Out());
  std::string line;
  while (std::getline(lines, line)) {
    char type[16] = {};
    double pts = 0;
    double duration = 0;
    if (std::sscanf(line.c_str(), "%15[a-z],%lf,%lf", type, &pts, &duration) < 2) continue;
    double& end = std::string(type) == "video" ? picture : sound;
    end = std::max(end, pts + duration);
  }
  return {picture, sound};
}

// A video on a disk that fills: the target is complete or absent, what was
// recorded is kept under the name the message gives, its picture and sound
// end together, and it reads to its end. The full disk is a file-size
// limit here (any user can set one); where the test runs as root and may
// mount, a small tmpfs gives the real "No space left on device" too.
TEST(CaptureLimitTest, AVideoOnAFullDiskIsKept) {
  if (!Ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  struct Case {
    std::string name;
    std::string file;
    bool tmpfs;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ulimit -f, .mkv", "x.mkv", false, "File too large"},
      {"ulimit -f, .Mp4", "x.Mp4", false, "File too large"},
      {"small tmpfs, .mkv", "x.mkv", true, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path dir = tmp.Path();
    std::string limits = "ulimit -f 3000";
    if (c.tmpfs) {
      dir = tmp.Path() / "small";
      fs::create_directory(dir);
      Child mount({{"/bin/mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", dir.string()}, tmp.Path(), std::nullopt, ""});
      if (::geteuid() != 0 || mount.Wait() != 0) {
        std::printf("(no tmpfs can be mounted here: the file-size limit stands for a full disk)\n");
        continue;
      }
      limits = "true";
    }
    const Outcome run =
        Limited(limits, {"--capture", c.file, "--capture-scale", "2", "--from", "ZoomerRotator", "--until", "60"}, dir);
    const fs::path kept = dir / (fs::path(c.file).stem().string() + ".partial" + fs::path(c.file).extension().string());
    EXPECT_EQ(run.code, host::kExitIoError) << run.err;
    EXPECT_TRUE(Has(run.err, c.error + "; what was recorded is kept in " + kept.filename().string() + ", which holds 0:"))
        << run.err;
    EXPECT_FALSE(fs::exists(dir / c.file));
    ASSERT_TRUE(fs::exists(kept)) << run.err;
    const auto [picture, sound] = PictureAndSoundEnds(kept);
    EXPECT_GT(picture, 1.0);
    EXPECT_NEAR(sound, picture, 0.5);
    // "holds" is what the file holds.
    int minutes = -1;
    double seconds = -1;
    ASSERT_EQ(std::sscanf(run.err.substr(run.err.find("which holds ")).c_str(), "which holds %d:%lf", &minutes, &seconds),
              2);
    EXPECT_NEAR(minutes * 60 + seconds, std::min(picture, sound), 0.051);
    // Nothing else is left.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{kept.filename().string()});
    if (c.tmpfs) {
      Child unmount({{"/bin/umount", dir.string()}, tmp.Path(), std::nullopt, ""});
      EXPECT_EQ(unmount.Wait(), 0);
    }
  }
}

// Over a file-size limit a write fails like any other (the file named, 74),
// never by SIGXFSZ; a PNG capture keeps a frames.tsv with exactly the rows
// of the frame files that exist.
TEST(CaptureLimitTest, FileSizeLimitFailsAWrite) {
  TempDir tmp;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--headless", "--trace", "t.jsonl"}, "cannot write the trace file t.jsonl: File too large"},
      {{"--capture", "frames", "--until", "30"}, "cannot write frames/sound.wav: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Outcome run = Limited("ulimit -f 200", c.args, tmp.Path());
    EXPECT_EQ(run.code, host::kExitIoError);
    EXPECT_TRUE(Has(run.err, "brenthaly: " + c.message) || Has(run.err, "brenthaly: cannot write"))
        << run.err;
    EXPECT_TRUE(Has(run.err, "File too large")) << run.err;
    EXPECT_FALSE(Has(run.err, "libpng")) << run.err;
  }
  const auto [rows, files] = RowsAndFiles(tmp.Path() / "frames");
  EXPECT_GT(files.size(), 10u);
  EXPECT_EQ(rows, files);
}

// One process allowed (no thread can be started: the file sinks work on the
// caller's thread), or little address space (no machine on the stack): the
// run is what it always is. As root the process limit is not enforced, so
// the child drops to an unprivileged user id first.
TEST(CaptureLimitTest, FewThreadsOrLittleMemoryChangeNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own memory does not fit these limits";
#else
  TempDir tmp;
  fs::permissions(tmp.Path(), fs::perms::all);
  const std::vector<std::string> args{"--capture", "frames", "--trace", "t.jsonl", "--frames", "200"};
  const Outcome plain = Brenthaly(args, tmp.Path());
  ASSERT_EQ(plain.code, 0) << plain.err;
  const std::string trace = ReadText(tmp.Path() / "t.jsonl");
  const std::string rows = ReadText(tmp.Path() / "frames" / "frames.tsv");
  fs::remove_all(tmp.Path() / "frames");
  fs::remove(tmp.Path() / "t.jsonl");
  std::ofstream(tmp.Path() / "answer") << "0\n";
  struct Case {
    std::string name;
    std::function<void()> limit;  // in the child, before it starts the program
  };
  const std::vector<Case> cases = {
      {"one process", [] {
         // A user id of its own (not nobody's, whose processes other tests
         // count): the limit counts this user's processes.
         constexpr uid_t kUnprivileged = 65533;
         if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivileged) != 0 ||
                                  ::setuid(kUnprivileged) != 0)) {
           ::_exit(125);
         }
         const rlimit one{1, 1};
         if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(125);
       }},
      {"90 MB of address space", [] {
         const rlimit little{90000 * 1024, 90000 * 1024};
         if (::setrlimit(RLIMIT_AS, &little) != 0) ::_exit(125);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = ::fork();
    if (pid == 0) {
      c.limit();
      if (::chdir(tmp.Path().c_str()) != 0) ::_exit(125);
      const int in = ::open((tmp.Path() / "answer").c_str(), O_RDONLY);
      ::dup2(in, 0);
      const int out = ::open("/dev/null", O_WRONLY);
      ::dup2(out, 1);
      const int err = ::open((tmp.Path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ::dup2(err, 2);
      std::vector<std::string> words{BRENTHALY_EXE};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(tmp.Path() / "err");
    EXPECT_EQ(ReadText(tmp.Path() / "t.jsonl"), trace);
    EXPECT_EQ(ReadText(tmp.Path() / "frames" / "frames.tsv"), rows);
    fs::remove_all(tmp.Path() / "frames");
    fs::remove(tmp.Path() / "t.jsonl");
  }
#endif
}

// ---------------------------------------------------------------------------
// Names at which nothing can be written without waiting: refused at once.

TEST(CaptureNameTest, FifosAndDevicesDoNotBlock) {
  TempDir tmp;
  fs::create_directory(tmp.Path() / "frames");
  ASSERT_EQ(::mkfifo((tmp.Path() / "frames" / "frames.tsv").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((tmp.Path() / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((tmp.Path() / "fifo.mkv").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--capture", "frames", "--force", "--frames", "30"}, "cannot write frames/frames.tsv: it is a FIFO that nothing reads"},
      {{"--headless", "--trace", "fifo"}, "cannot write the trace file fifo: it is a FIFO that nothing reads"},
      {{"--headless", "--study-trace", "fifo"}, "cannot write the study trace file fifo: it is a FIFO that nothing reads"},
      {{"--capture", "fifo.mkv", "--force"}, "cannot write the video file fifo.mkv: it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    Child child({[&] {
                   std::vector<std::string> words{BRENTHALY_EXE};
                   words.insert(words.end(), c.args.begin(), c.args.end());
                   return words;
                 }(),
                 tmp.Path(), std::nullopt, ""});
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)), host::kExitIoError);
    EXPECT_TRUE(Has(child.Err(), "brenthaly: " + c.message)) << child.Err();
  }
}

// A trace or a study trace into a pipe whose reader does not read: the
// write waits, and a signal ends the wait and the run as interrupted.
TEST(CaptureSignalTest, ATraceIntoAFullPipeEndsOnASignal) {
  struct Case {
    std::string option;
    int signal;
  };
  for (const Case& c : {Case{"--trace", SIGINT}, Case{"--study-trace", SIGTERM}}) {
    SCOPED_TRACE(c.option);
    TempDir tmp;
    const fs::path fifo = tmp.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Child child({{BRENTHALY_EXE, "--headless", c.option, "fifo"}, tmp.Path(), std::nullopt, ""});
    // The pipe holds far less than a whole run's trace.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto sent = Clock::now();
    child.Signal(c.signal, true);
    EXPECT_EQ(child.Wait(std::chrono::seconds(10)), host::kExitInterrupted) << child.Err();
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(2));
    EXPECT_FALSE(Has(child.Err(), "cannot write")) << child.Err();
    ::close(reader);
  }
}

// Standard input closed (as some launchers start programs): headless, the
// end of the input is the answer 0.
TEST(CaptureInputTest, ClosedStandardInputAnswersZero) {
  TempDir tmp;
  const std::vector<std::string> run{"--headless", "--frames", "1500", "--trace"};
  Child closed({{"/bin/sh", "-c", std::string("exec \"") + BRENTHALY_EXE + "\" --headless --frames 1500 --trace closed.jsonl <&-"},
                tmp.Path(), std::nullopt, ""});
  EXPECT_EQ(closed.Wait(std::chrono::seconds(60)), 0) << closed.Err();
  for (const std::string answer : {"0", "1"}) {
    std::vector<std::string> args = run;
    args.insert(args.end(), {answer + ".jsonl", "--answer", answer});
    ASSERT_EQ(Brenthaly(args, tmp.Path()).code, 0);
  }
  // From the graphics on (the text screen shows what was typed).
  auto shown = [&](const std::string& name) {
    const std::string trace = ReadText(tmp.Path() / name);
    const auto at = trace.find("{\"step\":\"SetUnchainedMode\"}");
    return at == std::string::npos ? std::string() : trace.substr(at);
  };
  ASSERT_NE(shown("closed.jsonl"), "");
  EXPECT_EQ(shown("closed.jsonl"), shown("0.jsonl"));
  EXPECT_NE(shown("closed.jsonl"), shown("1.jsonl"));
}

// The pictures the encoder is given, at each scale, are the 320 x 240
// picture's pixels repeated: the luma at every scale, and the colour
// differences of scale 4 those of scale 2 repeated (each pixel covers
// whole 2 x 2 blocks at both).
TEST(CaptureOptionTest, ScaledPicturesRepeatEachPixel) {
  TempDir tmp;
  fs::create_directory(tmp.Path() / "bin");
  const fs::path script = tmp.Path() / "bin" / "ffmpeg";
  std::ofstream(script) << "#!/bin/sh\ncat <&3 >/dev/null &\ncat > \"$PWD/raw\"\nwait\nexit 1\n";
  fs::permissions(script, fs::perms::owner_all);
  std::map<int, std::string> raw;
  for (int scale : {1, 2, 4}) {
    Brenthaly({"--capture", "x.mkv", "--capture-scale", std::to_string(scale), "--from", "ZoomerRotator", "--frames", "3"},
              tmp.Path(), (tmp.Path() / "bin").string());
    raw[scale] = ReadText(tmp.Path() / "raw");
  }
  // Plane `plane` (0 luma, 1 and 2 the colour differences) of frame `f`.
  auto plane = [&](int scale, std::size_t f, int which) {
    const std::size_t w = 320u * static_cast<std::size_t>(scale);
    const std::size_t h = 240u * static_cast<std::size_t>(scale);
    const std::size_t frame = w * h * 3 / 2;
    const std::size_t at = f * frame + (which == 0 ? 0 : w * h + (which == 2 ? w * h / 4 : 0));
    return raw[scale].substr(at, which == 0 ? w * h : w * h / 4);
  };
  auto repeat = [](const std::string& picture, std::size_t w, std::size_t h, std::size_t k) {
    std::string out(w * h * k * k, '\0');
    for (std::size_t y = 0; y < h * k; ++y) {
      for (std::size_t x = 0; x < w * k; ++x) out[y * w * k + x] = picture[(y / k) * w + x / k];
    }
    return out;
  };
  ASSERT_EQ(raw[1].size(), 3u * 320 * 240 * 3 / 2);
  for (std::size_t f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(plane(2, f, 0) == repeat(plane(1, f, 0), 320, 240, 2));
    EXPECT_TRUE(plane(4, f, 0) == repeat(plane(1, f, 0), 320, 240, 4));
    EXPECT_TRUE(plane(4, f, 1) == repeat(plane(2, f, 1), 320, 240, 2));
    EXPECT_TRUE(plane(4, f, 2) == repeat(plane(2, f, 2), 320, 240, 2));
  }
}

// Frames hashed side by side give each frame's own hash, whatever their
// sizes and however many go together.
TEST(CaptureTraceTest, FramesHashedTogetherKeepTheirHashes) {
  auto frame = [](int width, int height, int seed) {
    machine::Frame f;
    f.width = width;
    f.height = height;
    f.pixels.resize(static_cast<std::size_t>(width * height));
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed) * 13 + i / 300);
    for (std::size_t i = 0; i < f.palette.size(); ++i) f.palette[i] = static_cast<std::uint8_t>(i * 5 + static_cast<std::size_t>(seed));
    return f;
  };
  std::vector<machine::Frame> frames;
  const std::pair<int, int> sizes[] = {{320, 240}, {720, 400}, {0, 0}, {320, 480}, {320, 240}, {3, 1}};
  for (int i = 0; i < 20; ++i) frames.push_back(frame(sizes[i % 6].first, sizes[i % 6].second, i));
  for (std::size_t count = 1; count <= machine::Frame::kHashedTogether; ++count) {
    for (std::size_t first = 0; first + count <= frames.size(); first += 3) {
      std::vector<const machine::Frame*> group;
      for (std::size_t i = 0; i < count; ++i) group.push_back(&frames[first + i]);
      std::vector<std::uint64_t> hashes(count);
      machine::Frame::HashTogether(group, hashes);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(hashes[i], group[i]->Hash()) << "frame " << first + i << " of " << count;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// An output belongs to one run: a folder's other frames, two runs at one
// target, one run naming a file twice, what a killed run leaves.

// The names in a folder, hidden ones too, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CaptureFolderTest, OtherFramesAreRefusedOrReplaced) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // in the folder before the run
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"frames that ffmpeg made", {"000001.png", "000002.png"}, {}, host::kExitIoError,
       "brenthaly: ff holds 2 frames (000001.png and on); --force replaces the capture"},
      {"a table", {"frames.tsv"}, {}, host::kExitIoError, "brenthaly: ff/frames.tsv exists; --force replaces the capture"},
      {"sound", {"sound.wav"}, {}, host::kExitIoError, "brenthaly: ff/sound.wav exists; --force replaces the capture"},
      {"another run's frames, --force", {"000000.png", "000029.png", "000030.png", "000099.png", "frames.tsv"},
       {"--force"}, 0, ""},
      {"a killed run's unfinished file", {".000007.png.brenthaly-999999999.tmp"}, {}, 0,
       "brenthaly: removed 1 unfinished files that a run which has ended left in ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::create_directory(tmp.Path() / "ff");
    for (const auto& file : c.files) std::ofstream(tmp.Path() / "ff" / file) << "the user's";
    std::vector<std::string> args = {"--capture", "ff", "--frames", "30"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Brenthaly(args, tmp.Path());
    EXPECT_EQ(run.code, c.code) << run.err;
    if (!c.message.empty()) {
      EXPECT_TRUE(Has(run.err, c.message)) << run.err;
    }
    if (c.code != 0) {
      // Refused: the folder is as it was.
      std::vector<std::string> before = c.files;
      std::sort(before.begin(), before.end());
      EXPECT_EQ(Names(tmp.Path() / "ff"), before);
      for (const auto& file : c.files) EXPECT_EQ(ReadText(tmp.Path() / "ff" / file), "the user's");
      continue;
    }
    // Exactly this run's frames, each with its row, and nothing else.
    const auto [rows, files] = RowsAndFiles(tmp.Path() / "ff");
    EXPECT_EQ(files.size(), 30u);
    EXPECT_EQ(rows, files);
    std::vector<std::string> expected = files;
    expected.insert(expected.end(), {"frames.tsv", "sound.wav"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(tmp.Path() / "ff"), expected);
    EXPECT_TRUE(ReadPng(tmp.Path() / "ff" / "000029.png").has_value());
  }
}

// Two runs at one target: the second is refused at once, naming the first,
// and the target is the first run's alone. The first waits at the question
// (its standard input a pipe) with its outputs open.
TEST(CaptureLockTest, ASecondRunAtOneTargetIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the second run's, before "process N is writing it"
    std::string compared;  // a file that must be the first run's
  };
  const std::vector<Case> cases = {
      {{"--headless", "--trace", "same.jsonl"}, "cannot write the trace file same.jsonl: ", "same.jsonl"},
      {{"--headless", "--study-trace", "same.jsonl"}, "cannot write the study trace file same.jsonl: ", "same.jsonl"},
      {{"--capture", "frames"}, "cannot write frames/frames.tsv: ", "frames/frames.tsv"},
      {{"--capture", "same.mkv"}, "cannot write the video file same.mkv: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    TempDir tmp;
    const fs::path fifo = tmp.Path() / "answer";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::vector<std::string> words{BRENTHALY_EXE};
    words.insert(words.end(), c.args.begin(), c.args.end());
    words.insert(words.end(), {"--frames", "400"});
    Child first({words, tmp.Path(), fifo, ""});
    // Its outputs are open once the title is on the screen.
    ASSERT_TRUE(Child::Until([&] { return Has(first.Out(), "PrEss"); })) << first.Err();
    Child second({words, tmp.Path(), std::nullopt, ""});
    EXPECT_EQ(second.Wait(std::chrono::seconds(20)), host::kExitIoError);
    EXPECT_TRUE(Has(second.Err(), "brenthaly: " + c.message + "process " + std::to_string(first.Pid()) +
                                      " is writing it"))
        << second.Err();
    ASSERT_EQ(::write(writer, "1\n", 2), 2);
    EXPECT_EQ(first.Wait(std::chrono::seconds(60)), 0) << first.Err();
    ::close(writer);
    if (!c.compared.empty()) {
      // The same run again, alone, writes the same.
      TempDir alone;
      std::vector<std::string> again(c.args);
      again.insert(again.end(), {"--frames", "400", "--answer", "1"});
      ASSERT_EQ(Brenthaly(again, alone.Path()).code, 0);
      EXPECT_EQ(ReadText(tmp.Path() / c.compared), ReadText(alone.Path() / c.compared));
    } else {
      EXPECT_TRUE(fs::exists(tmp.Path() / "same.mkv"));
    }
  }
}

TEST(CaptureLockTest, OneRunNamingAFileTwiceIsRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"--trace", "x", "--study-trace", "x"},
      {"--capture", "v.mkv", "--trace", "v.mkv"},
      {"--capture", "d", "--trace", "d/frames.tsv"},
      {"--capture", "d", "--study-trace", "./d/sound.wav"},
      {"--capture", "d", "--trace", "d/000012.png"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1] + " " + args[3]);
    TempDir tmp;
    const Outcome run = Brenthaly(args, tmp.Path());
    EXPECT_EQ(run.code, host::kExitUsage);
    EXPECT_TRUE(Has(run.err, " name the same file, ")) << run.err;
    EXPECT_EQ(Names(tmp.Path()), std::vector<std::string>{});
  }
}

// Killed in the middle of a PNG capture: every row's file is whole, the
// sound's header covers all but the last second of its data, and the next
// run removes what was left unfinished.
TEST(CaptureLockTest, AKilledCaptureLeavesWholeFrames) {
  TempDir tmp;
  Child child({{BRENTHALY_EXE, "--capture", "ff"}, tmp.Path(), std::nullopt, ""});
  ASSERT_TRUE(Child::Until([&] {
    std::error_code ec;
    return fs::file_size(tmp.Path() / "ff" / "frames.tsv", ec) > 40000 && !ec;
  })) << child.Err();
  child.Signal(SIGKILL, false);
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);
  const auto [rows, files] = RowsAndFiles(tmp.Path() / "ff");
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& row : rows) ASSERT_TRUE(ReadPng(tmp.Path() / "ff" / row).has_value()) << row;
  const std::string wav = ReadText(tmp.Path() / "ff" / "sound.wav");
  ASSERT_GE(wav.size(), 44u);
  std::uint32_t data = 0;
  for (int i = 3; i >= 0; --i) data = data << 8 | static_cast<std::uint8_t>(wav[40 + static_cast<std::size_t>(i)]);
  EXPECT_GT(data, 0u);
  EXPECT_LE(data, wav.size() - 44);
  EXPECT_LT(wav.size() - 44 - data, 44100u * 4);  // under a second of 16-bit stereo
  // The next run (over it, with --force) leaves nothing of the killed one.
  const Outcome next = Brenthaly({"--capture", "ff", "--force", "--frames", "50"}, tmp.Path());
  EXPECT_EQ(next.code, 0) << next.err;
  for (const auto& name : Names(tmp.Path() / "ff")) EXPECT_FALSE(name.starts_with(".")) << name;
  const auto [new_rows, new_files] = RowsAndFiles(tmp.Path() / "ff");
  EXPECT_EQ(new_files.size(), 50u);
  EXPECT_EQ(new_rows, new_files);
}

// A disk that fills (a small tmpfs, where the test may mount one): a PNG
// capture keeps every frame it wrote with its row and says how many; a
// trace and a study trace end on a whole line.
TEST(CaptureLimitTest, AFullDiskKeepsWhatWasWritten) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::string size;  // of the tmpfs: less than the whole output
  };
  const std::vector<Case> cases = {
      {{"--capture", "ff"}, "ff", "1m"},
      {{"--headless", "--trace", "t.jsonl"}, "t.jsonl", "200k"},
      {{"--headless", "--study-trace", "s.jsonl"}, "s.jsonl", "1m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    TempDir tmp;
    const fs::path dir = tmp.Path() / "small";
    fs::create_directory(dir);
    Child mount({{"/bin/mount", "-t", "tmpfs", "-o", "size=" + c.size, "tmpfs", dir.string()}, tmp.Path(), std::nullopt, ""});
    if (::geteuid() != 0 || mount.Wait() != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
    const Outcome run = Brenthaly(c.args, dir);
    EXPECT_EQ(run.code, host::kExitIoError) << run.err;
    EXPECT_TRUE(Has(run.err, "No space left on device")) << run.err;
    if (c.output == "ff") {
      const auto [rows, files] = RowsAndFiles(dir / "ff");
      EXPECT_GT(files.size(), 10u);
      EXPECT_EQ(rows, files);
      EXPECT_TRUE(Has(run.err, "; ff keeps " + std::to_string(files.size()) + " frames with their rows")) << run.err;
      for (const auto& name : Names(dir / "ff")) EXPECT_FALSE(name.starts_with(".")) << name;
    } else {
      const std::string text = ReadText(dir / c.output);
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '\n');
      EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1, 1), "{");
    }
    Child unmount({{"/bin/umount", dir.string()}, tmp.Path(), std::nullopt, ""});
    EXPECT_EQ(unmount.Wait(), 0);
  }
}

// ---------------------------------------------------------------------------
// The video pipeline: no scale or rate makes it wait for itself.

TEST(CaptureVideoTest, EveryScaleAndRateFinishes) {
  if (!Ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  struct Case {
    int scale;
    std::optional<int> rate;
    bool lossless;
  };
  std::vector<Case> cases;
  for (int scale = 1; scale <= 4; ++scale) {
    cases.push_back({scale, std::nullopt, true});
    cases.push_back({scale, 240, false});
    cases.push_back({scale, 120, scale % 2 == 0});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale) + (c.rate ? ", rate " + std::to_string(*c.rate) : "") +
                 (c.lossless ? ", lossless" : ""));
    TempDir tmp;
    std::vector<std::string> words{BRENTHALY_EXE, "--capture", "v.mkv", "--capture-scale", std::to_string(c.scale),
                                   "--from", "ZoomerRotator", "--until", "31.5"};
    if (c.rate) words.insert(words.end(), {"--capture-rate", std::to_string(*c.rate)});
    if (c.lossless) words.push_back("--lossless");
    Child child({words, tmp.Path(), std::nullopt, ""});
    EXPECT_EQ(child.Wait(std::chrono::seconds(90)), 0) << child.Err();
    const auto video = Stream(tmp.Path() / "v.mkv", "video");
    EXPECT_EQ(video.count("width") ? video.at("width") : "", std::to_string(320 * c.scale));
  }
}

// An ffmpeg that takes nothing ends the run with a message; a capture that
// records nothing (interrupted at the question, or too short for a frame at
// its rate) leaves a file already at the name as it was.
TEST(CaptureVideoTest, NothingRecordedReplacesNothing) {
  if (!Ffprobe()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  {
    TempDir tmp;
    fs::create_directory(tmp.Path() / "bin");
    std::ofstream(tmp.Path() / "bin" / "ffmpeg") << "#!/bin/sh\nexec sleep 100000\n";
    fs::permissions(tmp.Path() / "bin" / "ffmpeg", fs::perms::owner_all);
    Child child({{BRENTHALY_EXE, "--capture", "x.mkv"}, tmp.Path(), std::nullopt, (tmp.Path() / "bin").string()});
    EXPECT_EQ(child.Wait(std::chrono::seconds(40)), host::kExitIoError);
    EXPECT_TRUE(Has(child.Err(), "brenthaly: ffmpeg stopped: it took nothing for 10 s")) << child.Err();
  }
  {
    TempDir tmp;
    std::ofstream(tmp.Path() / "x.mkv") << "an older video";
    const Outcome run = Brenthaly({"--capture", "x.mkv", "--force", "--capture-rate", "1", "--frames", "5"}, tmp.Path());
    EXPECT_EQ(run.code, host::kExitIoError);
    EXPECT_TRUE(Has(run.err, "nothing was recorded")) << run.err;
    EXPECT_EQ(ReadText(tmp.Path() / "x.mkv"), "an older video");
  }
  {
    TempDir tmp;
    std::ofstream(tmp.Path() / "x.mkv") << "an older video";
    const fs::path fifo = tmp.Path() / "answer";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    Child child({{BRENTHALY_EXE, "--capture", "x.mkv", "--force"}, tmp.Path(), fifo, ""});
    ASSERT_TRUE(Child::Until([&] { return Has(child.Out(), "PrEss"); })) << child.Err();
    child.Signal(SIGTERM, false);
    EXPECT_EQ(child.Wait(std::chrono::seconds(20)), host::kExitInterrupted);
    ::close(writer);
    EXPECT_EQ(ReadText(tmp.Path() / "x.mkv"), "an older video");
    EXPECT_EQ(Names(tmp.Path()), (std::vector<std::string>{"answer", "x.mkv"}));
  }
}

// ---------------------------------------------------------------------------
// The runs before the run: an answer that makes the show long keeps them
// going for minutes, and a signal still ends them at once.

TEST(PreRunTest, ASignalEndsALongRunBeforeTheRun) {
  struct Case {
    std::vector<std::string> args;
    int signal;
  };
  const std::vector<Case> cases = {
      {{"--list-chapters", "--answer", "255"}, SIGTERM},
      {{"--list-steps", "--answer", "255"}, SIGINT},
      {{"--study", "--answer", "255"}, SIGHUP},
      {{"--headless", "--from", "TextMode", "--answer", "255"}, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + strsignal(c.signal));
    TempDir tmp;
    std::vector<std::string> words{BRENTHALY_EXE};
    words.insert(words.end(), c.args.begin(), c.args.end());
    Child child({words, tmp.Path(), std::nullopt, ""});
    // What the answer does is said before, and once the run before the run
    // has taken a second, how far it is (on a file, once).
    EXPECT_TRUE(Child::Until([&] { return Has(child.Err(), "brenthaly: running the show unseen first ("); }))
        << child.Err();
    EXPECT_TRUE(Has(child.Err(), "brenthaly: the answer 255 makes the show endless\n")) << child.Err();
    const auto sent = Clock::now();
    child.Signal(c.signal, false);
    EXPECT_EQ(child.Wait(std::chrono::seconds(10)), host::kExitInterrupted) << child.Err();
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(1));
  }
}

TEST(PreRunTest, StudyWithoutADisplayIsRefused) {
  TempDir tmp;
  const Outcome run = Brenthaly({"--study"}, tmp.Path());
  EXPECT_EQ(run.code, host::kExitIoError);
  EXPECT_TRUE(Has(run.err, "brenthaly: --study needs a display: ")) << run.err;
}

}  // namespace
}  // namespace brenthaly::testing
