// The steps of a whole run of the show: every step line of the script with
// the first frame after it, from one unseen run without pixels or sound.
#pragma once

#include <string>
#include <vector>

#include "host/session.h"

namespace brenthaly::host {

// Runs the show on a fresh machine with `config` (its console input and
// output are replaced: `answer` is read from a stream, nothing is written)
// and no keys. Only one show runs in a process at a time: call it when no
// other run is in progress.
StepTable RunForSteps(const machine::MachineConfig& config, const std::string& answer);

// One line per step, and a last line for the show's end; Parse gives the
// table back (false on a malformed text).
std::string SerializeSteps(const StepTable& table);
bool ParseSteps(const std::string& text, StepTable& table);

// "NAME#N SECONDS" for every step, as --list-steps prints them.
std::string ListSteps(const StepTable& table);

}  // namespace brenthaly::host
