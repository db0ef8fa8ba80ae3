/*
 * Sorts a descriptor into an InputKind, chooses from that kind whether the answer comes from the
 * stream or the keyboard, and reads the stream through a buffer that can be given up.
 * ClassifyInput and AnswerSource keep no state, so they can run before a buffer exists.
 * DescriptorInput::underflow repeats the same round of asking give_up_, waiting in poll and
 * reading until it has a character, the end of the input or a reason to throw.
 */
#include "host/core/answer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "host/core/signals.h"

namespace brenthaly::host {

InputKind ClassifyInput(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return InputKind::kClosed;
  if (S_ISFIFO(info.st_mode)) return InputKind::kPipe;
  if (S_ISREG(info.st_mode)) return InputKind::kRegularFile;
  if (::isatty(fd)) return InputKind::kTerminal;
  // /dev/null is character device 1, 3 on Linux.
  if (S_ISCHR(info.st_mode) && major(info.st_rdev) == 1 && minor(info.st_rdev) == 3) return InputKind::kNullDevice;
  return InputKind::kOther;
}

machine::ConsoleInput AnswerSource(InputKind standard_input, bool windowed) {
  if (!windowed) return machine::ConsoleInput::kStream;
  const bool readable = standard_input == InputKind::kPipe || standard_input == InputKind::kRegularFile;
  return readable ? machine::ConsoleInput::kStream : machine::ConsoleInput::kKeyboard;
}

DescriptorInput::DescriptorInput(int fd, std::function<bool()> give_up,
                                 std::function<void(const std::string&)> failed)
    : fd_(fd), give_up_(std::move(give_up)), failed_(std::move(failed)) {}

DescriptorInput::int_type DescriptorInput::underflow() {
  // Characters still in the buffer are handed out first, since setg below would drop them.
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    if (give_up_()) throw machine::QuitRequested{};
    // The interrupt pipe wakes the wait even when the signal came just
    // before it.
    std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {InterruptFd(), POLLIN, 0}}};
    const int ready = ::poll(fds.data(), InterruptFd() >= 0 ? 2 : 1, -1);
    const pollfd& wait = fds[0];
    if (ready < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failed_(std::string("standard input cannot be read: ") + std::strerror(errno));
      throw machine::QuitRequested{};
    }
    // POLLNVAL marks a descriptor that is not open; the mask below leaves it out, so without this
    // test the loop would spin.
    if ((wait.revents & POLLNVAL) != 0) return traits_type::eof();
    if ((wait.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;  // only the interrupt pipe
    // After a hang-up or an error, read itself tells remaining data, the end and a failure apart.
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
      return traits_type::to_int_type(buffer_[0]);
    }
    if (n == 0) return traits_type::eof();
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == EBADF) return traits_type::eof();
    failed_(std::string("standard input cannot be read: ") + std::strerror(errno));
    throw machine::QuitRequested{};
  }
}

}  // namespace brenthaly::host
