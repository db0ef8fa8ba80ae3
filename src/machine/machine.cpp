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
  now_ = 0;
  next_retrace_ = vga_.NextRetraceStart(0);
}

Machine::~Machine() {
  vga_.SetRecorder(nullptr);
  vga_.SetScanout(nullptr);
  sound_.Shutdown();
}

void Machine::StartRecording(RecorderOptions options) {
  recorder_ = std::make_unique<Recorder>(options);
  recorder_->Begin(vga_, now_, frames_scanned_);
  vga_.SetRecorder(recorder_.get());
}

void Machine::StopRecording() {
  vga_.SetRecorder(nullptr);
  recorder_.reset();
}

void Machine::StartScanout(ScanoutOptions options) {
  scanout_ = std::make_unique<BeamScanout>(options);
  vga_.SetScanout(scanout_.get());
}

void Machine::StopScanout() {
  vga_.SetScanout(nullptr);
  scanout_.reset();
}

void Machine::ServiceRetraces() {
  while (now_ >= next_retrace_) {
    const Picos retrace = next_retrace_;
    if (host_ != nullptr) {
      if (host_->WantsPixels()) {
        vga_.ScanOut(frame_, frames_scanned_);
      } else {
        vga_.DescribeFrame(frame_, frames_scanned_);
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
    if (recorder_ != nullptr) recorder_->EndFrame(vga_, frames_scanned_, retrace);
    ++frames_scanned_;
    vga_.AdvanceCursorBlink();
    next_retrace_ = vga_.NextRetraceStart(retrace);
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
  state.vga = vga_;
  state.now = now_;
  state.next_retrace = next_retrace_;
  state.keyboard = keyboard_;
  state.next_file_handle = files_.NextHandle();
  state.rng = rng_;
  state.sound = sound_.State();
  state.frames_scanned = frames_scanned_;
  state.frame = frame_;
  state.debug_line = debug_line_;
  state.pending_scan_code = pending_scan_code_;
  state.cursor_row = cursor_row_;
  state.cursor_col = cursor_col_;
  state.console_line = console_line_;
  state.console_pos = console_pos_;
  state.console_eof = console_eof_;
  state.console_mid_line = console_mid_line_;
  state.console_record = console_record_;
  state.console_record_exact = console_record_exact_;
  state.console_run_char = console_run_char_;
  state.console_run_length = console_run_length_;
  return true;
}

void Machine::Restore(const MachineState& state) {
  vga_ = state.vga;
  // What is attached stays this machine's; the frame in progress is scanned
  // from the next write on.
  if (vga_.AttachedScanout() != scanout_.get()) vga_.SetScanout(scanout_.get());
  if (scanout_ != nullptr) scanout_->BeginFrame();
  now_ = state.now;
  next_retrace_ = state.next_retrace;
  keyboard_ = state.keyboard;
  files_.SetNextHandle(state.next_file_handle);
  rng_ = state.rng;
  sound_.Restore(state.sound);
  frames_scanned_ = state.frames_scanned;
  frame_ = state.frame;
  debug_line_ = state.debug_line;
  pending_scan_code_ = state.pending_scan_code;
  cursor_row_ = state.cursor_row;
  cursor_col_ = state.cursor_col;
  console_line_ = state.console_line;
  console_pos_ = state.console_pos;
  console_eof_ = state.console_eof;
  console_mid_line_ = state.console_mid_line;
  console_record_ = state.console_record;
  console_record_exact_ = state.console_record_exact;
  console_run_char_ = state.console_run_char;
  console_run_length_ = state.console_run_length;
}

bool Machine::KeyPressed() {
  Advance(BusCosts::kKeyboardCheck);
  return keyboard_.Waiting();
}

std::uint8_t Machine::ReadKey() {
  if (pending_scan_code_) {
    const std::uint8_t scan = *pending_scan_code_;
    pending_scan_code_.reset();
    return scan;
  }
  const Picos waiting_since = now_;
  while (!keyboard_.Waiting()) {
    const bool more = host_ != nullptr && host_->MoreKeysComing();
    if (!more && now_ - waiting_since >= kPicosPerSecond) {
      keyboard_.Push(kKeyEnter);
      break;
    }
    WaitForNextFrame();
  }
  Advance(BusCosts::kKeyboardCheck);
  const KeyCode code = *keyboard_.Pop();
  const std::uint8_t character = static_cast<std::uint8_t>(code & 0xFF);
  if (character == 0x00 || character == 0xE0) {
    pending_scan_code_ = static_cast<std::uint8_t>(code >> 8);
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
    while (console_pos_ >= console_line_.size()) {
      if (console_eof_ || !ReadConsoleLine()) return -1;
    }
    c = static_cast<unsigned char>(console_line_[console_pos_++]);
  }
  if (c >= 0) RecordConsoleChar(static_cast<char>(c));
  return c;
}

int Machine::ReadStreamChar() {
  using Traits = std::streambuf::traits_type;
  if (console_eof_) return -1;
  // The stream buffer itself, not the stream: what its reads throw (the
  // host giving up a wait) reaches the host instead of becoming a failed
  // read, which would look like the end of the input.
  std::streambuf* in = config_.input->rdbuf();
  const int c = in == nullptr ? Traits::eof() : in->sbumpc();
  if (c == Traits::eof()) {
    console_eof_ = true;
    return console_mid_line_ ? EndStreamLine() : -1;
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
  console_mid_line_ = true;
  TeletypeOutput(static_cast<char>(c));
  return static_cast<unsigned char>(c);
}

int Machine::EndStreamLine() {
  console_mid_line_ = false;
  TeletypeOutput('\r');
  TeletypeOutput('\n');
  return '\n';
}

void Machine::RecordConsoleChar(char c) {
  if (!console_record_exact_) return;
  if (console_record_.empty() || c != console_run_char_) {
    console_run_char_ = c;
    console_run_length_ = 0;
  }
  ++console_run_length_;
  // Past these lengths a run of one character leaves the screen as a shorter
  // run does, and the number rule skips or ignores it alike: line ends that
  // scroll everything off (a screen and its rows again), returns and bells
  // that repeat nothing, backspaces that reach column 0; a run of a printed
  // character fills the screen, and 80 more of it leave the same screen.
  constexpr std::uint64_t kScrolledOff = 2 * 25;
  constexpr std::uint64_t kColumns = 80;
  switch (c) {
    case '\n':
      if (console_run_length_ > kScrolledOff) return;
      break;
    case '\r':
    case '\a':
      if (console_run_length_ > 1) return;
      break;
    case '\b':
      if (console_run_length_ > kColumns) return;
      break;
    default:
      if (console_run_length_ > 2 * 25 * kColumns && (console_run_length_ - 2 * 25 * kColumns) % kColumns == 0) {
        console_record_.resize(console_record_.size() - (kColumns - 1));
        return;
      }
      break;
  }
  console_record_ += c;
  if (console_record_.size() <= kConsoleRecordBytes) return;
  // Whole lines before the last 50 line ends: they held no number (it is in
  // the last line) and have scrolled off the screen by the end.
  std::size_t cut = console_record_.size();
  for (std::uint64_t ends = 0; ends < kScrolledOff && cut > 0;) {
    if (console_record_[--cut] == '\n') ++ends;
  }
  if (cut > 0) console_record_.erase(0, cut);
  if (console_record_.size() > kConsoleRecordBytes) {
    console_record_exact_ = false;
    console_record_.clear();
  }
}

bool Machine::ReadConsoleLine() {
  console_line_.clear();
  console_pos_ = 0;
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
      console_line_ += '\n';
      return true;
    }
    if (c == 0x1A && console_line_.empty()) {
      console_eof_ = true;
      return false;
    }
    if (c == 0x08) {
      if (!console_line_.empty()) {
        console_line_.pop_back();
        TeletypeOutput('\b');
        TeletypeOutput(' ');
        TeletypeOutput('\b');
      }
      continue;
    }
    // The console's line editor takes a line of up to 255 characters.
    if (c >= 0x20 && console_line_.size() < 255) {
      console_line_ += static_cast<char>(c);
      TeletypeOutput(static_cast<char>(c));
    }
  }
}

std::uint32_t Machine::TimeOfDayHundredths() const {
  constexpr std::uint64_t kStart = 20ull * 60 * 60 * 100;
  constexpr std::uint64_t kDay = 24ull * 60 * 60 * 100;
  const auto hundredths = static_cast<std::uint64_t>(now_ / (kPicosPerMillisecond * 10));
  return static_cast<std::uint32_t>((kStart + hundredths) % kDay);
}

void Machine::WriteDebugByte(std::uint8_t value) {
  if (value == '\n') {
    if (recorder_ != nullptr) {
      if (const auto step = StepOfLine(debug_line_)) recorder_->OnStep(vga_, now_, *step);
    }
    if (host_ != nullptr) host_->OnDebugLine(debug_line_);
    debug_line_.clear();
  } else if (debug_line_.size() < 256) {
    debug_line_ += static_cast<char>(value);
  }
}

}  // namespace brenthaly::machine
