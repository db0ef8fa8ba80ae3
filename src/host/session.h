// One run of the show on a fresh machine: the host side of the machine. It
// hands every frame to its sinks (window, trace, capture), presses the
// scripted keys and ends the run when asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/options.h"
#include "machine/machine.h"

namespace brenthaly::host {

class Session;

// Something that takes the machine's frames: a window, a trace, a capture.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Returns false to end the run (the session's exit code is set first).
  virtual bool Consume(const machine::Frame& frame, const machine::AudioBlock& audio,
                       Session& session) = 0;
  virtual void OnStep(std::string_view) {}
  // Called for every frame that the run passes at full speed before its
  // start point (--from), instead of Consume.
  virtual void Seeking(Session&) {}
  // Whether this sink looks at the frames' pixels (the machine scans them
  // out only when some sink does).
  virtual bool NeedsPixels() const { return true; }
  // Whether it takes the sound (the kit mixes only when some sink does).
  virtual bool NeedsSound() const { return true; }
  // Whether this sink feeds keys from a person at a keyboard.
  virtual bool Interactive() const { return false; }
  // Called once when the run ends, before the program prints its last words.
  virtual void Finish() {}
  // Whether the sink could not write what it was given (the run then ends
  // with the input/output exit code).
  virtual bool Failed() const { return false; }
};

class Session : public machine::Host {
 public:
  explicit Session(const Options& options);

  void AddSink(std::unique_ptr<FrameSink> sink);
  // Runs the show to its end; returns the program's exit code. A run-time
  // error's message, if any, is in ErrorMessage() once the sinks are done.
  int Run(machine::MachineConfig config);
  const std::string& ErrorMessage() const { return error_message_; }

  // For sinks: end the run with this exit code at the end of the frame.
  void RequestQuit(int exit_code);
  machine::Machine& Machine() { return *machine_; }
  bool HasInteractiveSink() const;
  // The virtual time at which the frame being consumed began (the retrace
  // that ended the frame before it; 0 for the first).
  machine::Picos FrameBegan() const { return frame_began_; }

  // What the run showed, for the program's last words: the start of the
  // first frame shown and the end of the last (0 when none was shown), the
  // number of frames shown, and the virtual time the machine ran.
  machine::Picos ShownFrom() const { return shown_from_; }
  machine::Picos ShownUntil() const { return shown_until_; }
  std::uint64_t FramesShown() const { return frames_shown_; }
  machine::Picos VirtualTime() const { return virtual_time_; }
  // Whether the --from point came (always, without --from).
  bool Started() const { return started_; }

  // Set from a signal handler: ends the run with exit code 130.
  static std::atomic<bool> interrupted;

  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override;
  void OnDebugLine(std::string_view line) override;
  bool MoreKeysComing() const override;
  bool WantsPixels() const override;
  bool WantsSound() const override;

 private:
  // Whether some sink has this property.
  bool AnySink(bool (FrameSink::*property)() const) const;

  Options options_;
  std::vector<std::unique_ptr<FrameSink>> sinks_;
  machine::Machine* machine_ = nullptr;
  std::size_t next_key_ = 0;
  bool started_ = true;
  std::map<std::string, std::uint64_t, std::less<>> step_counts_;
  std::optional<machine::Picos> until_time_;
  machine::Picos frame_began_ = 0;
  machine::Picos shown_from_ = 0;
  machine::Picos shown_until_ = 0;
  std::uint64_t frames_shown_ = 0;
  machine::Picos virtual_time_ = 0;
  bool quit_ = false;
  int quit_code_ = 0;
  std::string error_message_;
};

// The sinks' factories are in host/sinks.h.

// Writes one frame as a PNG file (RGB, the frame's own size); false on failure.
bool WritePng(const machine::Frame& frame, const std::filesystem::path& file);

}  // namespace brenthaly::host
