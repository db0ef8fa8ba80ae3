// The debug port's line that announces a step of the script, "step NAME":
// the show writes it, the machine's recorder and the hosts read it, all
// through these two.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenthaly::machine {

inline constexpr std::string_view kStepLinePrefix = "step ";

// The line that announces the step `name`.
inline std::string StepLine(std::string_view name) {
  std::string line(kStepLinePrefix);
  line += name;
  return line;
}

// The step a line of the debug port announces, or nothing for any other line.
inline std::optional<std::string_view> StepOfLine(std::string_view line) {
  if (!line.starts_with(kStepLinePrefix)) return std::nullopt;
  return line.substr(kStepLinePrefix.size());
}

}  // namespace brenthaly::machine
