// The sinks of the browser build: the page that shows the show at its own
// pace, and an unpaced test run that collects the trace and hashes the sound.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/session.h"

namespace brenthaly::host::web {

// Shows the frames on the page, at the times the page's clock gives them,
// and sends the sound to the page; takes the visitor's keys and the page's
// seeks, and lists the show once the answer is known. Once the start-up
// question is answered the show starts again with the answer given, at
// `after_question` (the step after the question when there is none), so
// that its frames and times are those of a run answered at the start.
// When the show ends it waits for a seek, a replay or a loop. `listed`: the
// page has the show's table already.
std::unique_ptr<FrameSink> CreatePageSink(Session& session, const machine::MachineConfig& config,
                                          std::optional<ShowPoint> after_question, bool listed);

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

// The table of the answer made at build time (the page carries those of
// 0 and 1); nothing for any other answer.
std::optional<StepTable> BuiltStepTable(std::string_view answer);

// The whole run as the page lists it: a JSON object with "length" (seconds),
// "steps" ({"step","n","t"}, t the virtual time of the step's first frame)
// "chapters" ({"title","step","n","t"}) and the "answer" that gave it.
std::string ShowTableJson(const StepTable& table, std::string_view answer);

}  // namespace brenthaly::host::web
