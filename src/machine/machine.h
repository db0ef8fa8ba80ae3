// The PC the show runs on: the VGA adapter, the video BIOS, the keyboard
// buffer, the console, files, the time of day with its number generator, the
// sound kit and a debug port, all on one virtual clock. The same input gives
// the same frames.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/config.h"
#include "machine/files.h"
#include "machine/frame.h"
#include "machine/keyboard.h"
#include "machine/recorder.h"
#include "machine/rng.h"
#include "machine/scanout.h"
#include "machine/sound_kit.h"
#include "machine/vga.h"

namespace brenthaly::machine {

// What the machine hands its frames, its sound and its debug output to.
class Host {
 public:
  virtual ~Host() = default;
  // At the start of every vertical retrace: the frame that the retrace ends
  // and the sound of its period. Returning false asks the show to stop; the
  // machine then unwinds it with QuitRequested.
  virtual bool OnFrame(const Frame& frame, const AudioBlock& audio) = 0;
  // A line written to the debug port.
  virtual void OnDebugLine(std::string_view) {}
  // Whether the frames handed to OnFrame need their pixels and palette. When
  // not, the machine skips the scan-out and hands over the frame's number,
  // time, display start, size, rate and change flag only.
  virtual bool WantsPixels() const { return true; }
  // Whether anybody listens to the sound. When not, the sound kit's stream
  // passes its time without mixing, and the frames come with no samples.
  virtual bool WantsSound() const { return true; }
  // Whether keys may still arrive while the show waits for one. When none
  // will, a wait for a key ends with Enter after a second of virtual time.
  virtual bool MoreKeysComing() const { return false; }
  // Whether the machine should record what each frame does to the adapter
  // (machine/recorder.h), from the moment it is switched on; the record of
  // the frame is then Machine::Recording()->LastFrame() during OnFrame.
  virtual std::optional<RecorderOptions> WantsRecording() const { return std::nullopt; }
  // Whether the machine should scan each frame out as the beam does
  // (machine/scanout.h), from the moment it is switched on; with
  // hand_over, the frames handed to OnFrame are the pictures as scanned.
  virtual std::optional<ScanoutOptions> WantsScanout() const { return std::nullopt; }
};

// Thrown out of the show when the host asks it to stop.
struct QuitRequested {};

// Everything a machine carries from one moment to the next but its set-up
// and its host, as a value: the adapter (the frame hand-over's state with
// it), the clock, the keyboard buffer, the files (none open), the number
// generator, the sound kit, the frame being handed over, the debug port's
// line and the console. A machine restored from it goes on exactly as the
// one it was taken from.
struct MachineState {
  Vga vga;
  Picos now = 0;
  Picos next_retrace = 0;
  Keyboard keyboard;
  int next_file_handle = 0;
  Rng rng;
  SoundKitState sound;
  std::uint64_t frames_scanned = 0;
  Frame frame;
  std::string debug_line;
  std::optional<std::uint8_t> pending_scan_code;
  int cursor_row = 0;
  int cursor_col = 0;
  std::string console_line;
  std::size_t console_pos = 0;
  bool console_eof = false;
  bool console_mid_line = false;
  std::string console_record;
  bool console_record_exact = true;
  char console_run_char = 0;
  std::uint64_t console_run_length = 0;

  bool operator==(const MachineState&) const = default;
};

// The processor's bus (ports, video memory, the clock) is the base; the rest
// are the machine's own devices.
class Machine : public Bus {
 public:
  explicit Machine(MachineConfig config = {}, Host* host = nullptr);
  ~Machine() override;

  // --- Video BIOS (INT 10h, AH = 0) ----------------------------------------
  void SetVideoMode(std::uint8_t mode);
  // Teletype output on the text screen (INT 10h, AH = 0Eh).
  void TeletypeOutput(char c);

  // --- Keyboard (INT 16h) ---------------------------------------------------
  Keyboard& Keys() { return keyboard_; }
  bool KeyPressed();
  // One code from the buffer; an extended key gives 0 and then its scan
  // code. Waits, with the display running, while the buffer is empty.
  std::uint8_t ReadKey();

  // --- Console ----------------------------------------------------------------
  // A line to standard output and the text screen.
  void WriteLine(std::string_view text);
  // The next character of console input, line by line; -1 at its end. A
  // stream is read a character at a time, so that a line never has to be
  // held whole: a line end is one '\n' ("\r\n" too, and the end of the
  // input after a partial line), and each character is echoed on the text
  // screen as it is delivered.
  int ReadChar();
  // The characters the console read has delivered, or characters that give
  // the same answer and leave the text screen the same when read again from
  // a stream on a fresh machine: long runs of a character and lines that
  // scrolled off the screen are dropped, so that it stays under
  // kConsoleRecordBytes. False when a single line went past that bound.
  const std::string& ConsoleRecord() const { return console_record_; }
  bool ConsoleRecordExact() const { return console_record_exact_; }
  static constexpr std::size_t kConsoleRecordBytes = 64 * 1024;

  // --- Files, time of day, number generator, sound, environment ----------------
  Files& FileSystem() { return files_; }
  // Hundredths of a second since midnight on the machine's own clock, which
  // starts at 20:00:00.00 when the machine is switched on.
  std::uint32_t TimeOfDayHundredths() const;
  Rng& Random() { return rng_; }
  SoundKit& Sound() { return sound_; }
  const MachineConfig& Config() const { return config_; }

  // --- Time -------------------------------------------------------------------
  std::uint64_t FramesScanned() const { return frames_scanned_; }

  // --- Recording (machine/recorder.h) -------------------------------------------
  // Attaches a recorder from now on (replacing any); Recording() is it, or
  // nullptr when none is attached.
  void StartRecording(RecorderOptions options);
  void StopRecording();
  Recorder* Recording() { return recorder_.get(); }

  // --- Beam scan-out (machine/scanout.h) ----------------------------------------
  // Attaches one from now on (replacing any); Scanout() is it, or nullptr.
  // The frame in progress is scanned from the next write on.
  void StartScanout(ScanoutOptions options);
  void StopScanout();
  const BeamScanout* Scanout() const { return scanout_.get(); }

  // --- Snapshots --------------------------------------------------------------
  // The machine's state into `state`; false, with the reason in `why`, while
  // a file is open (an open file's position belongs to the host's system,
  // not to the machine).
  bool Save(MachineState& state, std::string& why) const;
  // Goes on from `state`, taken from a machine with the same set-up.
  void Restore(const MachineState& state);

  void SetHost(Host* host) { host_ = host; }
  Host* CurrentHost() const { return host_; }

 private:
  void ServiceRetraces() override;
  void WriteDebugByte(std::uint8_t value) override;
  void ScrollTextUp();
  void UpdateTextCursor();
  bool ReadConsoleLine();
  int ReadStreamChar();
  int EndStreamLine();
  void RecordConsoleChar(char c);

  MachineConfig config_;
  Host* host_;
  Keyboard keyboard_;
  Files files_;
  Rng rng_;
  SoundKit sound_;

  std::uint64_t frames_scanned_ = 0;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<BeamScanout> scanout_;
  Frame frame_;
  std::vector<std::int16_t> audio_;

  std::string debug_line_;
  std::optional<std::uint8_t> pending_scan_code_;
  int cursor_row_ = 0;
  int cursor_col_ = 0;
  std::string console_line_;  // a line typed on the keyboard
  std::size_t console_pos_ = 0;
  bool console_eof_ = false;
  bool console_mid_line_ = false;  // characters of a stream line delivered, its end not yet
  std::string console_record_;
  bool console_record_exact_ = true;
  char console_run_char_ = 0;
  std::uint64_t console_run_length_ = 0;
};

}  // namespace brenthaly::machine
