// The command line of the brenthaly program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenthaly::host {

inline constexpr int kExitUsage = 64;
inline constexpr int kExitIoError = 74;
inline constexpr int kExitInterrupted = 130;

// A point of the show: the start of a script step (its N-th occurrence,
// counted from 1, as the trace names it) or a virtual time in seconds.
struct ShowPoint {
  std::string step;          // empty for a time
  std::uint64_t occurrence = 1;
  double seconds = 0.0;

  bool IsTime() const { return step.empty(); }
};

// "NAME", "NAME#N" or a time in seconds ("12", "12.5"). Returns an error
// text, empty on success.
std::string ParseShowPoint(const std::string& text, ShowPoint& point);

// How frames are scanned out (--scanout): as memory, the DAC and the
// registers stand at the start of the vertical retrace, or dot by dot as the
// beam reaches each (machine/scanout.h).
enum class ScanoutKind { kRetrace, kBeam };

struct Options {
  bool help = false;
  bool version = false;
  bool headless = false;
  bool bench = false;
  bool floor = false;  // with --bench: the bare loop of the show's accesses
  bool fullscreen = false;  // the window starts in fullscreen
  // A video file (.mkv, .mp4) or a directory of PNG frames and sound.wav.
  std::optional<std::filesystem::path> capture;
  std::optional<std::filesystem::path> trace;
  ScanoutKind scanout = ScanoutKind::kRetrace;
  // One JSON line per frame of what it did to the adapter (host/core/study/trace.h).
  std::optional<std::filesystem::path> study_trace;
  bool study = false;  // the study views beside the picture in the window
  std::uint64_t study_frame = 0;  // the frame the study opens on
  std::string study_find;         // or the frame this finds from it (host/core/study/index.h)
  std::optional<std::uint64_t> frames;  // end the run after showing this many frames
  std::vector<std::uint64_t> keys;      // key presses at these frame numbers
  std::optional<std::filesystem::path> data;
  std::optional<ShowPoint> from;   // the run is shown from here
  std::optional<ShowPoint> until;  // and ends here
  std::vector<std::string> show_parameters;  // parameter 1 first
  // The start-up answer, used as if typed.
  std::optional<std::string> answer;
  bool list_steps = false;  // print the script's steps with their times
  bool list_chapters = false;  // print the show's chapters with their times
  bool loop = false;        // play the show again when it ends (with a window)
  bool keep_open = false;   // keep the window open when the show ends
  bool bench_seek = false;  // time a seek to every part (not in --help)
  bool bench_study = false;  // time the study's frame back and finds (not in --help)
  // Captures.
  bool force = false;       // an existing capture file is replaced
  int capture_scale = 4;    // a video is 320N x 240N
  bool lossless = false;    // FFV1 video and FLAC sound in MKV
  std::optional<int> capture_rate;  // frames per second; default the mode's own
};

inline constexpr int kMaxCaptureScale = 9;
inline constexpr int kMaxCaptureRate = 240;

// Words that begin with "--" are options (a value is the next word, or
// follows "="); every other word goes, in order, to the show; a lone "--"
// hands all the words after it to the show. Returns an error text, empty on
// success.
std::string ParseOptions(const std::vector<std::string>& words, Options& options);

std::string HelpText();

// The name of every option the command line takes ("capture-scale", without
// the dashes), in the table's order; those --help keeps to itself (a bench
// of seeks) only with `hidden`. The help, the manual page and the bash
// completion are held to this list by a test.
std::vector<std::string_view> OptionNames(bool hidden = false);

// Whether a capture goes to a video file (by its extension) rather than to a
// directory of frames.
bool IsVideoFile(const std::filesystem::path& path);
// The name's extension in lower case (".mp4" for "x.mP4"): extensions are
// compared without case everywhere.
std::string LowerExtension(const std::filesystem::path& path);

// What a --capture name is: an existing directory, a name that ends in "/"
// or a name without an extension is a directory of PNG frames; .mkv and
// .mp4 are videos; any other extension is refused.
enum class CaptureKind { kPngDirectory, kVideo, kRefused };
CaptureKind KindOfCapture(const std::string& name);

// A value for an error message: at most `limit` characters (cut with
// "..."), control characters escaped as \n, \t or \xNN.
std::string Echo(std::string_view value, std::size_t limit = 80);

}  // namespace brenthaly::host
