#include "host/core/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "host/core/session.h"

namespace brenthaly::host {

namespace {

int wake_read = -1;
int wake_write = -1;
std::atomic<int> signal_seen{0};
std::atomic<int> signal_count{0};

void OnInterrupt(int signal) {
  signal_seen.store(signal);
  signal_count.fetch_add(1);
  Session::interrupted.store(true);
  if (wake_write >= 0) {
    const char byte = 1;
    // Full means a wake-up is already pending.
    [[maybe_unused]] const ssize_t n = ::write(wake_write, &byte, 1);
  }
}

struct sigaction InterruptAction() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  return action;
}

}  // namespace

void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one.
    const int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

void InstallInterruptHandlers() {
  if (wake_read < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read = fds[0];
      wake_write = fds[1];
    }
  }
  const struct sigaction action = InterruptAction();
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
  // A write over the file-size limit then fails with EFBIG and is reported
  // with its file's name, instead of ending the program without a word.
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void TakeInterruptForWindow() {
  const struct sigaction action = InterruptAction();
  sigaction(SIGINT, &action, nullptr);
}

int InterruptFd() { return wake_read; }

void DrainInterruptFd() {
  if (wake_read < 0) return;
  char bytes[64];
  while (::read(wake_read, bytes, sizeof bytes) > 0) {
  }
}

int InterruptSignal() { return signal_seen.load(); }

int InterruptCount() { return signal_count.load(); }

}  // namespace brenthaly::host
