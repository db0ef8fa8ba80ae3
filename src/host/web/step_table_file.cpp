#include "host/web/step_table_file.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace brenthaly::host::web {

std::string WriteStepTable(const StepTable& table) {
  std::string text;
  char line[160];
  for (const StepMark& step : table.steps) {
    std::snprintf(line, sizeof line, "\t%" PRIu64 "\t%" PRId64 "\t%" PRIu64 "\t%" PRId64 "\t%d\n", step.occurrence,
                  static_cast<std::int64_t>(step.time), step.first_frame,
                  static_cast<std::int64_t>(step.first_frame_time), step.shows_frames ? 1 : 0);
    text += step.name;
    text += line;
  }
  std::snprintf(line, sizeof line, "\t%" PRId64 "\t%" PRId64 "\t%d\n", static_cast<std::int64_t>(table.last_frame_began),
                static_cast<std::int64_t>(table.length), table.exit_code);
  text += line;
  return text;
}

bool ReadStepTable(const std::string& text, StepTable& table) {
  table = StepTable{};
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) return false;
    std::istringstream fields(line.substr(tab + 1));
    if (tab == 0) {
      std::int64_t last = 0;
      std::int64_t length = 0;
      if (!(fields >> last >> length >> table.exit_code)) return false;
      table.last_frame_began = last;
      table.length = length;
      return true;
    }
    StepMark step;
    step.name = line.substr(0, tab);
    std::int64_t time = 0;
    std::int64_t first_time = 0;
    int shows = 0;
    if (!(fields >> step.occurrence >> time >> step.first_frame >> first_time >> shows)) return false;
    step.time = time;
    step.first_frame_time = first_time;
    step.shows_frames = shows != 0;
    table.steps.push_back(std::move(step));
  }
  return false;
}

}  // namespace brenthaly::host::web
