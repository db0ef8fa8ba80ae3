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

// The console: the text cursor of teletype output, the line typed on the
// keyboard and how far it has been read, the stream's state, and the record
// of what the console read has delivered (Machine::ConsoleRecord).
struct ConsoleState {
  int cursor_row = 0;
  int cursor_col = 0;
  std::string line;  // a line typed on the keyboard
  std::size_t pos = 0;
  bool eof = false;
  bool mid_line = false;  // characters of a stream line delivered, its end not yet
  std::string record;
  bool record_exact = true;
  char run_char = 0;
  std::uint64_t run_length = 0;

  template <class F>
  void Fields(F&& f) { List(*this, f); }
  template <class F>
  void Fields(F&& f) const { List(*this, f); }
  bool operator==(const ConsoleState&) const = default;

 private:
  template <class S, class F>
  static void List(S& s, F& f) {
    f("cursor_row", s.cursor_row);
    f("cursor_col", s.cursor_col);
    f("line", s.line);
    f("pos", s.pos);
    f("eof", s.eof);
    f("mid_line", s.mid_line);
    f("record", s.record);
    f("record_exact", s.record_exact);
    f("run_char", s.run_char);
    f("run_length", s.run_length);
  }
};

// The debug port: the line written so far.
struct DebugPortState {
  std::string line;

  template <class F>
  void Fields(F&& f) { List(*this, f); }
  template <class F>
  void Fields(F&& f) const { List(*this, f); }
  bool operator==(const DebugPortState&) const = default;

 private:
  template <class S, class F>
  static void List(S& s, F& f) {
    f("line", s.line);
  }
};

// Everything a machine carries from one moment to the next, as one value of
// its parts' states: the clock, the adapter, the keyboard, the console, the
// files (none open), the number generator, the debug port and the sound
// kit. A machine restored from it goes on exactly as the one it was taken
// from. Its set-up, its host, its recorder and watcher, and the frame being
// handed over are not in it.
struct MachineState {
  ClockState clock;
  VgaState vga;
  Keyboard keyboard;
  ConsoleState console;
  FilesState files;
  Rng rng;
  DebugPortState debug_port;
  SoundKitState sound;

  template <class F>
  void Fields(F&& f) { List(*this, f); }
  template <class F>
  void Fields(F&& f) const { List(*this, f); }
  bool operator==(const MachineState&) const = default;

 private:
  template <class S, class F>
  static void List(S& s, F& f) {
    f("clock", s.clock);
    f("vga", s.vga);
    f("keyboard", s.keyboard);
    f("console", s.console);
    f("files", s.files);
    f("rng", s.rng);
    f("debug_port", s.debug_port);
    f("sound", s.sound);
  }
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
  const std::string& ConsoleRecord() const { return console_.record; }
  bool ConsoleRecordExact() const { return console_.record_exact; }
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
  std::uint64_t FramesScanned() const { return clock_.frames_scanned; }

  // --- Recording (machine/recorder.h) -------------------------------------------
  // Attaches a recorder from now on (replacing any); Recording() is it, or
  // nullptr when none is attached. Attached by the host as a frame is
  // handed over (in OnFrame), it records the next frame whole: `began` is
  // then that frame's start, the retrace.
  void StartRecording(RecorderOptions options, std::optional<Picos> began = std::nullopt);
  void StopRecording();
  Recorder* Recording() { return recorder_.get(); }
  const Recorder* Recording() const { return recorder_.get(); }

  // --- Beam scan-out (machine/scanout.h) ----------------------------------------
  // Attaches one from now on (replacing any); Scanout() is it, or nullptr.
  // The frame in progress is scanned from the next write on.
  void StartScanout(ScanoutOptions options);
  void StopScanout();
  const BeamScanout* Scanout() const { return scanout_.get(); }
  // Whether the beam has reached the first shown line of the frame in
  // progress: a scan-out attached, or a state restored, now would miss the
  // dots scanned so far, and so its frame in progress would not be the one a
  // whole run scans.
  bool ShownLinesBegun() const;

  // --- Snapshots --------------------------------------------------------------
  // The machine's state into `state`; false, with the reason in `why`, while
  // a file is open (an open file's position belongs to the host's system,
  // not to the machine).
  bool Save(MachineState& state, std::string& why) const;
  // Goes on from `state`, taken from a machine with the same set-up. The
  // host, the recorder, the scan-out and the watcher attached now stay
  // attached; a recorder's frame in progress begins at the restore (its
  // record of the frame is whole from the next frame on), and so does the
  // scan-out's where ShownLinesBegun() held when the state was taken.
  void Restore(const MachineState& state);

  void SetHost(Host* host) { host_ = host; }
  Host* CurrentHost() const { return host_; }

 private:
  // What is derived from the state or attached to the machine, made again
  // after a Restore.
  void AfterLoad();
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

  ConsoleState console_;
  DebugPortState debug_port_;

  // Attached, and what is handed over at each retrace.
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<BeamScanout> scanout_;
  Frame frame_;
  std::vector<std::int16_t> audio_;
};

}  // namespace brenthaly::machine
