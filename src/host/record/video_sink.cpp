// Capture as a video file with its music, through the ffmpeg program.
//
// One ffmpeg writes the final file: the frames come through one pipe (raw
// pictures, every mode scaled by nearest neighbour to one size) and the
// sound through another, and ffmpeg interleaves the two as it writes, so
// that a file cut short anywhere (a full disk) still has its picture and
// its sound up to about the same time. It writes to a temporary name beside
// the target, which is renamed over the target only when the file is
// complete; when anything fails, what was written is kept under a name the
// message gives.
//
// Nothing here waits for ffmpeg without also waiting for a signal: both
// pipes are written without blocking, in a poll that also watches ffmpeg's
// messages and the interrupt pipe. Neither pipe can hold up the other:
// ffmpeg reads whichever input is behind in time, and waits for it, so the
// sound is kept ahead of the picture (each picture goes only once the
// sound runs kSoundLead past it, more than any of ffmpeg's sound packets
// spans), and at the end the sound's pipe is closed as soon as all of it
// is in, before the last pictures. An ffmpeg that takes nothing for
// kStallLimit ends the run with a message. ffmpeg runs in its own process group, so that the terminal's
// interrupt reaches only this program: on a signal the frames stop and the
// pipes are closed, and ffmpeg finishes its file. One that has not ended
// some seconds later, or at a second signal, is stopped.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <sstream>

#include "host/core/output_file.h"
#include "host/core/signals.h"
#include "host/core/sinks.h"
#include "host/core/trace_format.h"

extern char** environ;

namespace brenthaly::host {

namespace {

using Clock = std::chrono::steady_clock;

// Text-screen frames kept until the first graphics frame gives the video its
// frame rate (the title screen and its fade: a few hundred).
constexpr std::size_t kMaxHeldFrames = 1200;

// What each pipe to the encoder can hold: a few frames, so that the show
// runs on while ffmpeg encodes.
constexpr int kPipeBytes = 1 << 20;

// Sound waiting for ffmpeg beyond which the show waits too (ffmpeg takes
// sound as fast as picture, so this is only reached by one that stopped
// reading it).
constexpr std::size_t kMaxQueuedSound = 16u << 20;

// After a signal: how long ffmpeg may take to finish its file, and how long
// it has after SIGTERM before SIGKILL.
constexpr auto kFinishGrace = std::chrono::seconds(10);
constexpr auto kTermGrace = std::chrono::seconds(2);
// After a signal in the middle of a picture: how long the rest of it may
// take to go through (ffmpeg is given whole pictures when it reads).
constexpr auto kPictureGrace = std::chrono::seconds(1);

// How far the sound given to ffmpeg runs ahead of the pictures given.
constexpr machine::Picos kSoundLead = machine::kPicosPerSecond / 2;

// How long ffmpeg may take nothing, while there is something for it,
// before the run ends.
constexpr auto kStallLimit = std::chrono::seconds(10);

// The last part of ffmpeg's messages that is kept.
constexpr std::size_t kMaxMessageBytes = 8192;

// The descriptor that ffmpeg reads the sound from.
constexpr int kSoundFd = 3;

// A path for ffmpeg that it takes as a plain file whatever its name
// ("pipe:1.mkv", "-f.mkv"): absolute, through its file protocol.
std::string FileArgument(const std::filesystem::path& path) {
  std::error_code ec;
  return "file:" + std::filesystem::absolute(path, ec).string();
}

// A descriptor of at least 10 (so that dup2 onto 0 or 3 in the child never
// finds it already there), close-on-exec; `fd` is closed.
int Above(int fd) {
  if (fd < 0 || fd >= 10) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

bool MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  fds[0] = Above(fds[0]);
  fds[1] = Above(fds[1]);
  if (fds[0] >= 0 && fds[1] >= 0) return true;
  if (fds[0] >= 0) ::close(fds[0]);
  if (fds[1] >= 0) ::close(fds[1]);
  return false;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A child process (ffmpeg, ffprobe) in its own process group, with pipes:
// the picture on its standard input, the sound on descriptor 3 (each when
// asked for), its standard output and standard error read here.
struct Child {
  pid_t pid = -1;
  int picture = -1;  // write ends, non-blocking
  int sound = -1;
  int output = -1;   // read ends, non-blocking
  int messages = -1;
};

bool Spawn(const std::filesystem::path& program, const std::vector<std::string>& args, bool picture, bool sound,
           Child& child) {
  int in[2] = {-1, -1};
  int snd[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, snd, out, err}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  };
  if ((picture && !MakePipe(in)) || (sound && !MakePipe(snd)) || !MakePipe(out) || !MakePipe(err)) {
    close_all();
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (picture) {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (sound) posix_spawn_file_actions_adddup2(&actions, snd[0], kSoundFd);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // Its own process group, and a broken pipe at its default. The file-size
  // limit stays ignored: ffmpeg then says which write failed.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> words;
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  CloseFd(in[0]);
  CloseFd(snd[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  if (rc != 0) {
    close_all();
    return false;
  }
  for (int fd : {in[1], snd[1], out[0], err[0]}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  for (int fd : {in[1], snd[1]}) {
    if (fd >= 0) ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe only costs speed
  }
  child = Child{pid, in[1], snd[1], out[0], err[0]};
  return true;
}

// Reads what is there without waiting; false at the end (or an error).
bool ReadSome(int fd, std::string& into, std::size_t keep) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      if (into.size() > 2 * keep) into.erase(0, into.size() - keep);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Waits for the child to end, its output read meanwhile. Without a signal
// it waits as long as the child runs; after one, the child has
// kFinishGrace to end before its process group is sent SIGTERM, and a
// second signal sends that at once; SIGKILL follows kTermGrace after.
// Returns its wait status.
int WaitFor(Child& child, std::string* output, std::string* messages) {
  std::optional<Clock::time_point> term_at;
  std::optional<Clock::time_point> kill_at;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) break;
    if (done < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    const auto now = Clock::now();
    if (Session::interrupted.load() && !term_at) term_at = now + kFinishGrace;
    if (InterruptCount() >= 2 && term_at && *term_at > now) term_at = now;
    if (term_at && now >= *term_at && !kill_at) {
      ::kill(-child.pid, SIGTERM);
      kill_at = now + kTermGrace;
    }
    if (kill_at && now >= *kill_at) {
      ::kill(-child.pid, SIGKILL);
      kill_at = now + std::chrono::hours(1);
    }
    std::array<pollfd, 3> fds{{{child.output, POLLIN, 0}, {child.messages, POLLIN, 0}, {InterruptFd(), POLLIN, 0}}};
    // Waits in slices: the end of a child is no event on these descriptors
    // once it has closed them.
    ::poll(fds.data(), fds.size(), 50);
    if (child.output >= 0 && fds[0].revents != 0 && !ReadSome(child.output, output ? *output : *messages, 1 << 20)) {
      CloseFd(child.output);
    }
    if (child.messages >= 0 && fds[1].revents != 0 && messages && !ReadSome(child.messages, *messages, kMaxMessageBytes)) {
      CloseFd(child.messages);
    }
    if (fds[2].revents != 0) DrainInterruptFd();
  }
  if (child.output >= 0) {
    if (output) ReadSome(child.output, *output, 1 << 20);
    CloseFd(child.output);
  }
  if (child.messages >= 0) {
    if (messages) ReadSome(child.messages, *messages, kMaxMessageBytes);
    CloseFd(child.messages);
  }
  CloseFd(child.picture);
  CloseFd(child.sound);
  child.pid = -1;
  return status;
}

bool Succeeded(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Why ffmpeg failed: its own last message line, or how it ended.
std::string Reason(const std::string& messages, int status) {
  std::istringstream in(messages);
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

// A file that ffmpeg could not finish (a full disk) ends in the middle of
// what it was writing. It is cut after its last whole top-level part, so
// that it reads to its end without an error: a Matroska cluster, an MP4
// fragment (its moof box with the mdat box after it). Returns false when the
// file is not laid out as expected (it is then left as it is).
bool CutToWholeParts(const std::filesystem::path& file, bool mp4) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  auto read_at = [fd](std::uint64_t at, std::uint8_t* bytes, std::size_t count) {
    return ::pread(fd, bytes, count, static_cast<off_t>(at)) == static_cast<ssize_t>(count);
  };
  std::uint64_t keep = 0;  // the end of the last whole part
  bool known = false;
  if (mp4) {
    std::uint64_t at = 0;
    std::uint64_t before_moof = 0;  // where the fragment being read began
    bool in_fragment = false;
    for (;;) {
      std::uint8_t header[16];
      if (at + 8 > size || !read_at(at, header, 8)) break;
      std::uint64_t length = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) |
                             (std::uint64_t{header[2]} << 8) | header[3];
      if (length == 1) {
        if (at + 16 > size || !read_at(at, header, 16)) break;
        length = 0;
        for (int i = 8; i < 16; ++i) length = length << 8 | header[i];
      }
      if (length < 8 || at + length > size) break;
      const bool moof = std::memcmp(header + 4, "moof", 4) == 0;
      if (moof) {
        before_moof = at;
        in_fragment = true;
      } else if (std::memcmp(header + 4, "mdat", 4) == 0) {
        in_fragment = false;
      }
      at += length;
      if (!in_fragment) keep = at;
      known = true;
    }
    if (in_fragment) keep = std::min(keep, before_moof);
  } else {
    // EBML: an ID of 1 to 4 bytes and a size of 1 to 8, each led by its
    // length in leading zero bits.
    auto vint = [&](std::uint64_t& at, bool is_size, std::uint64_t& value) {
      std::uint8_t first = 0;
      if (!read_at(at, &first, 1) || first == 0) return false;
      int length = 1;
      while ((first & (0x80 >> (length - 1))) == 0) ++length;
      if (length > (is_size ? 8 : 4)) return false;
      std::uint8_t bytes[8] = {first};
      if (length > 1 && !read_at(at + 1, bytes + 1, static_cast<std::size_t>(length - 1))) return false;
      value = is_size ? (first & (0xFFu >> length)) : first;
      bool unknown = is_size && value == (0xFFu >> length);
      for (int i = 1; i < length; ++i) {
        value = value << 8 | bytes[i];
        unknown = unknown && bytes[i] == 0xFF;
      }
      if (unknown) value = ~std::uint64_t{0};
      at += static_cast<std::uint64_t>(length);
      return true;
    };
    std::uint64_t at = 0;
    std::uint64_t id = 0;
    std::uint64_t length = 0;
    // The EBML header, then the segment, whose parts follow.
    if (vint(at, false, id) && id == 0x1A45DFA3 && vint(at, true, length) && at + length <= size) {
      at += length;
      if (vint(at, false, id) && id == 0x18538067 && vint(at, true, length)) {
        keep = at;
        known = true;
        while (vint(at, false, id) && vint(at, true, length) && length <= size && at + length <= size) {
          at += length;
          keep = at;
        }
      }
    }
  }
  bool cut = known && keep > 0;
  if (cut && keep < size) cut = ::ftruncate(fd, static_cast<off_t>(keep)) == 0;
  ::close(fd);
  return cut;
}

// How long the picture and the sound of a media file run, read to its end
// by ffprobe (each stream's last packet's end); nullopt when that cannot be
// found out.
struct Lengths {
  double picture = 0;
  double sound = 0;
};

std::optional<Lengths> ReadLengths(const std::filesystem::path& ffprobe, const std::filesystem::path& file) {
  Child probe;
  if (!Spawn(ffprobe,
             {"-v", "error", "-protocol_whitelist", "file", "-show_entries", "packet=codec_type,pts_time,duration_time",
              "-of", "csv=p=0", FileArgument(file)},
             false, false, probe)) {
    return std::nullopt;
  }
  std::string output;
  std::string messages;
  if (!Succeeded(WaitFor(probe, &output, &messages))) return std::nullopt;
  Lengths lengths;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    char type[16] = {};
    double pts = 0;
    double duration = 0;
    if (std::sscanf(line.c_str(), "%15[a-z],%lf,%lf", type, &pts, &duration) < 2) continue;
    double& end = std::strcmp(type, "video") == 0 ? lengths.picture : lengths.sound;
    end = std::max(end, pts + duration);
  }
  return lengths;
}

// Each of `count` source pixels' value (`of[pixel]`) across `across` output
// bytes: one store for the 2, 4 or 8 bytes of a pixel at the usual scales.
void Spread(const std::uint8_t* source, int count, const std::uint8_t* of, int across, std::uint8_t* out) {
  auto each = [&]<typename Word>(Word) {
    constexpr Word kOnes = static_cast<Word>(std::numeric_limits<Word>::max() / 0xFF);  // 0x0101...
    for (int i = 0; i < count; ++i) {
      const Word word = static_cast<Word>(of[source[i]] * kOnes);
      std::memcpy(out, &word, sizeof word);
      out += sizeof word;
    }
  };
  switch (across) {
    case 1:
      for (int i = 0; i < count; ++i) out[i] = of[source[i]];
      break;
    case 2: each(std::uint16_t{}); break;
    case 4: each(std::uint32_t{}); break;
    case 8: each(std::uint64_t{}); break;
    default:
      for (int i = 0; i < count; ++i, out += across) std::memset(out, of[source[i]], static_cast<std::size_t>(across));
      break;
  }
}

// A name beside `file` that is free: "show.partial.mkv", then
// "show.partial-2.mkv" and on.
std::filesystem::path KeptName(const std::filesystem::path& file) {
  for (int n = 1;; ++n) {
    std::filesystem::path name = file;
    name.replace_filename(file.stem().string() + (n == 1 ? ".partial" : ".partial-" + std::to_string(n)) +
                          file.extension().string());
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec)) || n > 1000) return name;
  }
}

class VideoSink : public FrameSink {
 public:
  VideoSink(const VideoCapture& capture, std::filesystem::path temporary, std::unique_ptr<TargetLock> lock)
      : lock_(std::move(lock)),
        capture_(capture),
        width_(320 * capture.settings.scale),
        height_(240 * capture.settings.scale),
        temporary_(std::move(temporary)) {
    progress_ = ::isatty(STDERR_FILENO) != 0;
    wall_start_ = Clock::now();
  }
  ~VideoSink() override {
    if (encoder_.pid > 0) {
      ::kill(-encoder_.pid, SIGKILL);
      std::string ignored;
      WaitFor(encoder_, nullptr, &ignored);
    }
    if (!finished_) {
      std::error_code ec;
      std::filesystem::remove(temporary_, ec);
    }
  }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio, Session& session) override {
    if (broken_) return false;
    // After a signal nothing more is fed: the run ends with this frame.
    if (Session::interrupted.load()) return true;
    if (!started_) {
      started_ = true;
      origin_ = session.FrameBegan();
    }
    sound_data_.AddFrame(session.FrameBegan(), frame.time, audio, sound_);
    if (encoder_.pid < 0 && !encoder_failed_) {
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
    if (!Pump(nullptr, 0, false)) return Broken(session);
    ShowProgress(frame.time, false);
    return true;
  }

  void Finish() override {
    if (finished_) return;
    finished_ = true;
    if (!started_) {
      std::fprintf(stderr, "brenthaly: no frame was shown, so no video was written\n");
      Discard();
      return;
    }
    if (encoder_.pid < 0 && !encoder_failed_) {
      if (StartEncoder(held_rate_num_, held_rate_den_)) {
        for (const auto& held : held_) {
          if (!Emit(held)) break;
        }
      }
      held_.clear();
    }
    if (!encoder_failed_) ShowProgress(last_time_, true);
    int status = -1;
    if (encoder_.pid > 0) {
      // The rest of the sound, then the end of both inputs: ffmpeg
      // finishes its file.
      if (!broken_ && !Session::interrupted.load()) {
        sound_data_.Finish(sound_);
        closing_sound_ = true;
        if (Drain(true)) {
          CloseFd(encoder_.picture);
          Pump(nullptr, 0, true);
        }
      }
      if (!broken_ && Session::interrupted.load()) {
        // The sound given runs ahead of the pictures: the pictures it has
        // go too, while ffmpeg takes them soon, so that both end together.
        draining_after_signal_ = true;
        drain_deadline_ = Clock::now() + kPictureGrace;
        closing_sound_ = true;
        if (sound_sent_ == sound_.size()) CloseFd(encoder_.sound);
        Drain(true);
      }
      if (stalled_) {
        // An ffmpeg that takes nothing will not finish its file either.
        ::kill(-encoder_.pid, SIGKILL);
      }
      CloseFd(encoder_.picture);
      CloseFd(encoder_.sound);
      status = WaitFor(encoder_, nullptr, &messages_);
    }
    const bool encoded = Succeeded(status);
    const std::string target = Echo(capture_.file.string(), 200);
    if (encoded && ticks_ == 0) {
      // Nothing worth a file: whatever was at the name stays.
      Discard();
      if (Session::interrupted.load()) {
        std::fprintf(stderr, "brenthaly: interrupted before the first frame of the video; nothing was recorded\n");
      } else {
        failed_ = true;
        std::fprintf(stderr, "brenthaly: the run ended before the first frame of the video; nothing was recorded\n");
      }
      return;
    }
    if (encoded) {
      std::error_code ec;
      std::filesystem::rename(temporary_, capture_.file, ec);
      if (ec) {
        failed_ = true;
        std::fprintf(stderr, "brenthaly: cannot rename %s to %s: %s; %s\n", Echo(temporary_.string(), 200).c_str(),
                     target.c_str(), ec.message().c_str(), Kept(temporary_).c_str());
      } else if (Session::interrupted.load()) {
        std::fprintf(stderr, "brenthaly: interrupted; %s holds %s of the show\n", target.c_str(),
                     ShowClock(Recorded()).c_str());
      } else {
        std::fprintf(stderr, "brenthaly: the show is recorded in %s (%llu frames, %.2f s)\n", target.c_str(),
                     static_cast<unsigned long long>(ticks_), static_cast<double>(last_time_ - origin_) / 1e12);
      }
      return;
    }
    failed_ = true;
    // What was written is kept, whatever stopped it.
    std::string kept = "nothing was recorded";
    std::error_code ec;
    if (std::filesystem::file_size(temporary_, ec) > 0 && !ec) {
      CutToWholeParts(temporary_, LowerExtension(capture_.file) == ".mp4");
      const std::filesystem::path name = KeptName(capture_.file);
      std::filesystem::rename(temporary_, name, ec);
      kept = Kept(ec ? temporary_ : name);
    } else {
      Discard();
    }
    const std::string reason = stalled_ ? "it took nothing for " + std::to_string(kStallLimit.count()) + " s"
                                        : Reason(messages_, status);
    std::fprintf(stderr, "brenthaly: ffmpeg stopped: %s; %s\n", reason.c_str(), kept.c_str());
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

  void Discard() {
    std::error_code ec;
    std::filesystem::remove(temporary_, ec);
  }

  // "what was recorded is kept in NAME, which holds 0:23.4 of the show":
  // what the file itself holds, read to its end.
  std::string Kept(const std::filesystem::path& file) const {
    std::string text = "what was recorded is kept in " + Echo(file.string(), 200);
    std::optional<std::filesystem::path> ffprobe = capture_.ffmpeg.parent_path() / "ffprobe";
    if (::access(ffprobe->c_str(), X_OK) != 0) ffprobe = FindProgram("ffprobe");
    if (!ffprobe) return text;
    const auto lengths = ReadLengths(*ffprobe, file);
    if (!lengths) return text + ", which ffprobe cannot read";
    const double seconds = std::min(lengths->picture, lengths->sound > 0 ? lengths->sound : lengths->picture);
    return text + ", which holds " +
           ShowClock(static_cast<machine::Picos>(seconds * static_cast<double>(machine::kPicosPerSecond))) +
           " of the show";
  }

  // The time the video's frames cover.
  machine::Picos Recorded() const {
    if (ticks_ == 0) return 0;
    return machine::MulDiv(static_cast<std::int64_t>(ticks_) * rate_den_, machine::kPicosPerSecond, rate_num_);
  }

  bool StartEncoder(std::int64_t rate_num, std::int64_t rate_den) {
    rate_num_ = rate_num;
    rate_den_ = rate_den;
    const bool lossless = capture_.settings.lossless;
    const bool mp4 = LowerExtension(capture_.file) == ".mp4";
    const std::string size = std::to_string(width_) + "x" + std::to_string(height_);
    std::vector<std::string> args = {
        "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        // Both inputs are what the options say: nothing is read ahead to
        // find out (reading ahead on one would wait for the other).
        "-probesize", "32", "-analyzeduration", "0", "-protocol_whitelist", "pipe", "-f", "rawvideo", "-pix_fmt", lossless ? "bgr0" : "yuv420p", "-video_size", size,
        "-framerate", std::to_string(rate_num) + "/" + std::to_string(rate_den)};
    // The frames come converted (see Scale) and are tagged so; the source is
    // an sRGB display.
    const std::vector<std::string> colour =
        lossless ? std::vector<std::string>{"-colorspace", "rgb", "-color_primaries", "bt709", "-color_trc",
                                            "iec61966-2-1", "-color_range", "pc"}
                 : std::vector<std::string>{"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc",
                                            "iec61966-2-1", "-color_range", "tv"};
    args.insert(args.end(), colour.begin(), colour.end());
    args.insert(args.end(), {"-i", "pipe:0", "-probesize", "32", "-analyzeduration", "0", "-protocol_whitelist",
                             "pipe", "-f", "s16le", "-ar",
                             std::to_string(sound_data_.Rate()), "-ac", std::to_string(sound_data_.Channels()), "-i",
                             "pipe:" + std::to_string(kSoundFd), "-map", "0:v:0", "-map", "1:a:0"});
    if (lossless) {
      // FFV1 version 3: lossless, standardised for archives (RFC 9043),
      // every frame a key frame and every slice with its own checksum.
      args.insert(args.end(), {"-c:v", "ffv1", "-level", "3", "-g", "1", "-slices", "12", "-slicecrc", "1",
                               "-threads", "6"});
    } else {
      args.insert(args.end(), {"-c:v", "libx264", "-preset", "superfast", "-tune", "animation", "-crf", "16"});
    }
    args.insert(args.end(), colour.begin(), colour.end());
    if (mp4) {
      // Fragments of a second, each whole on its own: a file cut short
      // plays up to its last whole fragment.
      args.insert(args.end(), {"-c:a", "aac", "-b:a", "256k", "-f", "mp4", "-movflags",
                               "+empty_moov+default_base_moof", "-frag_duration", "1000000"});
    } else {
      // Clusters of a second: a file cut short loses less than one.
      args.insert(args.end(), {"-c:a", "flac", "-f", "matroska", "-cluster_time_limit", "1000"});
    }
    args.insert(args.end(), {"-protocol_whitelist", "file", FileArgument(temporary_)});
    if (!Spawn(capture_.ffmpeg, args, true, true, encoder_)) {
      encoder_failed_ = true;
      encoder_.pid = -1;
      return false;
    }
    // Pictures are spliced into the pipe: a buffer is made again only once
    // the pictures written after it fill the pipe, so that ffmpeg has read
    // it. One more for a picture in hand.
    const std::size_t picture = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) *
                                (lossless ? 4 : 3) / (lossless ? 1 : 2);
    const int pipe_bytes = ::fcntl(encoder_.picture, F_GETPIPE_SZ);
    if (pipe_bytes > 0) ring_.resize(2 + (static_cast<std::size_t>(pipe_bytes) + picture - 1) / picture);
    return true;
  }

  // Writes what waits for the encoder: the picture `data` (all of it) and
  // the queued sound (as much as ffmpeg takes meanwhile, and all of it with
  // `all`), reading ffmpeg's messages too, until done or a signal. False
  // when ffmpeg has gone away.
  bool Pump(const std::uint8_t* data, std::size_t size, bool all) {
    std::optional<Clock::time_point> give_up;
    int signals = InterruptCount();
    last_taken_ = Clock::now();
    for (;;) {
      if (size > 0 && encoder_.picture >= 0) {
        ssize_t n = -1;
        if (!ring_.empty()) {
          // The pages themselves go into the pipe, not a copy of them.
          iovec pages{const_cast<std::uint8_t*>(data), size};
          n = ::vmsplice(encoder_.picture, &pages, 1, SPLICE_F_NONBLOCK);
        }
        if (ring_.empty() || (n < 0 && errno != EAGAIN && errno != EINTR && errno != EPIPE)) {
          ring_.clear();
          n = ::write(encoder_.picture, data, size);
        }
        if (n > 0) {
          data += n;
          size -= static_cast<std::size_t>(n);
          last_taken_ = Clock::now();
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          return false;
        }
      }
      while (sound_sent_ < sound_.size() && encoder_.sound >= 0) {
        const ssize_t n = ::write(encoder_.sound, sound_.data() + sound_sent_, sound_.size() - sound_sent_);
        if (n > 0) {
          sound_sent_ += static_cast<std::size_t>(n);
          last_taken_ = Clock::now();
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        break;
      }
      if (sound_sent_ == sound_.size()) {
        sound_.clear();
        sound_sent_ = 0;
        // The end of the sound, so that ffmpeg does not wait for more of it
        // while the last pictures come.
        if (closing_sound_) CloseFd(encoder_.sound);
      } else if (sound_sent_ > (1u << 20)) {
        sound_.erase(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(sound_sent_));
        sound_sent_ = 0;
      }
      const std::size_t queued = sound_.size() - sound_sent_;
      if (size == 0 && (all ? queued == 0 : queued <= kMaxQueuedSound)) return true;
      // After a signal: the picture in hand is finished if ffmpeg takes it
      // soon; no more sound is waited for.
      if (Session::interrupted.load() && draining_after_signal_) {
        // The pictures of the sound already given, while there is time.
        if (Clock::now() >= drain_deadline_ || InterruptCount() > signals + 1) {
          cut_ = size > 0;
          halted_ = true;
          return true;
        }
        give_up = drain_deadline_;
      } else if (Session::interrupted.load()) {
        halted_ = true;
        if (size == 0) return true;
        if (!give_up) give_up = Clock::now() + kPictureGrace;
        if (Clock::now() >= *give_up || InterruptCount() > signals + 1) {
          cut_ = true;
          return true;
        }
      }
      std::array<pollfd, 4> fds{{{size > 0 ? encoder_.picture : -1, POLLOUT, 0},
                                 {queued > 0 ? encoder_.sound : -1, POLLOUT, 0},
                                 {encoder_.messages, POLLIN, 0},
                                 {InterruptFd(), POLLIN, 0}}};
      const int ready = ::poll(fds.data(), fds.size(), give_up ? 50 : 1000);
      if (ready < 0 && errno != EINTR) return false;
      if (ready == 0 && !give_up && Clock::now() - last_taken_ >= kStallLimit) {
        stalled_ = true;
        return false;
      }
      if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLHUP | POLLNVAL)) return false;
      if (fds[2].revents != 0 && !ReadSome(encoder_.messages, messages_, kMaxMessageBytes)) {
        CloseFd(encoder_.messages);
      }
      if (fds[3].revents != 0) {
        DrainInterruptFd();
        if (!Session::interrupted.load()) signals = InterruptCount();
      }
    }
  }

  bool WriteAll(const std::uint8_t* data, std::size_t size) { return Pump(data, size, false); }

  // The end of output frame k's display time: frames are sampled at the
  // middle of each output period, so a machine frame of the same rate gives
  // exactly one.
  machine::Picos TickTime(std::uint64_t k) const {
    return origin_ + machine::MulDiv(static_cast<std::int64_t>(2 * k + 1) * rate_den_, machine::kPicosPerSecond,
                                     2 * rate_num_);
  }

  // Queues the frame once for every output tick that falls in its time,
  // then writes the pictures that the sound is far enough ahead of. A
  // frame is copied only when it changed since the last one queued.
  bool Emit(const machine::Frame& frame) {
    last_time_ = frame.time;
    if (frame.changed || !current_) current_ = std::make_shared<const machine::Frame>(frame);
    while (TickTime(queued_ticks_) < frame.time) {
      pending_.push_back(current_);
      ++queued_ticks_;
    }
    return Drain(false);
  }

  // Writes the queued pictures whose time the sound given runs kSoundLead
  // past (all of them, with `all`).
  bool Drain(bool all) {
    if (cut_) return true;
    while ((!halted_ || draining_after_signal_) && !pending_.empty() &&
           (all || TickTime(ticks_) + kSoundLead <= last_time_)) {
      const std::shared_ptr<const machine::Frame> frame = pending_.front();
      if (frame != scaled_) {
        // The pipe may still hold the pages of the last few pictures (see
        // Pump): each is made in the oldest of a ring of buffers.
        if (!ring_.empty()) {
          std::swap(out_, ring_[next_]);
          next_ = (next_ + 1) % ring_.size();
        }
        if (capture_.settings.lossless) {
          ScaleRgb(*frame);
        } else {
          ScaleYuv(*frame);
        }
        scaled_ = frame;
      }
      if (!WriteAll(out_.data(), out_.size())) return false;
      if (cut_) break;  // a picture that did not go through whole
      pending_.pop_front();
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
    std::array<std::uint8_t, 256> cb_of{};
    std::array<std::uint8_t, 256> cr_of{};
    for (std::size_t i = 0; i < 256; ++i) {
      const double r = frame.palette[i * 3] / 255.0;
      const double g = frame.palette[i * 3 + 1] / 255.0;
      const double b = frame.palette[i * 3 + 2] / 255.0;
      const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      y_of[i] = static_cast<std::uint8_t>(16.0 + 219.0 * y + 0.5);
      cb_of[i] = static_cast<std::uint8_t>(static_cast<int>(128.0 + 224.0 * (b - y) / 1.8556 + 0.5));
      cr_of[i] = static_cast<std::uint8_t>(static_cast<int>(128.0 + 224.0 * (r - y) / 1.5748 + 0.5));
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
          Spread(src, frame.width, y_of.data(), across, l);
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
        Spread(t, frame.width, cb_of.data(), across / 2, u);
        Spread(t, frame.width, cr_of.data(), across / 2, v);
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

  std::unique_ptr<TargetLock> lock_;  // held until the sink goes
  VideoCapture capture_;
  int width_;
  int height_;
  std::filesystem::path temporary_;  // what ffmpeg writes, beside the target
  bool progress_ = false;
  bool started_ = false;
  bool broken_ = false;          // nothing more is fed
  bool encoder_failed_ = false;  // ffmpeg went away or never started
  bool failed_ = false;
  bool finished_ = false;
  bool halted_ = false;  // a signal came: nothing more is written
  bool cut_ = false;     // and the last picture did not go through whole
  machine::Picos origin_ = 0;
  machine::Picos last_time_ = 0;
  std::vector<machine::Frame> held_;
  // The rate of the held text frames, for a run that shows no graphics.
  std::int64_t held_rate_num_ = 1;
  std::int64_t held_rate_den_ = 1;
  std::int64_t rate_num_ = 1;
  std::int64_t rate_den_ = 1;
  Child encoder_;
  std::string messages_;  // the end of what ffmpeg said
  WavData sound_data_;
  std::vector<std::uint8_t> sound_;  // for the encoder, from sound_sent_ on
  std::size_t sound_sent_ = 0;
  std::uint64_t ticks_ = 0;
  std::vector<int> columns_;
  std::vector<int> rows_;
  std::vector<std::uint8_t> out_;
  std::vector<std::vector<std::uint8_t>> ring_;  // pictures the pipe may still hold
  std::size_t next_ = 0;                         // the oldest of them
  std::shared_ptr<const machine::Frame> current_;  // the last frame queued
  std::shared_ptr<const machine::Frame> scaled_;   // the frame out_ shows
  std::deque<std::shared_ptr<const machine::Frame>> pending_;  // a picture per tick from ticks_ on
  std::uint64_t queued_ticks_ = 0;  // ticks queued (ticks_ of them written)
  bool closing_sound_ = false;      // all the sound is queued: its pipe closes once it is in
  Clock::time_point last_taken_;    // when ffmpeg last took something
  bool stalled_ = false;
  bool draining_after_signal_ = false;  // Finish writes the pictures the sound given covers
  Clock::time_point drain_deadline_;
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
  // Only a file is replaced (a device or a FIFO at the name is not).
  std::error_code ec;
  const auto status = std::filesystem::status(capture.file, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    error = "cannot write the video file " + Echo(capture.file.string(), 200) + ": it is not a regular file";
    return nullptr;
  }
  // The target is this run's alone; the file is written beside it, so that
  // it can be renamed over it, under a name with this process's id.
  auto lock = std::make_unique<TargetLock>();
  std::string why;
  if (!lock->Take(capture.file, why)) {
    error = "cannot write the video file " + Echo(capture.file.string(), 200) + ": " + why;
    return nullptr;
  }
  const auto absolute = std::filesystem::absolute(capture.file, ec);
  std::string extension = absolute.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  const std::filesystem::path temporary = TemporaryBeside(absolute, extension);
  // What a run that was killed left: kept under a name of its own, and said.
  const std::string mine = temporary.filename().string();
  const std::string stem = mine.substr(0, mine.rfind('-') + 1);
  for (const auto& entry : std::filesystem::directory_iterator(absolute.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name == mine || !name.starts_with(stem) || !ProcessEnded(TemporaryOwner(name))) continue;
    std::error_code renamed;
    const std::filesystem::path kept = KeptName(capture.file);
    std::filesystem::rename(entry.path(), kept, renamed);
    if (!renamed) {
      std::fprintf(stderr, "brenthaly: %s was left by a run that has ended; it is kept as %s\n",
                   Echo(entry.path().filename().string(), 200).c_str(), Echo(kept.string(), 200).c_str());
    }
  }
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    error = "cannot write the video file " + Echo(capture.file.string(), 200) + ": " + std::strerror(errno);
    return nullptr;
  }
  ::close(fd);
  return std::make_unique<VideoSink>(capture, temporary, std::move(lock));
}

}  // namespace brenthaly::host
