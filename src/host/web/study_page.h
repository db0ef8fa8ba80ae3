// The study page (?study): the show paused on any frame, with what the
// adapter holds and what the frame wrote, for the views of web/study.js; and
// the study trace of a test run (?test&study).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/session.h"

namespace brenthaly::host::web {

// Runs the show for the study page: unseen up to the frame in the address
// (frame=N), then one frame at a time as the page asks.
int RunStudy(const Options& options, machine::MachineConfig config, const std::optional<std::string>& answer);

// Collects the study trace's lines (host/core/study/trace.h) of a test run.
std::unique_ptr<FrameSink> CreateStudyTraceCollector(std::vector<std::string>& lines);
// Hands them to the page, for window.brenthalyResult.studyTrace.
void PageStudyTrace(const std::vector<std::string>& lines);

}  // namespace brenthaly::host::web
