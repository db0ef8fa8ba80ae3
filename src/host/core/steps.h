// The steps of a whole run of the show: every step line of the script with
// the first frame after it, from one unseen run without pixels or sound.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/session.h"

namespace brenthaly::host {

// Watches a run unseen (no pixels, no sound, nobody pressing keys) and
// notes its steps.
class StepRecorder : public machine::Host {
 public:
  explicit StepRecorder(StepTable& table);
  bool OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) override;
  void OnDebugLine(std::string_view line) override;
  bool WantsPixels() const override { return false; }
  bool WantsSound() const override { return false; }

  void SetMachine(machine::Machine* machine) { machine_ = machine; }
  // At the end of the run, at this virtual time.
  void Close(machine::Picos end);

 protected:
  StepTable& table_;
  machine::Machine* machine_ = nullptr;
  std::map<std::string, std::uint64_t> counts_;
  std::size_t waiting_ = 0;  // steps still waiting for their first frame
  machine::Picos frame_began_ = 0;
};

// Runs the show on a fresh machine with `config` (its console input and
// output are replaced: `answer` is read from a stream, nothing is written)
// and no keys. A signal ends it, with the table's exit code
// kExitInterrupted; one that takes over a second says how far it is on
// standard error. Only one show runs in a process at a time: call it when no
// other run is in progress.
StepTable RunForSteps(const machine::MachineConfig& config, const std::string& answer);

// The configuration of a run nobody watches: `config`, its answer read from
// `input` and its console lines written to `output` (usually a stream
// without a buffer, which drops them).
machine::MachineConfig Unseen(machine::MachineConfig config, std::istream& input, std::ostream& output);

// "NAME#N SECONDS" for every step, as --list-steps prints them.
std::string ListSteps(const StepTable& table);

}  // namespace brenthaly::host
