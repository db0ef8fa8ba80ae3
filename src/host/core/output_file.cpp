#include "host/core/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/core/session.h"
#include "host/core/signals.h"

namespace brenthaly::host {

int OpenOutputFile(const std::filesystem::path& file, bool pipe_allowed, std::string& why) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    // A FIFO opened for writing without a reader.
    why = errno == ENXIO ? "it is a FIFO that nothing reads" : std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (S_ISREG(info.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  } else if ((S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) && !pipe_allowed) {
    why = S_ISFIFO(info.st_mode) ? "it is a FIFO, not a file" : "it is a socket, not a file";
    ::close(fd);
    return -1;
  }
  return fd;
}

int WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return EIO;
    if (errno == EINTR) {
      if (Session::interrupted.load()) return EINTR;
      continue;
    }
    const int error = errno;
    if (error != EAGAIN && error != EWOULDBLOCK) return error;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return error;
    // A pipe that is full: wait for its reader, or a signal.
    std::array<pollfd, 2> fds{{{fd, POLLOUT, 0}, {InterruptFd(), POLLIN, 0}}};
    if (Session::interrupted.load()) return EINTR;
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return errno;
    if (Session::interrupted.load()) return EINTR;
  }
  return 0;
}

}  // namespace brenthaly::host
