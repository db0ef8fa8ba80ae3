// Capture as a video file with its music, through the ffmpeg program.
//
// The frames go to one ffmpeg through a pipe (raw RGB, every mode scaled by
// nearest neighbour to one size), and the sound to a WAV file beside it; at
// the end a second ffmpeg puts the two together. One writer, one pipe and a
// reader that only reads: nothing can wait on anything else.
#include "host/sinks.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

extern char** environ;

namespace brenthaly::host {

namespace {

__extension__ typedef __int128 Wide;

using Clock = std::chrono::steady_clock;

// Text-screen frames kept until the first graphics frame gives the video its
// frame rate (the title screen and its fade: a few hundred).
constexpr std::size_t kMaxHeldFrames = 1200;

// Runs ffmpeg with `args`; its messages go to `log`. With `input`, the
// write end of a pipe to its standard input is returned there.
pid_t StartFfmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                  const std::filesystem::path& log, int* input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (input != nullptr) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> words;
  words.push_back(ffmpeg.string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (input != nullptr) {
    ::close(fds[0]);
    if (rc != 0) {
      ::close(fds[1]);
      return -1;
    }
    *input = fds[1];
  }
  return rc == 0 ? pid : -1;
}

bool WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Tail(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string line;
  std::deque<std::string> last;
  while (std::getline(in, line)) {
    last.push_back(line);
    if (last.size() > 5) last.pop_front();
  }
  std::string out;
  for (const auto& l : last) out += "\n  " + l;
  return out;
}

std::string Clock4(double seconds) {
  const auto s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

class VideoSink : public FrameSink {
 public:
  VideoSink(const VideoCapture& capture, std::filesystem::path work, std::unique_ptr<FrameSink> sound)
      : capture_(capture), work_(std::move(work)), sound_(std::move(sound)) {
    progress_ = ::isatty(STDERR_FILENO) != 0;
    wall_start_ = Clock::now();
  }
  ~VideoSink() override {
    if (input_ >= 0) ::close(input_);
    if (encoder_ > 0) WaitFor(encoder_);
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
  }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) override {
    if (failed_) return false;
    if (!sound_->Consume(frame, audio, session)) return Fail(session, "cannot write the sound");
    if (!started_) {
      started_ = true;
      origin_ = session.FrameBegan();
    }
    if (encoder_ < 0) {
      // The video runs at the graphics modes' rate: until one is shown, the
      // text screen's frames wait.
      const bool graphics = !frame.text_mode;
      if (graphics || held_.size() >= kMaxHeldFrames) {
        const auto& timing = session.Machine().Adapter().Timing();
        if (!StartEncoder(timing.dot_clock_hz, timing.DotsPerFrame())) {
          return Fail(session, "cannot start ffmpeg: " + Tail(work_ / "ffmpeg.log"));
        }
        for (const auto& held : held_) {
          if (!Emit(held)) return Fail(session, "ffmpeg stopped:" + Tail(work_ / "ffmpeg.log"));
        }
        held_.clear();
      } else {
        const auto& timing = session.Machine().Adapter().Timing();
        held_rate_num_ = timing.dot_clock_hz;
        held_rate_den_ = timing.DotsPerFrame();
        held_.push_back(frame);
        return true;
      }
    }
    if (!Emit(frame)) return Fail(session, "ffmpeg stopped:" + Tail(work_ / "ffmpeg.log"));
    ShowProgress(frame.time, false);
    return true;
  }

  void Finish() override {
    if (finished_) return;
    finished_ = true;
    sound_->Finish();
    if (failed_) return;
    if (!started_) {
      std::fprintf(stderr, "brenthaly: no frame was shown, so no video was written\n");
      return;
    }
    if (encoder_ < 0) {
      if (!StartEncoder(held_rate_num_, held_rate_den_)) {
        std::fprintf(stderr, "brenthaly: cannot start ffmpeg:%s\n", Tail(work_ / "ffmpeg.log").c_str());
        failed_ = true;
        return;
      }
      for (const auto& held : held_) {
        if (!Emit(held)) break;
      }
      held_.clear();
    }
    ShowProgress(last_time_, true);
    ::close(input_);
    input_ = -1;
    const bool encoded = WaitFor(encoder_);
    encoder_ = -1;
    if (!encoded) {
      std::fprintf(stderr, "brenthaly: ffmpeg could not encode the video:%s\n", Tail(work_ / "ffmpeg.log").c_str());
      failed_ = true;
      return;
    }
    if (!Mux()) {
      std::fprintf(stderr, "brenthaly: ffmpeg could not write %s:%s\n", capture_.file.c_str(),
                   Tail(work_ / "ffmpeg.log").c_str());
      failed_ = true;
      return;
    }
    std::fprintf(stderr, "brenthaly: the show is recorded in %s (%llu frames, %.2f s)\n", capture_.file.c_str(),
                 static_cast<unsigned long long>(ticks_), static_cast<double>(last_time_ - origin_) / 1e12);
  }

  bool Failed() const override { return failed_; }

 private:
  bool Fail(Session& session, const std::string& message) {
    if (!failed_) std::fprintf(stderr, "brenthaly: %s\n", message.c_str());
    failed_ = true;
    session.RequestQuit(kExitIoError);
    return false;
  }

  bool StartEncoder(std::int64_t rate_num, std::int64_t rate_den) {
    rate_num_ = rate_num;
    rate_den_ = rate_den;
    const std::string size = std::to_string(kVideoWidth) + "x" + std::to_string(kVideoHeight);
    // The frames come converted (see Scale) and are tagged so; the source is
    // an sRGB display.
    const std::vector<std::string> colour = {"-colorspace", "bt709", "-color_primaries", "bt709",
                                             "-color_trc", "iec61966-2-1", "-color_range", "tv"};
    std::vector<std::string> args = {
        "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", "yuv420p", "-video_size", size,
        "-framerate", std::to_string(rate_num) + "/" + std::to_string(rate_den)};
    args.insert(args.end(), colour.begin(), colour.end());
    args.insert(args.end(), {"-i", "pipe:0", "-c:v", "libx264", "-preset", "superfast", "-tune", "animation",
                             "-crf", "16"});
    args.insert(args.end(), colour.begin(), colour.end());
    args.push_back((work_ / "video.mkv").string());
    encoder_ = StartFfmpeg(capture_.ffmpeg, args, work_ / "ffmpeg.log", &input_);
    return encoder_ > 0;
  }

  bool Mux() {
    const bool mp4 = capture_.file.extension() == ".mp4" || capture_.file.extension() == ".MP4";
    std::vector<std::string> args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                     "-i", (work_ / "video.mkv").string(),
                                     "-i", (work_ / "sound.wav").string(),
                                     "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy"};
    if (mp4) {
      args.insert(args.end(), {"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart"});
    } else {
      args.insert(args.end(), {"-c:a", "flac"});
    }
    args.push_back(capture_.file.string());
    const pid_t pid = StartFfmpeg(capture_.ffmpeg, args, work_ / "ffmpeg.log", nullptr);
    return pid > 0 && WaitFor(pid);
  }

  // The end of output frame k's display time: frames are sampled at the
  // middle of each output period, so a machine frame of the same rate gives
  // exactly one.
  machine::Picos TickTime(std::uint64_t k) const {
    const Wide picos = static_cast<Wide>(2 * k + 1) * rate_den_ * machine::kPicosPerSecond / (2 * rate_num_);
    return origin_ + static_cast<machine::Picos>(picos);
  }

  // Writes the frame once for every output tick that falls in its time.
  bool Emit(const machine::Frame& frame) {
    last_time_ = frame.time;
    while (TickTime(ticks_) < frame.time) {
      if (!converted_) {
        Scale(frame);
        converted_ = true;
      }
      if (!WriteAll(yuv_.data(), yuv_.size())) return false;
      ++ticks_;
    }
    converted_ = false;
    return true;
  }

  // Nearest neighbour from the frame's own size to the video's, converted
  // to 4:2:0 YCbCr with the BT.709 matrix in the limited range: each 2 x 2
  // block's colour difference is the mean of its four pixels' (exact for
  // the 320-pixel modes, whose pixels are 4 x 4 or 4 x 2 blocks).
  void Scale(const machine::Frame& frame) {
    constexpr std::size_t kLuma = static_cast<std::size_t>(kVideoWidth) * kVideoHeight;
    yuv_.assign(kLuma * 3 / 2, 0);
    std::uint8_t* luma = yuv_.data();
    std::uint8_t* cb = luma + kLuma;
    std::uint8_t* cr = cb + kLuma / 4;
    if (frame.width <= 0 || frame.height <= 0) {
      std::fill(luma, cb, std::uint8_t{16});
      std::fill(cb, yuv_.data() + yuv_.size(), std::uint8_t{128});
      return;
    }
    std::array<std::uint8_t, 256> y_of{};
    std::array<int, 256> cb_of{};
    std::array<int, 256> cr_of{};
    for (std::size_t i = 0; i < 256; ++i) {
      const double r = frame.palette[i * 3] / 255.0;
      const double g = frame.palette[i * 3 + 1] / 255.0;
      const double b = frame.palette[i * 3 + 2] / 255.0;
      const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      y_of[i] = static_cast<std::uint8_t>(16.0 + 219.0 * y + 0.5);
      cb_of[i] = static_cast<int>(128.0 + 224.0 * (b - y) / 1.8556 + 0.5);
      cr_of[i] = static_cast<int>(128.0 + 224.0 * (r - y) / 1.5748 + 0.5);
    }
    std::vector<int> columns(kVideoWidth);
    for (int x = 0; x < kVideoWidth; ++x) columns[static_cast<std::size_t>(x)] = x * frame.width / kVideoWidth;
    auto source_row = [&](int y) {
      return frame.pixels.data() +
             static_cast<std::size_t>(y * frame.height / kVideoHeight) * static_cast<std::size_t>(frame.width);
    };
    for (int y = 0; y < kVideoHeight; y += 2) {
      const std::uint8_t* top = source_row(y);
      const std::uint8_t* bottom = source_row(y + 1);
      std::uint8_t* l0 = luma + static_cast<std::size_t>(y) * kVideoWidth;
      std::uint8_t* l1 = l0 + kVideoWidth;
      std::uint8_t* u = cb + static_cast<std::size_t>(y / 2) * (kVideoWidth / 2);
      std::uint8_t* v = cr + static_cast<std::size_t>(y / 2) * (kVideoWidth / 2);
      for (int x = 0; x < kVideoWidth; x += 2) {
        const int c0 = columns[static_cast<std::size_t>(x)];
        const int c1 = columns[static_cast<std::size_t>(x) + 1];
        const std::uint8_t a = top[c0], b = top[c1], c = bottom[c0], d = bottom[c1];
        l0[x] = y_of[a];
        l0[x + 1] = y_of[b];
        l1[x] = y_of[c];
        l1[x + 1] = y_of[d];
        u[x / 2] = static_cast<std::uint8_t>((cb_of[a] + cb_of[b] + cb_of[c] + cb_of[d] + 2) / 4);
        v[x / 2] = static_cast<std::uint8_t>((cr_of[a] + cr_of[b] + cr_of[c] + cr_of[d] + 2) / 4);
      }
    }
  }

  bool WriteAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(input_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // One line on a terminal, rewritten in place; nothing otherwise.
  void ShowProgress(machine::Picos now, bool last) {
    if (!progress_) return;
    const auto wall = Clock::now();
    if (!last && wall - last_progress_ < std::chrono::milliseconds(250)) return;
    last_progress_ = wall;
    const double elapsed = std::chrono::duration<double>(wall - wall_start_).count();
    const double done = static_cast<double>(now - origin_) / 1e12;
    const double total = static_cast<double>(capture_.total_end - origin_) / 1e12;
    const double fps = elapsed > 0 ? static_cast<double>(ticks_) / elapsed : 0.0;
    std::string left = "--:--";
    if (done > 0 && total >= done) left = Clock4((total - done) * elapsed / done);
    std::fprintf(stderr, "\rbrenthaly: recorded %s of %s (%3.0f %%), %4.0f frames/s, %s left  ", Clock4(done).c_str(),
                 Clock4(total).c_str(), total > 0 ? 100.0 * std::min(done / total, 1.0) : 0.0, fps, left.c_str());
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

  VideoCapture capture_;
  std::filesystem::path work_;
  std::unique_ptr<FrameSink> sound_;
  bool progress_ = false;
  bool started_ = false;
  bool failed_ = false;
  bool finished_ = false;
  machine::Picos origin_ = 0;
  machine::Picos last_time_ = 0;
  std::vector<machine::Frame> held_;
  // The rate of the held text frames, for a run that shows no graphics.
  std::int64_t held_rate_num_ = 1;
  std::int64_t held_rate_den_ = 1;
  std::int64_t rate_num_ = 1;
  std::int64_t rate_den_ = 1;
  pid_t encoder_ = -1;
  int input_ = -1;
  std::uint64_t ticks_ = 0;
  bool converted_ = false;
  std::vector<std::uint8_t> yuv_;
  Clock::time_point wall_start_;
  Clock::time_point last_progress_{};
};

}  // namespace

std::optional<std::filesystem::path> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

std::unique_ptr<FrameSink> CreateVideoSink(const VideoCapture& capture, std::string& error) {
  // The file must be writable before the show runs for it.
  {
    std::FILE* probe = std::fopen(capture.file.c_str(), "ab");
    if (probe == nullptr) {
      error = "cannot write the video file " + capture.file.string() + ": " + std::strerror(errno);
      return nullptr;
    }
    std::fclose(probe);
  }
  std::error_code ec;
  const auto parent = std::filesystem::absolute(capture.file, ec).parent_path();
  std::string pattern = (parent / ".brenthaly-capture-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a working directory in " + parent.string();
    return nullptr;
  }
  const std::filesystem::path work = pattern;
  auto sound = CreateWavSink(work / "sound.wav", error);
  if (!sound) {
    std::filesystem::remove_all(work, ec);
    return nullptr;
  }
  // A reader that goes away must give an error, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  return std::make_unique<VideoSink>(capture, work, std::move(sound));
}

}  // namespace brenthaly::host
