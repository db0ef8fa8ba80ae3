// The program's entry: the start-up dialogue, the music, the script and the
// way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenthaly {

struct ShowExit {
  int code = 0;
  // A run-time error's line, for the host to print once its window is closed.
  std::string message;
};

// Runs the whole program on the bound machine and show state, from the title
// lines to the return to text mode. A request of the host to stop unwinds it
// with machine::QuitRequested.
ShowExit RunShow();

// Runs the program from step `first` of the script (show/script.h) to its
// end: from step 0 with a fresh state, from a later one on a machine and a
// state as a whole run leaves them at that step's line.
ShowExit RunShowFrom(std::size_t first);

// What running one step leaves: the step that comes next, or the show's
// exit when it has ended (after its last step, or by a failure in this one).
struct StepOutcome {
  std::size_t next = 0;
  std::optional<ShowExit> exit;
};

// Announces step `index` of the script and runs it, on the bound machine and
// show state as the steps before it left them. A run of the show one step at
// a time, for whoever must stop between steps (a run that makes snapshots at
// every step line).
StepOutcome RunStep(std::size_t index);

// Resets the bound show state to the state at program start.
void ResetShowState();

// The whole-number read of the start-up dialogue.
std::int32_t ReadWholeNumber();

void AskCpuClassAndStartMusic();

// Announces a step of the script on the machine's debug port: the line
// "step NAME" (machine/step_line.h, where its readers read it).
void AnnounceStep(const char* name);

}  // namespace brenthaly
