// --study: the study views beside the picture in an SDL2 window, drawn with
// the machine's own 8 x 16 font, steered by the same controls and keys as
// the study page (host/core/study/control.h).
#pragma once

#include <memory>
#include <string>

#include "host/core/session.h"

namespace brenthaly::host {

// Opens the window on frame `first_frame`, with the steps of a whole run
// for the answer (for a step back and on); nullptr with `error` set when no
// display can be opened.
std::unique_ptr<FrameSink> CreateStudyWindowSink(std::uint64_t first_frame, StepTable steps, std::string& error);

}  // namespace brenthaly::host
