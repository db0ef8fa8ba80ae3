// --study: the study views beside the picture in an SDL2 window, drawn with
// the machine's own 8 x 16 font, steered by the same controls and keys as
// the study page (host/core/study/control.h).
#pragma once

#include <memory>
#include <string>

#include "host/core/session.h"
#include "host/core/study/index.h"

namespace brenthaly::host {

// Opens the window on frame `first_frame` (or on the frame that `find`
// finds from it), with the steps and index of a whole run for the answer;
// nullptr with `error` set when no display can be opened.
std::unique_ptr<FrameSink> CreateStudyWindowSink(std::uint64_t first_frame, std::unique_ptr<StudyRun> run,
                                                 std::string find, std::string& error);

}  // namespace brenthaly::host
