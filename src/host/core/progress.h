// The progress of a run nobody sees (the table of steps, a run to --from).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "machine/clock.h"

namespace brenthaly::host {

// Says on standard error how far a run nobody sees has come, once it has
// taken more than a second: a line rewritten in place on a terminal, one
// line otherwise.
class UnseenProgress {
 public:
  UnseenProgress() = default;
  ~UnseenProgress();
  UnseenProgress(const UnseenProgress&) = delete;
  UnseenProgress& operator=(const UnseenProgress&) = delete;
  // At every frame of the run, at its virtual time.
  void Frame(machine::Picos now);
  // Ends the line on a terminal.
  void End();

 private:
  std::uint64_t frames_ = 0;
  std::optional<std::chrono::steady_clock::time_point> started_;
  std::chrono::steady_clock::time_point shown_{};
  bool shown_once_ = false;
  bool on_terminal_ = false;
};

}  // namespace brenthaly::host
