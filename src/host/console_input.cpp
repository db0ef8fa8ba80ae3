/*
 * Refills a stream buffer from a descriptor, waiting in poll on the input and the interrupt pipe
 * together so that a signal cannot leave the reader stuck.
 */
#include "host/console_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/session.h"
#include "host/signals.h"

namespace brenthaly::host {

StandardInput::int_type StandardInput::underflow() {
  for (;;) {
    if (Session::interrupted.load()) throw machine::QuitRequested{};
    std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {InterruptFd(), POLLIN, 0}}};
    // A negative pipe descriptor means there is none, and then only the input is polled and a
    // signal shows as EINTR.
    const nfds_t count = InterruptFd() >= 0 ? 2 : 1;
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return traits_type::eof();
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) continue;  // the flag says which
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return traits_type::eof();
    }
    if (n == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(buffer_[0]);
  }
}

}  // namespace brenthaly::host
