// The steps of a whole run of the show: every step line of the script with
// the first frame after it, from one unseen run without pixels or sound.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/session.h"
#include "show/entry.h"
#include "show/state.h"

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

// Runs the show from its start on a machine of its own (on the heap: a
// machine is a few hundred kilobytes) with `config`, under `host`, with
// `state` bound, to its end or to a request to quit (nullopt). `began` sees
// the machine before the show runs, `ended` after it ends and before its
// sound is shut down.
std::optional<ShowExit> RunUnseenShow(machine::MachineConfig config, machine::Host& host, ShowState& state,
                                      const std::function<void(machine::Machine&)>& began = {},
                                      const std::function<void(machine::Machine&)>& ended = {});

// "NAME#N SECONDS" for every step, as --list-steps prints them.
std::string ListSteps(const StepTable& table);

}  // namespace brenthaly::host
