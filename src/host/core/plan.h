// What both programs (the command line and the page) check of a run before
// it starts and after it ends, in the same words: the points --from and
// --until name, and the start-up answer.
#pragma once

#include <optional>
#include <string>

#include "host/core/options.h"
#include "host/core/session.h"
#include "machine/config.h"
#include "show/entry.h"

namespace brenthaly::host {

// A point as the messages name it: "12.5 s", "FadeToWhite", "FadeToWhite#3".
std::string PointText(const ShowPoint& point);

// --from and --until against the script's table of steps, and a time to
// start from against the whole run's length when its table is known: the
// message (without "brenthaly: ") for the first point refused, or nothing.
std::optional<std::string> CheckPoints(const Options& options, const std::optional<StepTable>& table = std::nullopt);

// After a run: the message when --from named a point that never came in it
// (the show ended first), or nothing.
std::optional<std::string> CheckFromCame(const Options& options, const Session& session);

// Runs the show with `answer` on a fresh machine up to the step after its
// question, unseen: the answer's run-time error, if it has one, is the
// show's own (code 0 when the show goes on).
ShowExit CheckAnswer(const machine::MachineConfig& config, const std::string& answer);

// The length of the show with `answer` when it is over an hour (an answer
// of 2 or more makes every effect run longer), found before the run from
// two short unseen runs: nothing for a show of an hour or less.
std::optional<machine::Picos> LongShowLength(const machine::MachineConfig& config, const std::string& answer);
struct LongShowNote {
  std::optional<machine::Picos> length;  // over an hour
  bool endless = false;                  // the show never ends
};
LongShowNote LongShow(const machine::MachineConfig& config, const std::string& answer);

}  // namespace brenthaly::host
