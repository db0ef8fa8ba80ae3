// Capture as a video file with its music, through the ffmpeg program.
//
// The frames go to one ffmpeg through a pipe (raw pictures, every mode
// scaled by nearest neighbour to one size), and the sound to a WAV file
// beside it; at the end a second ffmpeg puts the two together. One writer,
// one pipe and a reader that only reads: nothing can wait on anything else.
//
// Each ffmpeg runs in its own process group, so that the terminal's
// interrupt reaches only this program: on a signal the frames stop, the
// encoder is given the end of its input and finishes its file, and what
// was recorded is put together as after a whole run.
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
#include <fstream>
#include <sstream>

#include "host/sinks.h"

extern char** environ;

namespace brenthaly::host {

namespace {


using Clock = std::chrono::steady_clock;

// Text-screen frames kept until the first graphics frame gives the video its
// frame rate (the title screen and its fade: a few hundred).
constexpr std::size_t kMaxHeldFrames = 1200;

// What the encoder's pipe can hold: a few frames, so that the show runs on
// while ffmpeg encodes.
constexpr int kPipeBytes = 1 << 20;

// A path for ffmpeg that it takes as a plain file whatever its name
// ("pipe:1.mkv", "-f.mkv"): absolute, through its file protocol.
std::string FileArgument(const std::filesystem::path& path) {
  std::error_code ec;
  return "file:" + std::filesystem::absolute(path, ec).string();
}

// Runs ffmpeg with `args`; its messages go to `log`. With `input`, the
// write end of a pipe to its standard input is returned there.
pid_t StartFfmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                  const std::filesystem::path& log, int* input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (input != nullptr) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // Its own process group, and the signals this program ignores (a broken
  // pipe) at their defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> words;
  words.push_back(ffmpeg.string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, ffmpeg.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (input != nullptr) {
    ::close(fds[0]);
    if (rc != 0) {
      ::close(fds[1]);
      return -1;
    }
    ::fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe only costs speed
    *input = fds[1];
  }
  return rc == 0 ? pid : -1;
}

// Waits for the process, through any signal; returns its wait status.
int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool Succeeded(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Why ffmpeg failed: its own last error line, or how it ended.
std::string Reason(const std::filesystem::path& log, int status) {
  std::ifstream in(log);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  }
  if (!last.empty()) return Echo(last, 200);
  if (status == -1) return "it could not be started";
  if (WIFSIGNALED(status)) {
    return std::string("it was killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  if (WIFEXITED(status)) return "it ended with status " + std::to_string(WEXITSTATUS(status));
  return "it ended";
}

std::string Clock4(double seconds) {
  const auto s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

class VideoSink : public FrameSink {
 public:
  VideoSink(const VideoCapture& capture, std::filesystem::path work, std::unique_ptr<FrameSink> sound,
            bool created)
      : capture_(capture),
        width_(320 * capture.settings.scale),
        height_(240 * capture.settings.scale),
        work_(std::move(work)),
        sound_(std::move(sound)),
        created_(created) {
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
    if (broken_) return false;
    // After a signal nothing more is fed: the run ends with this frame.
    if (Session::interrupted.load()) return true;
    if (!sound_->Consume(frame, audio, session)) {
      broken_ = true;
      sound_failed_ = true;
      return false;
    }
    if (!started_) {
      started_ = true;
      origin_ = session.FrameBegan();
    }
    if (encoder_ < 0 && !encoder_failed_) {
      if (capture_.settings.rate) {
        if (!StartEncoder(*capture_.settings.rate, 1)) return Broken(session);
      } else if (!frame.text_mode || held_.size() >= kMaxHeldFrames) {
        // The video runs at the graphics modes' rate: until one is shown,
        // the text screen's frames wait.
        if (!StartEncoder(frame.rate.num, frame.rate.den)) return Broken(session);
        for (const auto& held : held_) {
          if (!Emit(held)) return Broken(session);
        }
        held_.clear();
      } else {
        held_rate_num_ = frame.rate.num;
        held_rate_den_ = frame.rate.den;
        held_.push_back(frame);
        return true;
      }
    }
    if (!Emit(frame)) return Broken(session);
    ShowProgress(frame.time, false);
    return true;
  }

  void Finish() override {
    if (finished_) return;
    finished_ = true;
    sound_->Finish();
    if (sound_->Failed()) sound_failed_ = true;
    if (!started_ && !broken_) {
      std::fprintf(stderr, "brenthaly: no frame was shown, so no video was written\n");
      RemoveUnused();
      return;
    }
    if (encoder_ < 0 && !encoder_failed_ && !broken_) {
      if (StartEncoder(held_rate_num_, held_rate_den_)) {
        for (const auto& held : held_) {
          if (!Emit(held)) break;
        }
      }
      held_.clear();
    }
    if (!encoder_failed_) ShowProgress(last_time_, true);
    int status = -1;
    if (encoder_ > 0) {
      ::close(input_);
      input_ = -1;
      status = WaitFor(encoder_);
      encoder_ = -1;
    }
    const bool encoded = Succeeded(status);
    const std::string reason = encoded ? std::string() : Reason(work_ / "ffmpeg.log", status);
    std::error_code ec;
    const bool have_video = std::filesystem::file_size(work_ / "video.mkv", ec) > 0 && !ec;
    // What was encoded is kept, whatever stopped it.
    const bool muxed = have_video && !sound_failed_ && Mux();
    const std::string kept = muxed ? Echo(capture_.file.string(), 200) + " holds " + ShowClock(Recorded()) + " of the show"
                                   : "nothing was recorded";
    if (!muxed) RemoveUnused();
    if (sound_failed_) {
      failed_ = true;
      std::fprintf(stderr, "brenthaly: cannot write the sound of the video in %s; %s\n", work_.c_str(), kept.c_str());
    } else if (!encoded) {
      failed_ = true;
      std::fprintf(stderr, "brenthaly: ffmpeg stopped: %s; %s\n", reason.c_str(), kept.c_str());
    } else if (!have_video) {
      failed_ = true;
      std::fprintf(stderr, "brenthaly: ffmpeg wrote no video for %s\n", Echo(capture_.file.string(), 200).c_str());
    } else if (!muxed) {
      failed_ = true;
      std::fprintf(stderr, "brenthaly: ffmpeg could not write %s: %s\n", Echo(capture_.file.string(), 200).c_str(),
                   Reason(work_ / "ffmpeg.log", mux_status_).c_str());
    } else if (Session::interrupted.load()) {
      std::fprintf(stderr, "brenthaly: interrupted; %s\n", kept.c_str());
    } else {
      std::fprintf(stderr, "brenthaly: the show is recorded in %s (%llu frames, %.2f s)\n", capture_.file.c_str(),
                   static_cast<unsigned long long>(ticks_), static_cast<double>(last_time_ - origin_) / 1e12);
    }
  }

  bool Failed() const override { return failed_; }

 private:
  // The encoder went away (or could not start): the run ends, and Finish
  // says why.
  bool Broken(Session& session) {
    broken_ = true;
    encoder_failed_ = true;
    session.RequestQuit(kExitIoError);
    return false;
  }

  // The time the video's frames cover.
  machine::Picos Recorded() const {
    if (ticks_ == 0) return 0;
    return machine::MulDiv(static_cast<std::int64_t>(ticks_) * rate_den_, machine::kPicosPerSecond, rate_num_);
  }

  // An empty file made to check that the name can be written.
  void RemoveUnused() {
    std::error_code ec;
    if (created_ && std::filesystem::file_size(capture_.file, ec) == 0 && !ec) {
      std::filesystem::remove(capture_.file, ec);
    }
  }

  bool StartEncoder(std::int64_t rate_num, std::int64_t rate_den) {
    rate_num_ = rate_num;
    rate_den_ = rate_den;
    const bool lossless = capture_.settings.lossless;
    const std::string size = std::to_string(width_) + "x" + std::to_string(height_);
    std::vector<std::string> args = {
        "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-protocol_whitelist", "pipe",
        "-f", "rawvideo", "-pix_fmt", lossless ? "bgr0" : "yuv420p", "-video_size", size,
        "-framerate", std::to_string(rate_num) + "/" + std::to_string(rate_den)};
    // The frames come converted (see Scale) and are tagged so; the source is
    // an sRGB display.
    const std::vector<std::string> colour =
        lossless ? std::vector<std::string>{"-colorspace", "rgb", "-color_primaries", "bt709", "-color_trc",
                                            "iec61966-2-1", "-color_range", "pc"}
                 : std::vector<std::string>{"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc",
                                            "iec61966-2-1", "-color_range", "tv"};
    args.insert(args.end(), colour.begin(), colour.end());
    args.insert(args.end(), {"-i", "pipe:0"});
    if (lossless) {
      // FFV1 version 3: lossless, standardised for archives (RFC 9043),
      // every frame a key frame and every slice with its own checksum.
      args.insert(args.end(), {"-c:v", "ffv1", "-level", "3", "-g", "1", "-slices", "12", "-slicecrc", "1",
                               "-threads", "6"});
    } else {
      args.insert(args.end(), {"-c:v", "libx264", "-preset", "superfast", "-tune", "animation", "-crf", "16"});
    }
    args.insert(args.end(), colour.begin(), colour.end());
    args.insert(args.end(), {"-protocol_whitelist", "file", FileArgument(work_ / "video.mkv")});
    encoder_ = StartFfmpeg(capture_.ffmpeg, args, work_ / "ffmpeg.log", &input_);
    if (encoder_ <= 0) {
      encoder_failed_ = true;
      encoder_ = -1;
      return false;
    }
    return true;
  }

  bool Mux() {
    const auto ext = capture_.file.extension();
    const bool mp4 = ext == ".mp4" || ext == ".MP4";
    std::vector<std::string> args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                     "-protocol_whitelist", "file", "-i", FileArgument(work_ / "video.mkv"),
                                     "-protocol_whitelist", "file", "-i", FileArgument(work_ / "sound.wav"),
                                     "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy"};
    if (mp4) {
      args.insert(args.end(), {"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart"});
    } else {
      args.insert(args.end(), {"-c:a", "flac"});
    }
    args.insert(args.end(), {"-protocol_whitelist", "file", FileArgument(capture_.file)});
    const pid_t pid = StartFfmpeg(capture_.ffmpeg, args, work_ / "ffmpeg.log", nullptr);
    mux_status_ = pid > 0 ? WaitFor(pid) : -1;
    return Succeeded(mux_status_);
  }

  // The end of output frame k's display time: frames are sampled at the
  // middle of each output period, so a machine frame of the same rate gives
  // exactly one.
  machine::Picos TickTime(std::uint64_t k) const {
    return origin_ + machine::MulDiv(static_cast<std::int64_t>(2 * k + 1) * rate_den_, machine::kPicosPerSecond,
                                     2 * rate_num_);
  }

  // Writes the frame once for every output tick that falls in its time.
  // A picture is made only for a frame that changed since the last one
  // made.
  bool Emit(const machine::Frame& frame) {
    last_time_ = frame.time;
    if (frame.changed) stale_ = true;
    while (TickTime(ticks_) < frame.time) {
      if (stale_) {
        if (capture_.settings.lossless) {
          ScaleRgb(frame);
        } else {
          ScaleYuv(frame);
        }
        stale_ = false;
      }
      if (!WriteAll(out_.data(), out_.size())) return false;
      ++ticks_;
    }
    return true;
  }

  // The source column and row of each output column and row: nearest
  // neighbour, from the frame's own size to the video's.
  void Map(const machine::Frame& frame) {
    columns_.resize(static_cast<std::size_t>(width_));
    for (int x = 0; x < width_; ++x) columns_[static_cast<std::size_t>(x)] = x * frame.width / width_;
    rows_.resize(static_cast<std::size_t>(height_));
    for (int y = 0; y < height_; ++y) rows_[static_cast<std::size_t>(y)] = y * frame.height / height_;
  }

  // Converted to 4:2:0 YCbCr with the BT.709 matrix in the limited range:
  // each 2 x 2 block's colour difference is the mean of its four pixels'
  // (exact for the 320-pixel modes at even scales, whose pixels are blocks
  // of 2 x 2 or more). Each output row is made once for its source row (or
  // pair of rows) and copied where the next row shows the same.
  void ScaleYuv(const machine::Frame& frame) {
    const std::size_t w = static_cast<std::size_t>(width_);
    const std::size_t luma_size = w * static_cast<std::size_t>(height_);
    out_.resize(luma_size * 3 / 2);
    std::uint8_t* luma = out_.data();
    std::uint8_t* cb = luma + luma_size;
    std::uint8_t* cr = cb + luma_size / 4;
    if (frame.width <= 0 || frame.height <= 0) {
      std::fill(luma, cb, std::uint8_t{16});
      std::fill(cb, out_.data() + out_.size(), std::uint8_t{128});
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
    Map(frame);
    // Output columns per source pixel, when that is a whole number.
    const int across = width_ % frame.width == 0 ? width_ / frame.width : 0;
    auto source_row = [&](int y) {
      return frame.pixels.data() + static_cast<std::size_t>(rows_[static_cast<std::size_t>(y)]) *
                                       static_cast<std::size_t>(frame.width);
    };
    int last_luma_row = -1;
    int last_top = -1;
    int last_bottom = -1;
    for (int y = 0; y < height_; ++y) {
      std::uint8_t* l = luma + static_cast<std::size_t>(y) * w;
      const int row = rows_[static_cast<std::size_t>(y)];
      if (row == last_luma_row) {
        std::memcpy(l, l - w, w);
      } else {
        const std::uint8_t* src = source_row(y);
        if (across > 0) {
          // Each source pixel once, across its `across` columns.
          std::uint8_t* o = l;
          for (int i = 0; i < frame.width; ++i) {
            const std::uint8_t value = y_of[src[i]];
            for (int k = 0; k < across; ++k) *o++ = value;
          }
        } else {
          for (std::size_t x = 0; x < w; ++x) l[x] = y_of[src[columns_[x]]];
        }
        last_luma_row = row;
      }
      if (y % 2 != 0) continue;
      std::uint8_t* u = cb + static_cast<std::size_t>(y / 2) * (w / 2);
      std::uint8_t* v = cr + static_cast<std::size_t>(y / 2) * (w / 2);
      const int top = row;
      const int bottom = rows_[static_cast<std::size_t>(y) + 1];
      if (top == last_top && bottom == last_bottom) {
        std::memcpy(u, u - w / 2, w / 2);
        std::memcpy(v, v - w / 2, w / 2);
        continue;
      }
      last_top = top;
      last_bottom = bottom;
      const std::uint8_t* t = source_row(y);
      const std::uint8_t* b = source_row(y + 1);
      if (top == bottom && across > 0 && across % 2 == 0) {
        // Both rows of the pair show the same source row, each source
        // pixel covers whole 2 x 2 blocks: its own colour difference.
        for (int i = 0; i < frame.width; ++i) {
          const auto cu = static_cast<std::uint8_t>(cb_of[t[i]]);
          const auto cv = static_cast<std::uint8_t>(cr_of[t[i]]);
          for (int k = 0; k < across / 2; ++k) {
            *u++ = cu;
            *v++ = cv;
          }
        }
        continue;
      }
      for (std::size_t x = 0; x < w; x += 2) {
        const int c0 = columns_[x];
        const int c1 = columns_[x + 1];
        const std::uint8_t p0 = t[c0], p1 = t[c1], p2 = b[c0], p3 = b[c1];
        u[x / 2] = static_cast<std::uint8_t>((cb_of[p0] + cb_of[p1] + cb_of[p2] + cb_of[p3] + 2) / 4);
        v[x / 2] = static_cast<std::uint8_t>((cr_of[p0] + cr_of[p1] + cr_of[p2] + cr_of[p3] + 2) / 4);
      }
    }
  }

  // The frame's own colours, as BGR0 (what FFV1 codes RGB from, without a
  // conversion in ffmpeg).
  void ScaleRgb(const machine::Frame& frame) {
    const std::size_t row_bytes = static_cast<std::size_t>(width_) * 4;
    out_.resize(row_bytes * static_cast<std::size_t>(height_));
    if (frame.width <= 0 || frame.height <= 0) {
      std::fill(out_.begin(), out_.end(), std::uint8_t{0});
      return;
    }
    std::array<std::uint32_t, 256> bgr0{};
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint8_t bytes[4] = {frame.palette[i * 3 + 2], frame.palette[i * 3 + 1], frame.palette[i * 3], 0};
      std::memcpy(&bgr0[i], bytes, 4);
    }
    Map(frame);
    int last_row = -1;
    for (int y = 0; y < height_; ++y) {
      std::uint8_t* line = out_.data() + static_cast<std::size_t>(y) * row_bytes;
      const int row = rows_[static_cast<std::size_t>(y)];
      if (row == last_row) {
        std::memcpy(line, line - row_bytes, row_bytes);
        continue;
      }
      last_row = row;
      const std::uint8_t* src = frame.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(frame.width);
      for (std::size_t x = 0; x < static_cast<std::size_t>(width_); ++x) {
        std::memcpy(line + 4 * x, &bgr0[src[columns_[x]]], 4);
      }
    }
  }

  bool WriteAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(input_, data, size);
      if (n < 0) {
        if (errno == EINTR) {
          // A signal: the frame in hand is finished all the same, so that
          // the encoder gets whole pictures.
          continue;
        }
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
  int width_;
  int height_;
  std::filesystem::path work_;
  std::unique_ptr<FrameSink> sound_;
  bool created_ = false;
  bool progress_ = false;
  bool started_ = false;
  bool broken_ = false;          // nothing more is fed
  bool encoder_failed_ = false;  // ffmpeg went away or never started
  bool sound_failed_ = false;
  bool failed_ = false;
  bool finished_ = false;
  int mux_status_ = -1;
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
  std::vector<int> columns_;
  std::vector<int> rows_;
  std::vector<std::uint8_t> out_;
  bool stale_ = true;  // out_ does not show the frames since it was made
  Clock::time_point wall_start_;
  Clock::time_point last_progress_{};
};

}  // namespace

std::string ShowClock(machine::Picos length) {
  const auto tenths =
      static_cast<long long>((length + machine::kPicosPerSecond / 20) / (machine::kPicosPerSecond / 10));
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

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
  std::error_code ec;
  const bool existed = std::filesystem::exists(capture.file, ec);
  {
    std::FILE* probe = std::fopen(capture.file.c_str(), "ab");
    if (probe == nullptr) {
      error = "cannot write the video file " + Echo(capture.file.string(), 200) + ": " + std::strerror(errno);
      return nullptr;
    }
    std::fclose(probe);
  }
  const auto parent = std::filesystem::absolute(capture.file, ec).parent_path();
  std::string pattern = (parent / ".brenthaly-capture-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a working directory in " + Echo(parent.string(), 200);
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
  return std::make_unique<VideoSink>(capture, work, std::move(sound), !existed);
}

}  // namespace brenthaly::host
