// The sinks of the browser build: the page that shows the show at its own
// pace, and an unpaced test run that collects the trace and hashes the sound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/session.h"

namespace brenthaly::host::web {

// Shows the frames on the page, at the times the page's clock gives them,
// and sends the sound to the page; takes the visitor's keys and clicks on
// the list of steps, which it fills once the answer is known.
std::unique_ptr<FrameSink> CreatePageSink(Session& session);

// What an unpaced run collected: the trace's lines as --trace writes them,
// and the FNV-1a 64 of the sound as --capture's WAV data holds it.
struct TestRecord {
  std::string trace;
  std::uint64_t sound_hash = 0;
};

// Gives the browser its turn every few tens of milliseconds of a run that
// goes as fast as the machine goes, and records its trace and its sound
// when asked to; takes the page's keys when `interactive`.
std::unique_ptr<FrameSink> CreateTestSink(bool trace, bool sound, bool interactive, TestRecord& record);

// The steps of a whole run as the page lists them: a JSON array of
// {"step","n","t"}, t the virtual time of the step's first frame.
std::string StepListJson(const std::vector<StepMark>& steps);

}  // namespace brenthaly::host::web
