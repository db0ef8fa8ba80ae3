// Captures and traces that survive what goes wrong: signals, ffmpeg going
// away, files that cannot be written, names that are not what they seem;
// and the capture options (scale, rate, lossless, the PNG folder's extras).
// Whole runs of the built program as a child process.
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "host/options.h"
#include "host/sinks.h"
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
  fs::create_directory(tmp.Path() / "frames");
  // A frame file, and the sound, on a full disk.
  fs::create_symlink("/dev/full", tmp.Path() / "frames" / "000003.png");
  fs::create_directory(tmp.Path() / "sound");
  fs::create_symlink("/dev/full", tmp.Path() / "sound" / "sound.wav");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--headless", "--trace", "/dev/full"}, "cannot write the trace file /dev/full: No space left on device"},
      {{"--headless", "--trace", "/proc/version"}, "cannot write the trace file /proc/version"},
      {{"--capture", "frames", "--frames", "60"}, "cannot write frames/000003.png: No space left on device"},
      {{"--capture", "sound", "--frames", "600", "--force"},
       "cannot write the sound file sound/sound.wav: No space left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const Outcome run = Brenthaly(c.args, tmp.Path());
    EXPECT_EQ(run.code, host::kExitIoError);
    EXPECT_TRUE(Has(run.err, "brenthaly: " + c.message)) << run.err;
  }
  // The frame it could not finish is gone; the sound it has is whole.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.Path() / "frames" / "000003.png")));
  const std::string wav = ReadText(tmp.Path() / "frames" / "sound.wav");
  ASSERT_GE(wav.size(), 44u);
  const auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(wav[at + static_cast<std::size_t>(i)]);
    return v;
  };
  EXPECT_EQ(le32(4), wav.size() - 8);
  EXPECT_EQ(le32(40), wav.size() - 44);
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

}  // namespace
}  // namespace brenthaly::testing
