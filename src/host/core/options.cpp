/*
 * Reads the command line into an Options, word by word, and supplies the texts that go with it:
 * error messages, option names and the help. ParseOptions looks an option up in kOptions and calls
 * the function stored there, which checks the value and writes its field. Errors travel as
 * strings, and an empty string means success, so callers pass the first non-empty one upward.
 * Unchecked text from the user goes through Echo before it enters a message. Fields set before an
 * error keep their values, so the Options is complete only after an empty result.
 */
#include "host/core/options.h"

#include <cctype>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "host/core/player_keys.h"

namespace brenthaly::host {

namespace {

// Accepts decimal digits alone: from_chars takes no leading space or plus sign, a minus sign does
// not fit an unsigned value, and a number beyond 64 bits sets ec. The end must be reached too, so
// "12x" fails, but `value` then already holds 12; callers must not use it after false.
bool ParseCount(const std::string& text, std::uint64_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

namespace {

// The value in double quotes, as Echo shows it.
std::string Quote(std::string_view value) {
  std::string out(1, '"');
  out += Echo(value);
  out += '"';
  return out;
}

}  // namespace

std::string ParseShowPoint(const std::string& text, ShowPoint& point) {
  // Starting from a fresh ShowPoint keeps a step or time of an earlier parse from mixing with this
  // one.
  point = ShowPoint{};
  if (text.empty()) return "an empty point of the show";
  // A text made of digits and dots is taken as a time and never tried as a step, so a step whose
  // name had no other characters could not be reached by this function.
  const bool numeric = text.find_first_not_of("0123456789.") == std::string::npos;
  if (numeric) {
    // Digits and dots only: strtod reads them alike in every C library, in
    // the C locale the program never leaves.
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // strtod must use up the whole text: "1.2.3" stops at the second dot and "." converts nothing,
    // so both are refused. The upper limit also catches a row of digits so long that it becomes
    // infinity; 1000000 itself is still accepted.
    if (end != text.c_str() + text.size() || !(seconds >= 0.0) || seconds > 1e6) {
      return Quote(text) + " is neither a time in seconds nor a step";
    }
    point.seconds = seconds;
    return {};
  }
  const auto hash = text.find('#');
  // Without a '#', `hash` is npos and substr takes the whole text. "NAME#3" gives step "NAME" and
  // occurrence 3, while "#3" leaves the step empty and is refused below.
  point.step = text.substr(0, hash);
  if (point.step.empty()) return Quote(text) + " names no step";
  if (hash != std::string::npos) {
    const std::string count = text.substr(hash + 1);
    // "NAME#" fails here as well, because ParseCount refuses an empty text.
    if (!ParseCount(count, point.occurrence) || point.occurrence == 0) {
      return Quote(text) + ": the number after # counts the step's occurrences from 1";
    }
  }
  return {};
}

// The extension keeps its dot, so "Show.MKV" gives ".mkv", and a name without one gives an empty
// string. The cast to unsigned char is needed because tolower is undefined for negative values
// other than EOF.
std::string LowerExtension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool IsVideoFile(const std::filesystem::path& path) {
  const std::string ext = LowerExtension(path);
  return ext == ".mkv" || ext == ".mp4";
}

CaptureKind KindOfCapture(const std::string& name) {
  // With an error code, is_directory answers false for a path it cannot examine instead of
  // throwing.
  std::error_code ec;
  // Directories are tested before the extension, so an existing directory named "run.mkv" receives
  // PNG files. After that "run.mkv" is a video, "run" a directory still to be made, and "run.avi"
  // is refused.
  if (name.ends_with('/') || std::filesystem::is_directory(name, ec)) return CaptureKind::kPngDirectory;
  const std::filesystem::path path(name);
  if (IsVideoFile(path)) return CaptureKind::kVideo;
  return path.extension().empty() ? CaptureKind::kPngDirectory : CaptureKind::kRefused;
}

// Makes a value fit for one line of a message: control characters become escapes, and bytes from
// 0x80 up pass unchanged. `limit` counts bytes of the input, not of the output, so escapes can
// make the result longer than the limit.
std::string Echo(std::string_view value, std::size_t limit) {
  std::string out;
  std::size_t shown = 0;
  for (const char c : value) {
    // Testing before a character is added means that the dots appear only when something is left
    // out; a value of exactly `limit` bytes is shown whole.
    if (shown == limit) {
      out += "...";
      break;
    }
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      // The two halves of the byte pick the digits: 0x1B gives '1' and 'b', so the text reads
      // \x1b.
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
    ++shown;
  }
  return out;
}

namespace {

// What one option does with its value (empty for a flag); an error text, or
// empty on success.
using Apply = std::string (*)(Options& options, const std::string& value);

// One row of the option table. `name` is without the dashes, and ParseOptions calls `apply` only
// after it has checked the value against `takes_value`.
struct OptionSpec {
  const char* name;
  bool takes_value;
  Apply apply;
};

// `target` is assigned only after a successful parse, so a bad point leaves the option as it was.
// The option's name is put in front of the reason here because ParseShowPoint does not know which
// option it serves.
std::string ParsePoint(const char* name, const std::string& value, std::optional<ShowPoint>& target) {
  ShowPoint point;
  if (std::string e = ParseShowPoint(value, point); !e.empty()) return std::string("option --") + name + ": " + e;
  target = point;
  return {};
}

// A whole number from `low` to `high`.
std::string ParseRange(const char* name, const std::string& value, int low, int high, int& target) {
  // The comparison is made in 64 bits before the value is narrowed, so 4294967297 is refused
  // rather than wrapped to 1. `low` must not be negative, since the cast would turn it into a huge
  // number.
  std::uint64_t n = 0;
  if (!ParseCount(value, n) || n < static_cast<std::uint64_t>(low) || n > static_cast<std::uint64_t>(high)) {
    return std::string("option --") + name + " needs a whole number from " + std::to_string(low) + " to " +
           std::to_string(high) + ", not \"" + Echo(value) + "\"";
  }
  target = static_cast<int>(n);
  return {};
}

// The single list of what ParseOptions accepts; OptionNames gives the names in this order. The
// lambdas capture nothing, which lets them convert to the plain function pointer Apply. The short
// ones use the comma operator: they set the field, then return an empty string for success.
constexpr OptionSpec kOptions[] = {
    {"help", false, [](Options& o, const std::string&) { return o.help = true, std::string(); }},
    {"version", false, [](Options& o, const std::string&) { return o.version = true, std::string(); }},
    {"headless", false, [](Options& o, const std::string&) { return o.headless = true, std::string(); }},
    {"bench", false, [](Options& o, const std::string&) { return o.bench = true, std::string(); }},
    {"floor", false, [](Options& o, const std::string&) { return o.floor = true, std::string(); }},
    {"from", true, [](Options& o, const std::string& v) { return ParsePoint("from", v, o.from); }},
    {"until", true, [](Options& o, const std::string& v) { return ParsePoint("until", v, o.until); }},
    {"capture", true, [](Options& o, const std::string& v) { return o.capture = v, std::string(); }},
    {"trace", true, [](Options& o, const std::string& v) { return o.trace = v, std::string(); }},
    {"scanout", true,
     [](Options& o, const std::string& v) -> std::string {
       if (v == "retrace") {
         o.scanout = ScanoutKind::kRetrace;
       } else if (v == "beam") {
         o.scanout = ScanoutKind::kBeam;
       } else {
         return "option --scanout takes retrace or beam, not \"" + Echo(v) + "\"";
       }
       return {};
     }},
    {"study", false, [](Options& o, const std::string&) { return o.study = true, std::string(); }},
    {"study-frame", true,
     [](Options& o, const std::string& v) -> std::string {
       // Frame 0 is allowed here, unlike the count of --frames. The study mode is switched on as
       // well, so --study need not be given too.
       if (!ParseCount(v, o.study_frame)) return "option --study-frame needs a frame number, not \"" + Echo(v) + "\"";
       o.study = true;
       return {};
     }},
    {"study-find", true,
     [](Options& o, const std::string& v) {
       o.study = true;
       return o.study_find = v, std::string();
     }},
    {"study-trace", true, [](Options& o, const std::string& v) { return o.study_trace = v, std::string(); }},
    {"data", true, [](Options& o, const std::string& v) { return o.data = v, std::string(); }},
    {"frames", true,
     [](Options& o, const std::string& v) -> std::string {
       std::uint64_t n = 0;
       if (!ParseCount(v, n)) return "option --frames needs a whole number, not \"" + Echo(v) + "\"";
       if (n == 0) return "option --frames needs at least one frame";
       o.frames = n;
       return {};
     }},
    {"keys", true,
     [](Options& o, const std::string& v) -> std::string {
       std::size_t start = 0;
       // The bound includes v.size() so that an empty last item is seen. "10,20" yields items at 0
       // and 3 and ends with start = 6; "10," reaches start = 3, finds an empty item and is
       // refused. Frames are appended, so a second --keys adds to the first.
       while (start <= v.size()) {
         const std::size_t comma = std::min(v.find(',', start), v.size());
         std::uint64_t frame = 0;
         const std::string item = v.substr(start, comma - start);
         if (!ParseCount(item, frame)) {
           return "option --keys needs frame numbers separated by commas, not \"" + Echo(item) + "\"";
         }
         o.keys.push_back(frame);
         start = comma + 1;
       }
       return {};
     }},
    {"force", false, [](Options& o, const std::string&) { return o.force = true, std::string(); }},
    {"capture-scale", true,
     [](Options& o, const std::string& v) { return ParseRange("capture-scale", v, 1, kMaxCaptureScale, o.capture_scale); }},
    {"lossless", false, [](Options& o, const std::string&) { return o.lossless = true, std::string(); }},
    {"capture-rate", true,
     [](Options& o, const std::string& v) {
       // The number goes into a local first, and capture_rate is written only once the range check
       // has passed.
       int rate = 0;
       std::string e = ParseRange("capture-rate", v, 1, kMaxCaptureRate, rate);
       if (e.empty()) o.capture_rate = rate;
       return e;
     }},
    {"answer", true,
     [](Options& o, const std::string& v) -> std::string {
       for (char c : v) {
         if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
           return "option --answer takes one line of text, without control characters";
         }
       }
       // The size is in bytes, so a character that UTF-8 writes as two bytes counts twice.
       if (v.size() > 255) return "option --answer takes at most 255 characters, as the console does";
       o.answer = v;
       return {};
     }},
    {"list-steps", false, [](Options& o, const std::string&) { return o.list_steps = true, std::string(); }},
    {"list-chapters", false, [](Options& o, const std::string&) { return o.list_chapters = true, std::string(); }},
    {"loop", false, [](Options& o, const std::string&) { return o.loop = true, std::string(); }},
    {"keep-open", false, [](Options& o, const std::string&) { return o.keep_open = true, std::string(); }},
    {"bench-seek", false, [](Options& o, const std::string&) { return o.bench_seek = true, std::string(); }},
    {"bench-study", false, [](Options& o, const std::string&) { return o.bench_study = true, std::string(); }},
    {"fullscreen", false, [](Options& o, const std::string&) { return o.fullscreen = true, std::string(); }},
};

// Options --help leaves out: benches of the seeks and of the study, for the
// developer.
constexpr std::string_view kHiddenOptions[] = {"bench-seek", "bench-study"};

}  // namespace

// With `hidden` true the names in kHiddenOptions are included; ParseOptions accepts them in either
// case. The views point at string literals and stay valid for the whole run.
std::vector<std::string_view> OptionNames(bool hidden) {
  std::vector<std::string_view> names;
  for (const auto& spec : kOptions) {
    const std::string_view name = spec.name;
    if (!hidden && std::find(std::begin(kHiddenOptions), std::end(kHiddenOptions), name) != std::end(kHiddenOptions)) {
      continue;
    }
    names.push_back(name);
  }
  return names;
}

// Words are taken in order and the first error ends the parse. When an option is repeated, the
// later value replaces the earlier one, except for --keys, which collects.
std::string ParseOptions(const std::vector<std::string>& words, Options& options) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // This must come before the test for a leading "--", which this word would pass as an option
    // with an empty name.
    if (word == "--") {
      options.show_parameters.insert(options.show_parameters.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                     words.end());
      break;
    }
    // Words with a single dash, such as -s5, also go to the show; -h and -V get no special
    // treatment here.
    if (word.rfind("--", 0) != 0) {
      options.show_parameters.push_back(word);
      continue;
    }
    std::string name = word.substr(2);
    std::optional<std::string> value;
    // Only the first '=' separates, so "--data=a=b" gives the name "data" and the value "a=b". The
    // value is cut out before resize shortens the name.
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec* spec = nullptr;
    for (const auto& candidate : kOptions) {
      // Names must match in full; abbreviations are not recognised. The table holds each name
      // once, so going on after a match does no harm.
      if (name == candidate.name) spec = &candidate;
    }
    if (spec == nullptr) return "unknown option --" + Echo(name);
    if (!spec->takes_value) {
      // `value` is set even by a bare "=", so "--help=" is refused too.
      if (value) return "option --" + name + " takes no value";
      value = std::string();
    } else if (!value) {
      // The next word, unless it is another option: "--trace --headless"
      // is a trace without its file, not a file named "--headless".
      if (i + 1 < words.size() && words[i + 1].rfind("--", 0) != 0) value = words[++i];
    }
    // Covers both a missing value and an empty one as in "--data=", so the functions of options
    // with a value never see an empty string.
    if (spec->takes_value && (!value || value->empty())) return "option --" + name + " needs a value";
    if (std::string error = spec->apply(options, *value); !error.empty()) return error;
  }
  // The order can be checked only when both points are times; when a step starts is not known
  // while parsing. Equal times are refused as well.
  if (options.from && options.until && options.from->IsTime() && options.until->IsTime() &&
      options.until->seconds <= options.from->seconds) {
    return "option --until must come after --from";
  }
  return {};
}

// The option list is fixed text and is not built from kOptions, so a change to the table must be
// made here by hand too. The window keys are inserted from PlayerKeysHelp between two raw strings.
// Inside those, a closing parenthesis directly followed by a double quote would end the text.
std::string HelpText() {
  return std::string(R"(Usage: brenthaly [OPTIONS] [SHOW PARAMETERS]

brenthaly plays the 1995 demo "BrEnthaLy" by QuOrVaXe on a model of the PC it
was made for. It asks whether the machine is a 486 (answer 1) or a 386
(answer 0); the answer sets how long the effects run. With a window the
answer is typed in the window, unless standard input is a pipe or a file
(or --answer gives it); without one it is read from standard input, and
the end of the input answers 0.

Options:
  --headless          run without a window, as fast as the machine runs
  --capture FILE.mkv  record the show with its music as a video (FILE.mp4
                      too), through the ffmpeg program, as fast as it goes
  --capture DIR       write every frame as DIR/000000.png onward, their
                      times as DIR/frames.tsv and the sound as DIR/sound.wav
                      (DIR: an existing directory, a name ending in / or a
                      name without an extension)
  --force             replace an existing capture
  --capture-scale N   a video of 320N x 240N pixels, N from 1 to 9
                      (default 4: 1280 x 960)
  --capture-rate FPS  a video at this many frames per second, frames taken
                      by time (default: the machine's own rate, 59.71)
  --lossless          a lossless video (FFV1 with FLAC sound, .mkv only)
  --from POINT        run at full speed, unseen, up to POINT, and show (or
                      record) the show from there, with its music in place
  --until POINT       end the run at POINT
                      (POINT: a step as the trace names it, NAME#N for its
                      N-th time, or a time in seconds)
  --bench             print the virtual time, the wall time, their ratio and
                      the peak memory at the end (use with --headless)
  --floor             with --bench: count the show's accesses in a run
                      before the timed one, and time the same accesses in a
                      bare loop after it
  --answer N          answer the start-up question with N, as if typed
  --list-steps        print every step of the script for the answer (0
                      unless --answer says otherwise) as NAME#N and its
                      start time in seconds, and exit
  --list-chapters     print every chapter of the show for the answer as its
                      start time in seconds and its title, and exit
  --loop              with a window: play the show again from the start
                      whenever it ends (the first answer holds), until the
                      window is closed
  --keep-open         with a window: keep it open when the show ends, on the
                      last frame, where the window keys still seek
  --trace FILE        write one JSON line per frame and per script step
  --scanout beam      traces, captures and the window show every dot as it
                      stood when the beam reached it (memory, DAC and
                      registers of that moment); the default, retrace, shows
                      each frame as it stood at the start of the vertical
                      retrace
  --study             a window with the picture and what the VGA holds and
                      what each frame wrote to it (video memory, planes,
                      palette, port writes, registers, an A/B comparison),
                      paused on a frame; Left/Right a frame, Shift+Left/Right
                      a step, Space plays, P/S/R the next palette, start or
                      register change, A marks A, 1-6 the view (the answer
                      is --answer's, 0 without it; no sound)
  --study-frame N     --study, opening on frame N
  --study-find COND   --study, opening on the first frame after --study-frame
                      (0 without it) where COND holds: dac:N (DAC entry N
                      changes), port:3c9, port:3d4:0c (a write of a port, of
                      a register), vram:PLANE:OFFSET (a write of one byte),
                      mode (the mode or geometry changes); -COND searches back
  --study-trace FILE  write one JSON line per frame of what it did to the
                      VGA: its port writes by port, the 64-byte blocks of
                      each plane written and read, the DAC entries changed,
                      the start address and pel panning taken over, and its
                      hash
  --frames N          end the run after N frames (counted from --from)
  --keys F1,F2,...    press a key at these frame numbers
  --data DIR          the show's data files (default: the ones installed
                      with the program)
  --fullscreen        start the window in fullscreen
  --help, -h          show this text
  --version, -V       show the version (-h and -V as the first word only)
  --                  hand every word after it to the show

Every other word goes to the show as a command-line parameter; the show's
sound kit takes its options from parameter 2 on (for example -s5 for no
sound) and from the MIDAS environment variable.

Window keys (the keyboard is the player's):
)") + PlayerKeysHelp() + R"(The show's keyboard (a US layout) gets the keys typed at its question, the
press of S, and every key while Ctrl+K hands them to it.

Without a display the show is recorded to a video file in the current
directory instead (plain headless when ffmpeg is missing).

Exit codes: 0 after the show (or when the window is closed), 1 after a
sound-kit error, the run-time error's number after a failed file operation
(2 file not found, 3 path not found, 100 read past the end of a file, 201 a
file too large for its buffer) or an answer that is not a number (106),
64 for a bad command line, 74 for a data directory or output that cannot be
used (a file that cannot be written, a capture that exists without --force,
ffmpeg missing or failing for a video capture), 130 when interrupted
(SIGINT, SIGTERM or SIGHUP; a video capture keeps what it recorded).
)";
}

}  // namespace brenthaly::host
