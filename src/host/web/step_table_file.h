// The file form of a whole run's table of steps that the site carries for
// the answers 0 and 1 (made at build time by tools/web, read by the page):
// one line per step, NAME, occurrence, line time, first frame, its start
// and whether it shows frames, separated by tabs (times in picoseconds);
// then a line that begins with a tab: the last frame's start, the show's
// length and its exit code.
#pragma once

#include <string>

#include "host/core/session.h"

namespace brenthaly::host::web {

std::string WriteStepTable(const StepTable& table);
// False on a malformed text, or one without its last line.
bool ReadStepTable(const std::string& text, StepTable& table);

}  // namespace brenthaly::host::web
