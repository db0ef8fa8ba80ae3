#include "host/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "host/session.h"

namespace brenthaly::host {

namespace {

int wake_read = -1;
int wake_write = -1;
std::atomic<int> signal_seen{0};

void OnInterrupt(int signal) {
  signal_seen.store(signal);
  Session::interrupted.store(true);
  if (wake_write >= 0) {
    const char byte = 1;
    // Full means a wake-up is already pending.
    [[maybe_unused]] const ssize_t n = ::write(wake_write, &byte, 1);
  }
}

}  // namespace

void InstallInterruptHandlers() {
  if (wake_read < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read = fds[0];
      wake_write = fds[1];
    }
  }
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored from the start stays ignored (nohup, a background
    // job of a shell without job control).
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  // A reader that goes away (ffmpeg) must give an error, not end the program.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int InterruptFd() { return wake_read; }

int InterruptSignal() { return signal_seen.load(); }

}  // namespace brenthaly::host
