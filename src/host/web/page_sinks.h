// The sinks of the browser build: the page that shows the show at its own
// pace, an unpaced run that only gives the browser its turns, and an unseen
// run that lists the show's steps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/session.h"
#include "machine/keyboard.h"

namespace brenthaly::host::web {

// A key that went into the machine at the frame counted from the run's
// start (every frame the session passes, shown or not).
struct TypedKey {
  std::uint64_t frame = 0;
  machine::KeyCode code = 0;
};

// What a page run asks of the program when it ends.
struct PageRunEnd {
  // Run again, unseen up to this point ("NAME#N"), then shown: a clicked
  // step, or the step after the question once the visitor has answered it.
  std::optional<std::string> restart_from;
  // The keys that answered the question, for every later run to press at
  // the same frames; empty when the answer came from the address.
  std::vector<TypedKey> answer_keys;
  bool answered = false;  // the visitor has just answered the question
};

// One step of the show: its name, its occurrence and when it began.
struct StepMark {
  std::string name;
  std::uint64_t occurrence = 1;
  machine::Picos time = 0;
};

// Shows the frames on the page, at the times the page's clock gives them,
// and sends the sound to the page; takes the visitor's keys and clicks.
// `replay` are the keys to press again at their frames; when `record_answer`
// is set the keys typed until the step after the question are recorded, and
// the run ends there. `passed` are the steps the run passes unseen before
// its start point: the occurrences of the steps it shows count on from them.
std::unique_ptr<FrameSink> CreatePageSink(Session& session, std::vector<TypedKey> replay, bool record_answer,
                                          const std::vector<StepMark>& passed, PageRunEnd& end);

// Gives the browser its turn every few tens of milliseconds of a run that
// goes as fast as the machine goes; takes the page's keys when `interactive`.
std::unique_ptr<FrameSink> CreateUnpacedSink(bool interactive);

// Records every step of an unseen run that presses `replay` at its frames.
std::unique_ptr<FrameSink> CreateStepListSink(Session& session, std::vector<TypedKey> replay,
                                              std::vector<StepMark>& steps);

}  // namespace brenthaly::host::web
