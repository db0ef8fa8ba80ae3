// The program's entry: the start-up dialogue, the music, the script and the
// way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Resets the bound show state to the state at program start.
void ResetShowState();

// The whole-number read of the start-up dialogue.
std::int32_t ReadWholeNumber();

void AskCpuClassAndStartMusic();

// Announces a step of the script on the machine's debug port.
void AnnounceStep(const char* name);

}  // namespace brenthaly
