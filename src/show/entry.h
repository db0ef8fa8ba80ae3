// The program's entry: the start-up dialogue, the music, the script and the
// way out.
#pragma once

#include <cstdint>
#include <string>

namespace brenthaly {

struct ShowExit {
  int code = 0;
  // A run-time error's line, for the host to print once its window is closed.
  std::string message;
};

// Runs the whole program on the bound machine, from the title lines to the
// return to text mode. A request of the host to stop unwinds it with
// machine::QuitRequested.
ShowExit RunShow();

// Zeroes every global of the show, as at program start.
void ResetShowState();

// The whole-number read of the start-up dialogue.
std::int32_t ReadWholeNumber();

void AskCpuClassAndStartMusic();

// The script, from the fade of the text screen to the last effect.
void RunScript();

// Announces a step of the script on the machine's debug port.
void AnnounceStep(const char* name);

}  // namespace brenthaly
