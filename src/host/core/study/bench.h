// --bench-study: how long a study takes to open on a frame, to go a frame
// back, to jump across the show and to find across it, timed from the
// command to the frame handed to the view, with what the study run keeps
// in memory. A program that prints its figures, for the native study and
// the page's (which calls the same with its own clock).
#pragma once

#include <functional>
#include <string>

#include "host/core/session.h"
#include "machine/config.h"

namespace brenthaly::host {

// Runs the study of `answer` and prints a line per figure through `say`;
// `now_ms` is the clock (milliseconds). The exit code: 0, or non-zero when a
// frame landed on was not the one asked for.
int BenchStudy(machine::MachineConfig config, const std::string& answer, const std::function<double()>& now_ms,
               const std::function<void(const std::string&)>& say);

}  // namespace brenthaly::host
