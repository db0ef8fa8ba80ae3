/*
 * Reports on standard error how far an unseen run has come: Frame decides at each frame whether a
 * line is due, and End closes the line left open on a terminal.
 */
#include "host/core/progress.h"

#include <unistd.h>

#include <cstdio>

namespace brenthaly::host {

UnseenProgress::~UnseenProgress() { End(); }

void UnseenProgress::Frame(machine::Picos now) {
  // The clock is read at every 256th frame only, so the first second counts from frame 256.
  if (++frames_ % 256 != 0) return;
  const auto wall = std::chrono::steady_clock::now();
  if (!started_) started_ = wall;
  if (wall - *started_ < std::chrono::seconds(1) || wall - shown_ < std::chrono::milliseconds(250)) return;
  shown_ = wall;
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  if (!terminal && shown_once_) return;
  const auto seconds = static_cast<long long>(now / machine::kPicosPerSecond);
  std::fprintf(stderr,
               terminal ? "\rbrenthaly: running the show unseen first: %lld:%02lld:%02lld of it so far "
                        : "brenthaly: running the show unseen first (%lld:%02lld:%02lld of it so far)\n",
               seconds / 3600, seconds / 60 % 60, seconds % 60);
  std::fflush(stderr);
  shown_once_ = true;
  on_terminal_ = terminal;
}

void UnseenProgress::End() {
  if (on_terminal_) std::fputs("\n", stderr);
  // Cleared so that the destructor adds no second newline after an explicit End.
  on_terminal_ = false;
}

}  // namespace brenthaly::host
