#include "host/options.h"

#include <cctype>
#include <charconv>

namespace brenthaly::host {

namespace {

bool ParseCount(const std::string& text, std::uint64_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

std::string ParseShowPoint(const std::string& text, ShowPoint& point) {
  point = ShowPoint{};
  if (text.empty()) return "an empty point of the show";
  const bool numeric = text.find_first_not_of("0123456789.") == std::string::npos;
  if (numeric) {
    double seconds = 0.0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
    if (ec != std::errc() || ptr != end || !(seconds >= 0.0) || seconds > 1e6) {
      return "\"" + text + "\" is neither a time in seconds nor a step";
    }
    point.seconds = seconds;
    return {};
  }
  const auto hash = text.find('#');
  point.step = text.substr(0, hash);
  if (point.step.empty()) return "\"" + text + "\" names no step";
  if (hash != std::string::npos) {
    const std::string count = text.substr(hash + 1);
    if (!ParseCount(count, point.occurrence) || point.occurrence == 0) {
      return "\"" + text + "\": the number after # counts the step's occurrences from 1";
    }
  }
  return {};
}

bool IsVideoFile(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".mkv" || ext == ".mp4";
}

std::string ParseOptions(const std::vector<std::string>& words, Options& options) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      options.show_parameters.insert(options.show_parameters.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                     words.end());
      break;
    }
    if (word.rfind("--", 0) != 0) {
      options.show_parameters.push_back(word);
      continue;
    }
    std::string name = word.substr(2);
    std::optional<std::string> value;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto flag = [&](bool& target) -> std::string {
      if (value) return "option --" + name + " takes no value";
      target = true;
      return {};
    };
    auto take_value = [&]() -> std::optional<std::string> {
      if (value) return value;
      // The next word, unless it is another option: "--trace --headless"
      // is a trace without its file, not a file named "--headless".
      if (i + 1 < words.size() && words[i + 1].rfind("--", 0) != 0) return words[++i];
      return std::nullopt;
    };
    std::string error;
    if (name == "help") {
      error = flag(options.help);
    } else if (name == "version") {
      error = flag(options.version);
    } else if (name == "headless") {
      error = flag(options.headless);
    } else if (name == "bench") {
      error = flag(options.bench);
    } else if (name == "fullscreen") {
      error = flag(options.fullscreen);
    } else if (name == "list-steps") {
      error = flag(options.list_steps);
    } else if (name == "loop") {
      error = flag(options.loop);
    } else if (name == "keep-open") {
      error = flag(options.keep_open);
    } else if (name == "bench-seek") {
      error = flag(options.bench_seek);
    } else if (name == "answer") {
      // A value may begin with "-" (a negative answer), never with "--".
      const auto v = take_value();
      if (!v || v->empty()) return "option --answer needs a value";
      for (char c : *v) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          return "option --answer takes one line of text, without control characters";
        }
      }
      if (v->size() > 255) return "option --answer takes at most 255 characters, as the console does";
      options.answer = *v;
    } else if (name == "from" || name == "until") {
      const auto v = take_value();
      if (!v || v->empty()) return "option --" + name + " needs a value";
      ShowPoint point;
      if (std::string e = ParseShowPoint(*v, point); !e.empty()) return "option --" + name + ": " + e;
      (name == "from" ? options.from : options.until) = point;
    } else if (name == "capture" || name == "trace" || name == "data" || name == "frames" ||
               name == "keys") {
      const auto v = take_value();
      if (!v || v->empty()) return "option --" + name + " needs a value";
      if (name == "capture") {
        options.capture = *v;
      } else if (name == "trace") {
        options.trace = *v;
      } else if (name == "data") {
        options.data = *v;
      } else if (name == "frames") {
        std::uint64_t n = 0;
        if (!ParseCount(*v, n)) return "option --frames needs a whole number, not \"" + *v + "\"";
        if (n == 0) return "option --frames needs at least one frame";
        options.frames = n;
      } else {
        std::size_t start = 0;
        while (start <= v->size()) {
          const std::size_t comma = std::min(v->find(',', start), v->size());
          std::uint64_t frame = 0;
          const std::string item = v->substr(start, comma - start);
          if (!ParseCount(item, frame)) {
            return "option --keys needs frame numbers separated by commas, not \"" + item + "\"";
          }
          options.keys.push_back(frame);
          start = comma + 1;
        }
      }
    } else {
      return "unknown option --" + name;
    }
    if (!error.empty()) return error;
  }
  if (options.from && options.until && options.from->IsTime() && options.until->IsTime() &&
      options.until->seconds <= options.from->seconds) {
    return "option --until must come after --from";
  }
  return {};
}

std::string HelpText() {
  return R"(Usage: brenthaly [OPTIONS] [SHOW PARAMETERS]

brenthaly plays the 1995 demo "BrEnthaLy" by QuOrVaXe on a model of the PC it
was made for. It asks whether the machine is a 486 (answer 1) or a 386
(answer 0); the answer sets how long the effects run.

Options:
  --headless          run without a window, as fast as the machine runs
  --capture FILE.mkv  record the show with its music as a video (FILE.mp4
                      too), through the ffmpeg program, as fast as it goes
  --capture DIR       write every frame as DIR/000000.png onward, and the
                      sound as DIR/sound.wav
  --from POINT        run at full speed, unseen, up to POINT, and show (or
                      record) the show from there, with its music in place
  --until POINT       end the run at POINT
                      (POINT: a step as the trace names it, NAME#N for its
                      N-th time, or a time in seconds)
  --bench             print the virtual time, the wall time, their ratio and
                      the peak memory at the end (use with --headless)
  --answer N          answer the start-up question with N, as if typed
  --list-steps        print every step of the script for the answer (0
                      unless --answer says otherwise) as NAME#N and its
                      start time in seconds, and exit
  --loop              with a window: play the show again from the start
                      whenever it ends (the first answer holds), until the
                      window is closed
  --keep-open         with a window: keep it open when the show ends, on the
                      last frame, where the window keys still seek
  --trace FILE        write one JSON line per frame and per script step
  --frames N          end the run after N frames (counted from --from)
  --keys F1,F2,...    press a key at these frame numbers
  --data DIR          the show's data files (default: the ones installed
                      with the program)
  --fullscreen        start the window in fullscreen
  --help              show this text
  --version           show the version
  --                  hand every word after it to the show

Every other word goes to the show as a command-line parameter; the show's
sound kit takes its options from parameter 2 on (for example -s5 for no
sound) and from the MIDAS environment variable.

Window keys (the show never sees them):
  Ctrl+F9, Ctrl+Q     quit at once (closing the window does the same)
  Alt+Right, Alt+Left the next part of the show, the part before (within
                      3 s of a part's start; later, the part's own start)
  Alt+Home            start the show again
  Alt+Shift+Right/Left  10 s forward, back
  Ctrl+Up, Ctrl+Down  the window's volume up, down; Ctrl+M mutes
  Tab (held)          the part, the time and a progress bar over the picture
  Alt+Enter, F11      toggle fullscreen
  Pause               pause the show and its music, and go on
  Ctrl+F5             save the frame on screen as a PNG file in the current
                      directory
Every other key goes to the show's keyboard (a US layout).

Without a display the show is recorded to a video file in the current
directory instead (plain headless when ffmpeg is missing).

Exit codes: 0 after the show (or when the window is closed), 1 after a
sound-kit error, the run-time error's number after a failed file operation
(2 file not found, 3 path not found, 100 read past the end of a file, 201 a
file too large for its buffer) or an answer that is not a number (106),
64 for a bad command line, 74 for a data directory or output that cannot be
used (or ffmpeg missing for a video capture), 130 when interrupted.
)";
}

}  // namespace brenthaly::host
