// What each chapter of the show does with the adapter, as our model does it,
// for a learner: a few sentences naming the trick and the evidence, and a
// "show me" that opens the view, the frame and the marks that prove it. The
// study window and the study page both show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/session.h"

namespace brenthaly::host {

struct StudyNote {
  std::string_view text;
  // Show me: this view (as the page names it), `frame_offset` frames into
  // the chapter, with these marks: "reads" (the blocks read), "ports:FILTER"
  // (the port list filtered: a port in hexadecimal, or "retrace",
  // "display", "blanking"), or none.
  std::string_view view;
  std::uint64_t frame_offset = 0;
  std::string_view marks;
};

// The note of chapter `chapter` (an index in show/chapters.h's kChapters).
const StudyNote& NoteOfChapter(std::size_t chapter);

// The notes of a whole run's chapters as a JSON array of {"title",
// "frame" (the chapter's first frame), "note", "view", "showFrame",
// "marks"}, for the page.
std::string StudyNotesJson(const std::vector<StepMark>& steps);

}  // namespace brenthaly::host
