// The show's chapters (show/chapters.h) in a whole run: where each begins,
// which chapter a step is in, and the lists --list-chapters and the page
// give of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/session.h"

namespace brenthaly::host {

struct ChapterMark {
  std::size_t chapter = 0;        // index in kChapters
  std::size_t step = 0;           // index of its first step in the run's steps
  machine::Picos time = 0;        // virtual time of that step's line
  std::uint64_t first_frame = 0;  // the first frame after it
  machine::Picos first_frame_time = 0;
  std::string_view Title() const;
  ShowPoint Point() const;
};

// The chapters of a whole run's steps that the run reaches, in order.
std::vector<ChapterMark> ChapterMarks(const std::vector<StepMark>& steps);

// The chapter of the step of that name and occurrence, as the script places
// it (no run needed); 0 for a step the script does not have.
std::size_t ChapterOfStep(std::string_view name, std::uint64_t occurrence);

// "SECONDS TITLE" for every chapter, seconds as ListSteps gives them.
std::string ListChapters(const std::vector<StepMark>& steps);

// The chapters as a JSON array of {"chapter","title","step","n","t"}, for
// the page (t in seconds of virtual time).
std::string ChapterListJson(const std::vector<StepMark>& steps);

}  // namespace brenthaly::host
