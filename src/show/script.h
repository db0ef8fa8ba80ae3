// The script of the show, as a table of its steps in order: every effect,
// fade and text page, with the start-up before them and the way out after.
// Each step has the name its line on the debug port gives, so the steps'
// names and order are known without running the show, and a run can start at
// any step (on a machine and a state as a whole run leaves them there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace brenthaly {

struct ScriptStep {
  const char* name;  // "FadeToWhite", as the step's line names it
  // Runs the step; false when the rest of the show is skipped (a key waiting
  // at the key test): the run goes on at StopMusic.
  bool (*run)();
};

// Every step of the script, in order. A run that goes through the key test
// runs them all; one that a key ends there goes from KeyTest to StopMusic.
std::span<const ScriptStep> Script();

// The index in Script() of the occurrence-th step of that name (counted
// from 1), if the script has one.
std::optional<std::size_t> ScriptStepIndex(std::string_view name, std::uint64_t occurrence = 1);

// Where the show goes after a key waiting at the key test.
std::size_t StopMusicStep();

// The name of the step that asks the start-up question and starts the
// music: its line comes before the console read, the next step's after it.
std::string_view QuestionStepName();

}  // namespace brenthaly
