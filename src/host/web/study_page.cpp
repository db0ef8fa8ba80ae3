// The study page's side of the program: each call goes to the page's study
// object Module.study (web/site/study.js).
#include "host/web/study_page.h"

#include <emscripten.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "host/core/steps.h"
#include "host/core/study/control.h"
#include "host/core/study/index.h"
#include "host/core/study/notes.h"
#include "host/core/study/json.h"
#include "host/core/study/trace.h"
#include "host/web/page.h"

namespace brenthaly::host::web {

EM_JS(void, study_steps, (const char* json), { Module.study.steps(JSON.parse(UTF8ToString(json))); });
EM_JS(void, study_index,
      (int frames, const void* timeline, int fields, const void* dacs, const void* dac_bits, const void* runs,
       int run_count, const void* run_begins, const void* keys, int key_count, const void* key_begins,
       const char* notes),
      {
        Module.study.index({frames, timeline, fields, dacs, dacBits: dac_bits, runs, runCount: run_count,
                            runBegins: run_begins, keys, keyCount: key_count, keyBegins: key_begins,
                            notes: JSON.parse(UTF8ToString(notes))});
      });
EM_JS(void, study_frame,
      (const char* json, const void* planes, const void* dac, const void* pixels, int width, int height,
       const void* writer_steps, const void* writer_frames, const char* scan_json, const void* scan_pixels,
       const void* scan_palette, const void* scan_mask, const void* scan_lines),
      {
        const scan = JSON.parse(UTF8ToString(scan_json));
        Object.assign(scan, {pixels: scan_pixels, palette: scan_palette, mask: scan_mask, lines: scan_lines});
        Module.study.frame(JSON.parse(UTF8ToString(json)), {planes, dac, pixels, width, height, writerSteps: writer_steps,
                                                            writerFrames: writer_frames, scan});
      });
EM_JS(char*, study_command, (), {
  const value = Module.study.command();
  if (value === null || value === undefined) return 0;
  const size = lengthBytesUTF8(value) + 1;
  const text = _malloc(size);
  stringToUTF8(value, text, size);
  return text;
});
EM_JS(void, study_searching, (double from, const char* what), { Module.study.searching(from, UTF8ToString(what)); });
EM_JS(void, study_ended, (int code, const char* message), { Module.study.ended(code, UTF8ToString(message)); });
EM_JS(void, study_trace_lines, (const char* text, int size), {
  const lines = UTF8ToString(text, size).split(String.fromCharCode(10)).filter((line) => line.length > 0);
  // The test run's result, made by the page, carries them.
  const page = Module.page;
  const made = page.testResult;
  page.testResult = function (...args) {
    made.apply(this, args);
    window.brenthalyResult.studyTrace = lines;
  };
});

namespace {

std::optional<std::string> TakeCommand() {
  char* text = study_command();
  if (text == nullptr) return std::nullopt;
  std::string value(text);
  std::free(text);
  return value;
}

// How often a playing study refreshes its views (its picture follows every
// frame), and how often an unseen
// run gives the browser its turn.
constexpr double kRefreshMs = 500.0;
constexpr double kTurnMs = 30.0;

// Steers the run: its keys are the study's, never the show's (a wait for a
// key ends by itself, as in a run nobody watches), and a frame back lands
// from the study run's snapshots with the whole run's record of who wrote
// each byte (host/core/study/landing.h).
class StudySink : public StudyViewSink {
 public:
  StudySink(Session& session, std::uint64_t target, const StudyRun& run, std::string note)
      : session_(session), control_(target, &run.index, &run.landing), note_(std::move(note)) {
    if (note_.empty()) note_ = control_.Note();
  }

  bool NeedsPixels() const override { return control_.NeedsPixels(session_.Machine().FramesScanned()); }

  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    Turn();
    machine::Machine& m = session.Machine();
    const machine::Recorder* recorder = m.Recording();
    if (recorder == nullptr) return true;
    const machine::FrameRecord& record = recorder->LastFrame();
    const machine::VgaRegisters now = m.Adapter().Registers();
    if (control_.Arrived(frame, record, now, session)) {
      Publish(frame, m);
      Hold(frame, m, session);
    } else if (control_.Playing()) {
      Pace(frame, m, session);
    }
    control_.Passed(record, now);
    return true;
  }

  void OnUnseenFrame(Session&) override { Turn(); }

 private:
  void Turn() {
    const double now = PageNowMs();
    if (now - last_turn_ < kTurnMs) return;
    YieldToBrowser();
    last_turn_ = PageNowMs();
  }

  // Reads the machine through const access only: showing a frame changes
  // nothing of what it shows (the change flag, the blocks written).
  void Publish(const machine::Frame& frame, const machine::Machine& m, bool events = true) {
    const machine::Recorder& recorder = *m.Recording();
    const std::string note = note_.empty() ? control_.Note() : note_;
    const std::string json = StudyFrameJson(frame, frame.Hash(), m.Adapter(), recorder, control_.Before(),
                                            control_.ShownPanning(), note, control_.Last(), events);
    // The planes as the adapter holds them: the four bytes of an offset in
    // one word, plane p in byte p.
    // The frame as the beam scanned it (the frame itself where the same),
    // the mask of where it differs, and the registers and DAC as of each
    // shown line (one state for all where none changed in them).
    const machine::BeamScanout* scanout = m.Scanout();
    const bool differs = scanout != nullptr && scanout->Differs();
    const machine::Frame& scanned = differs ? scanout->Scanned() : frame;
    const auto lines = scanout != nullptr ? scanout->LineStates() : std::span<const machine::ScanLineState>{};
    using machine::ScanLineState;
    static_assert(alignof(ScanLineState) == 1);
    char scan_json[256];
    std::snprintf(scan_json, sizeof scan_json,
                  "{\"differs\":%s,\"firstLine\":%d,\"lineCount\":%zu,\"lineBytes\":%zu,\"seqAt\":%zu,\"crtcAt\":%zu,"
                  "\"attrAt\":%zu,\"dacAt\":%zu,\"miscAt\":%zu}",
                  differs ? "true" : "false", scanout != nullptr ? scanout->FirstChangedLine() : -1, lines.size(),
                  sizeof(ScanLineState), offsetof(ScanLineState, seq), offsetof(ScanLineState, crtc),
                  offsetof(ScanLineState, attr), offsetof(ScanLineState, dac), offsetof(ScanLineState, misc_output));
    const bool masked = differs && scanout->DiffMask().size() == frame.pixels.size();
    study_frame(json.c_str(), m.Adapter().PlaneWords().data(), m.Adapter().Dac().data(), frame.pixels.data(), frame.width,
                frame.height, recorder.WriterSteps(), recorder.WriterFrames(), scan_json, scanned.pixels.data(),
                scanned.palette.data(), masked ? scanout->DiffMask().data() : nullptr,
                lines.empty() ? nullptr : lines.data());
    if (events) last_publish_ = PageNowMs();
  }

  // Paused on this frame until the page asks for another.
  void Hold(const machine::Frame& frame, machine::Machine& m, Session& session) {
    for (;;) {
      const auto command = TakeCommand();
      if (!command) {
        SleepMs(30);
        continue;
      }
      if (Go(*command, frame, session)) return;
      Publish(frame, m);
    }
  }

  // While playing: at the show's own pace, the views at most ten times a
  // second.
  void Pace(const machine::Frame& frame, machine::Machine& m, Session& session) {
    if (!pace_set_) {
      pace_set_ = true;
      pace_wall_ms_ = PageNowMs();
      pace_time_ = frame.time;
    }
    // Every frame's picture; its views (and the events behind them) as
    // often as there is time for.
    const bool events = PageNowMs() - last_publish_ >= kRefreshMs;
    Publish(frame, m, events);
    control_.PlayOn(frame.number);
    for (;;) {
      if (const auto command = TakeCommand()) {
        if (!Go(*command, frame, session)) {
          Publish(frame, m);
          Hold(frame, m, session);
        }
        return;
      }
      const double due = pace_wall_ms_ + static_cast<double>(frame.time - pace_time_) / 1e9;
      const double wait = due - PageNowMs();
      if (wait <= 0) return;
      SleepMs(std::min(wait, 30.0));
    }
  }

  // A command from the page, read once here; and any that came after it
  // while the page waited, so that presses add up.
  bool Go(const std::string& text, const machine::Frame& frame, Session& session) {
    std::string busy;
    note_.clear();
    std::optional<std::string> next = text;
    bool on = false;
    while (next) {
      std::string error;
      const auto command = ParseStudyCommand(*next, error);
      if (!command) {
        control_.Say(error);
      } else {
        on = control_.Obey(*command, frame.number, session, busy) || on;
        if (command->kind == StudyCommand::Kind::kPlay) pace_set_ = false;
      }
      next = TakeCommand();
    }
    if (!busy.empty()) study_searching(static_cast<double>(frame.number), busy.c_str());
    return on;
  }

  Session& session_;
  StudyControl control_;
  std::string note_;  // the opening frame's
  double last_turn_ = PageNowMs();
  double last_publish_ = 0;
  bool pace_set_ = false;
  double pace_wall_ms_ = 0;
  machine::Picos pace_time_ = 0;
};

class StudyTraceCollector : public FrameSink {
 public:
  explicit StudyTraceCollector(std::vector<std::string>& lines) : lines_(lines) {}
  bool NeedsSound() const override { return false; }
  std::optional<machine::RecorderOptions> Recording() const override { return machine::RecorderOptions{}; }
  bool Consume(const machine::Frame& frame, const machine::AudioBlock&, Session& session) override {
    std::string line;
    if (made_.Add(frame, session, line)) lines_.push_back(std::move(line));
    return true;
  }

 private:
  std::vector<std::string>& lines_;
  StudyTraceLines made_;
};

std::string StepsJson(const StepTable& table) {
  std::string json = "[";
  for (const StepMark& step : table.steps) {
    if (json.size() > 1) json += ',';
    char text[64];
    std::snprintf(text, sizeof text, "\",\"frame\":%" PRIu64 ",\"shows\":%s}", step.first_frame,
                  step.shows_frames ? "true" : "false");
    // Step names are the script's identifiers: nothing in them needs escaping.
    json += "{\"label\":\"" + step.CountedLabel() + text;
  }
  return json + "]";
}

}  // namespace

int RunStudy(const Options& options, machine::MachineConfig config, const std::optional<std::string>& answer) {
  // A study needs the answer before the show: its frames are numbered from a
  // whole run with it.
  const std::string given = answer.value_or("0");
  // As a test run: the kit finds its device and passes its time unheard,
  // so that the frames are the native program's.
  config.sound_device_available = true;
  const StudyRun run = RunForStudy(config, given + "\n");
  study_steps(StepsJson(run.steps).c_str());
  // The index for the timeline and the histories, as flat arrays: per frame
  // the writes by kind, then start, blocks, reads, DAC entries changed,
  // panning, mode changed, step.
  constexpr int kFields = kWriteKinds + 7;
  std::vector<std::uint32_t> timeline;
  timeline.reserve(static_cast<std::size_t>(run.index.Frames()) * kFields);
  for (const StudyFrameSummary& f : run.index.Summaries()) {
    timeline.insert(timeline.end(), f.writes.begin(), f.writes.end());
    for (const std::uint32_t v : {f.start, std::uint32_t{f.blocks}, std::uint32_t{f.reads}, std::uint32_t{f.dac_changed},
                                  std::uint32_t{f.panning}, std::uint32_t{f.mode_changed}, f.step}) {
      timeline.push_back(v);
    }
  }
  static_assert(sizeof(WrittenRun) == 12);
  study_index(static_cast<int>(run.index.Frames()), timeline.data(), kFields, run.index.Dacs().data(),
              run.index.DacBits().data(), run.index.Runs().data(), static_cast<int>(run.index.Runs().size()),
              run.index.RunBegins().data(), run.index.Keys().data(), static_cast<int>(run.index.Keys().size()),
              run.index.KeyBegins().data(), StudyNotesJson(run.steps.steps).c_str());
  std::istringstream input(given + "\n");
  config.input = &input;
  config.console_input = machine::ConsoleInput::kStream;
  std::uint64_t frame = 0;
  std::string note;
  if (const auto at = PageSetting("frame")) frame = FrameSetting(*at, note);
  if (const auto find = PageSetting("find")) frame = OpeningFrame(frame, *find, run.index, note);
  Session session(options);
  session.AddSink(std::make_unique<StudySink>(session, frame, run, note));
  const int code = session.Run(std::move(config));
  study_ended(code, session.ErrorMessage().c_str());
  return code;
}

std::unique_ptr<FrameSink> CreateStudyTraceCollector(std::vector<std::string>& lines) {
  return std::make_unique<StudyTraceCollector>(lines);
}

void PageStudyTrace(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line;
  study_trace_lines(text.c_str(), static_cast<int>(text.size()));
}

}  // namespace brenthaly::host::web
