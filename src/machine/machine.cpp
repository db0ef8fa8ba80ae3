#include "machine/machine.h"

#include <iostream>
#include <streambuf>

#include "machine/step_line.h"

namespace brenthaly::machine {

Machine::Machine(MachineConfig config, Host* host)
    : config_(std::move(config)), host_(host), files_(config_.data_dir), sound_(files_, config_.music) {
  if (config_.input == nullptr) config_.input = &std::cin;
  if (config_.output == nullptr) config_.output = &std::cout;
  if (host_ != nullptr) {
    if (const auto recording = host_->WantsRecording()) StartRecording(*recording);
    if (const auto scanout = host_->WantsScanout()) StartScanout(*scanout);
  }
  // Power on: the BIOS sets the colour text mode.
  SetVideoMode(0x03);
  vga_.RestartRaster(0);
  vga_.TakeTimingChanged();
  vga_.TakeOverDisplayStart();
  clock_.now = 0;
  clock_.next_retrace = vga_.NextRetraceStart(0);
}

Machine::~Machine() {
  vga_.SetRecorder(nullptr);
  vga_.SetScanout(nullptr);
  sound_.Shutdown();
}

void Machine::StartRecording(RecorderOptions options, std::optional<Picos> began) {
  recorder_ = std::make_unique<Recorder>(options);
  recorder_->Begin(vga_, clock_.now, clock_.frames_scanned, began.value_or(clock_.now));
  vga_.SetRecorder(recorder_.get());
}

void Machine::StopRecording() {
  vga_.SetRecorder(nullptr);
  recorder_.reset();
}

void Machine::StartScanout(ScanoutOptions options) {
  scanout_ = std::make_unique<BeamScanout>(options);
  vga_.SetScanout(scanout_.get());
  UpdateObservers();
}

void Machine::StopScanout() {
  vga_.SetScanout(nullptr);
  scanout_.reset();
  UpdateObservers();
}

bool Machine::ShownLinesBegun() const {
  // The lines from the retrace on come before the next frame's first shown
  // line (machine/scanout.h).
  return vga_.PositionAt(clock_.now).line < vga_.Timing().retrace_start_line;
}

void Machine::ServiceRetraces() {
  while (clock_.now >= clock_.next_retrace) {
    const Picos retrace = clock_.next_retrace;
    if (host_ != nullptr) {
      if (host_->WantsPixels()) {
        vga_.ScanOut(frame_, clock_.frames_scanned);
      } else {
        vga_.DescribeFrame(frame_, clock_.frames_scanned);
      }
      frame_.time = retrace;
    }
    const Frame* handed = &frame_;
    if (scanout_ != nullptr && host_ != nullptr) {
      handed = &scanout_->EndFrame(vga_, frame_);
      if (!scanout_->Options().hand_over) handed = &frame_;
    }
    audio_.clear();
    if (host_ == nullptr || host_->WantsSound()) {
      sound_.RenderUntil(retrace, audio_);
    } else {
      sound_.PassUntil(retrace);
    }
    vga_.TakeOverDisplayStart();
    if (scanout_ != nullptr) scanout_->BeginFrame();
    if (recorder_ != nullptr) recorder_->EndFrame(vga_, clock_.frames_scanned, retrace);
    ++clock_.frames_scanned;
    vga_.AdvanceCursorBlink();
    clock_.next_retrace = vga_.NextRetraceStart(retrace);
    if (host_ != nullptr) {
      AudioBlock block;
      if (sound_.Producing()) {
        block.rate = sound_.Rate();
        block.channels = sound_.Channels();
        block.samples = audio_;
      }
      if (!host_->OnFrame(*handed, block)) throw QuitRequested{};
    }
  }
}

bool Machine::Save(MachineState& state, std::string& why) const {
  if (files_.OpenCount() != 0) {
    why = "a file is open";
    return false;
  }
  state.clock = clock_;
  state.vga = vga_.State();
  state.keyboard = keyboard_;
  state.console = console_;
  state.files = files_.State();
  state.rng = rng_;
  state.debug_port = debug_port_;
  state.sound = sound_.State();
  return true;
}

void Machine::Restore(const MachineState& state) {
  clock_ = state.clock;
  vga_.Load(state.vga);
  keyboard_ = state.keyboard;
  console_ = state.console;
  files_.Load(state.files);
  rng_ = state.rng;
  debug_port_ = state.debug_port;
  sound_.Load(state.sound);
  AfterLoad();
}

void Machine::AfterLoad() {
  if (recorder_ != nullptr) recorder_->Begin(vga_, clock_.now, clock_.frames_scanned);
  // The frame in progress is scanned from the next write on.
  if (scanout_ != nullptr) scanout_->BeginFrame();
}

bool Machine::KeyPressed() {
  Advance(BusCosts::kKeyboardCheck);
  return keyboard_.Waiting();
}

std::uint8_t Machine::ReadKey() {
  if (keyboard_.pending_scan_code) {
    const std::uint8_t scan = *keyboard_.pending_scan_code;
    keyboard_.pending_scan_code.reset();
    return scan;
  }
  const Picos waiting_since = clock_.now;
  while (!keyboard_.Waiting()) {
    const bool more = host_ != nullptr && host_->MoreKeysComing();
    if (!more && clock_.now - waiting_since >= kPicosPerSecond) {
      keyboard_.Push(kKeyEnter);
      break;
    }
    WaitForNextFrame();
  }
  Advance(BusCosts::kKeyboardCheck);
  const KeyCode code = *keyboard_.Pop();
  const std::uint8_t character = static_cast<std::uint8_t>(code & 0xFF);
  if (character == 0x00 || character == 0xE0) {
    keyboard_.pending_scan_code = static_cast<std::uint8_t>(code >> 8);
    return 0;
  }
  return character;
}

void Machine::WriteLine(std::string_view text) {
  *config_.output << text << '\n';
  config_.output->flush();
  for (char c : text) TeletypeOutput(c);
  TeletypeOutput('\r');
  TeletypeOutput('\n');
}

int Machine::ReadChar() {
  int c = -1;
  if (config_.console_input == ConsoleInput::kStream) {
    c = ReadStreamChar();
  } else {
    while (console_.pos >= console_.line.size()) {
      if (console_.eof || !ReadConsoleLine()) return -1;
    }
    c = static_cast<unsigned char>(console_.line[console_.pos++]);
  }
  if (c >= 0) RecordConsoleChar(static_cast<char>(c));
  return c;
}

int Machine::ReadStreamChar() {
  using Traits = std::streambuf::traits_type;
  if (console_.eof) return -1;
  // The stream buffer itself, not the stream: what its reads throw (the
  // host giving up a wait) reaches the host instead of becoming a failed
  // read, which would look like the end of the input.
  std::streambuf* in = config_.input->rdbuf();
  const int c = in == nullptr ? Traits::eof() : in->sbumpc();
  if (c == Traits::eof()) {
    console_.eof = true;
    return console_.mid_line ? EndStreamLine() : -1;
  }
  if (c == '\n') return EndStreamLine();
  if (c == '\r') {
    // A carriage return before the line end (or the input's end) belongs to
    // the line end.
    const int next = in->sgetc();
    if (next == '\n' || next == Traits::eof()) {
      if (next == '\n') in->sbumpc();
      return EndStreamLine();
    }
  }
  console_.mid_line = true;
  TeletypeOutput(static_cast<char>(c));
  return static_cast<unsigned char>(c);
}

int Machine::EndStreamLine() {
  console_.mid_line = false;
  TeletypeOutput('\r');
  TeletypeOutput('\n');
  return '\n';
}

void Machine::RecordConsoleChar(char c) {
  if (!console_.record_exact) return;
  if (console_.record.empty() || c != console_.run_char) {
    console_.run_char = c;
    console_.run_length = 0;
  }
  ++console_.run_length;
  // Past these lengths a run of one character leaves the screen as a shorter
  // run does, and the number rule skips or ignores it alike: line ends that
  // scroll everything off (a screen and its rows again), returns and bells
  // that repeat nothing, backspaces that reach column 0; a run of a printed
  // character fills the screen, and 80 more of it leave the same screen.
  constexpr std::uint64_t kScrolledOff = 2 * 25;
  constexpr std::uint64_t kColumns = 80;
  switch (c) {
    case '\n':
      if (console_.run_length > kScrolledOff) return;
      break;
    case '\r':
    case '\a':
      if (console_.run_length > 1) return;
      break;
    case '\b':
      if (console_.run_length > kColumns) return;
      break;
    default:
      if (console_.run_length > 2 * 25 * kColumns && (console_.run_length - 2 * 25 * kColumns) % kColumns == 0) {
        console_.record.resize(console_.record.size() - (kColumns - 1));
        return;
      }
      break;
  }
  console_.record += c;
  if (console_.record.size() <= kConsoleRecordBytes) return;
  // Whole lines before the last 50 line ends: they held no number (it is in
  // the last line) and have scrolled off the screen by the end.
  std::size_t cut = console_.record.size();
  for (std::uint64_t ends = 0; ends < kScrolledOff && cut > 0;) {
    if (console_.record[--cut] == '\n') ++ends;
  }
  if (cut > 0) console_.record.erase(0, cut);
  if (console_.record.size() > kConsoleRecordBytes) {
    console_.record_exact = false;
    console_.record.clear();
  }
}

bool Machine::ReadConsoleLine() {
  console_.line.clear();
  console_.pos = 0;
  // Typed on the keyboard, echoed as the console does.
  for (;;) {
    const std::uint8_t c = ReadKey();
    if (c == 0) {
      ReadKey();  // an extended key: its scan code is dropped
      continue;
    }
    if (c == '\r') {
      TeletypeOutput('\r');
      TeletypeOutput('\n');
      console_.line += '\n';
      return true;
    }
    if (c == 0x1A && console_.line.empty()) {
      console_.eof = true;
      return false;
    }
    if (c == 0x08) {
      if (!console_.line.empty()) {
        console_.line.pop_back();
        TeletypeOutput('\b');
        TeletypeOutput(' ');
        TeletypeOutput('\b');
      }
      continue;
    }
    // The console's line editor takes a line of up to 255 characters.
    if (c >= 0x20 && console_.line.size() < 255) {
      console_.line += static_cast<char>(c);
      TeletypeOutput(static_cast<char>(c));
    }
  }
}

std::uint32_t Machine::TimeOfDayHundredths() const {
  constexpr std::uint64_t kStart = 20ull * 60 * 60 * 100;
  constexpr std::uint64_t kDay = 24ull * 60 * 60 * 100;
  const auto hundredths = static_cast<std::uint64_t>(clock_.now / (kPicosPerMillisecond * 10));
  return static_cast<std::uint32_t>((kStart + hundredths) % kDay);
}

void Machine::WriteDebugByte(std::uint8_t value) {
  if (value == '\n') {
    if (recorder_ != nullptr) {
      if (const auto step = StepOfLine(debug_port_.line)) recorder_->OnStep(vga_, clock_.now, *step);
    }
    if (host_ != nullptr) host_->OnDebugLine(debug_port_.line);
    debug_port_.line.clear();
  } else if (debug_port_.line.size() < 256) {
    debug_port_.line += static_cast<char>(value);
  }
}

}  // namespace brenthaly::machine
