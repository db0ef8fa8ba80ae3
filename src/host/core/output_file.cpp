/*
 * Turns bytes in memory into files that are either whole or end at a known point, and keeps two
 * runs off one target. A descriptor is opened without blocking, its kind is read from the
 * descriptor itself, a regular file is locked, and only then is it emptied. Buffered bytes go out
 * through one loop that copes with short writes, full pipes and signals, and the first failure
 * stays with the object and stops later buffered writes. Whole files get their name only after
 * their last byte, by a link or a rename. Temporary and lock names share one builder, so leftovers
 * can be traced to a process id.
 */
#include "host/core/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/core/session.h"
#include "host/core/signals.h"

namespace brenthaly::host {

// The kind is checked after the open, on the descriptor, so the name cannot come to mean another
// file in between. Regular files go back to blocking writes; pipes, sockets and devices stay
// non-blocking, which is why WriteAll has to handle EAGAIN. The file's old content is still there
// on return.
int OpenOutputFile(const std::filesystem::path& file, bool pipe_allowed, std::string& why) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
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

bool LockOutput(int fd, std::string& why) {
  // A zeroed start and length with SEEK_SET cover the whole file, however far it grows. Record
  // locks belong to the process: its own second lock does not conflict, and closing any of its
  // descriptors for the file drops the lock.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &lock) == 0) return true;
  if (errno != EACCES && errno != EAGAIN) {
    // A file system without locks (some network ones): written unlocked.
    return true;
  }
  struct flock holder {};
  holder.l_type = F_WRLCK;
  holder.l_whence = SEEK_SET;
  // The holder may have let go since the refusal; F_GETLK then answers F_UNLCK and the text
  // without a process id is used.
  if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0) {
    why = "process " + std::to_string(holder.l_pid) + " is writing it";
  } else {
    why = "another process is writing it";
  }
  return false;
}

WriteStatus WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    // A write of nothing would repeat for ever, so it counts as an I/O error.
    if (n == 0) return EIO;
    if (errno == EINTR) {
      // Only a signal that set the flag ends the write; any other one just repeats the call.
      if (Session::interrupted.load()) return EINTR;
      continue;
    }
    const int error = errno;
    if (error != EAGAIN && error != EWOULDBLOCK) return error;
    struct stat info {};
    // Only pipes and sockets are waited for; EAGAIN from anything else goes back to the caller.
    if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) return error;
    // A pipe that is full: wait for its reader, or a signal.
    std::array<pollfd, 2> fds{{{fd, POLLOUT, 0}, {InterruptFd(), POLLIN, 0}}};
    // The poll has no timeout, so a signal that already came must be seen before it starts. What
    // the poll reports is not looked at: the next write shows whether there is room or the reader
    // has gone.
    if (Session::interrupted.load()) return EINTR;
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return errno;
    if (Session::interrupted.load()) return EINTR;
  }
  return 0;
}

namespace {

#if defined(__linux__) && defined(O_TMPFILE)
// All of `parts` written to a regular file, in as few calls as it takes.
WriteStatus WriteParts(int fd, std::span<const std::string_view> parts) {
  std::vector<iovec> io;
  io.reserve(parts.size());
  for (const std::string_view part : parts) {
    // writev only reads the bytes; the cast is there because iovec has no const form.
    if (!part.empty()) io.push_back({const_cast<char*>(part.data()), part.size()});
  }
  std::size_t first = 0;
  while (first < io.size()) {
    // One call takes at most IOV_MAX pieces; the loop sends the rest.
    const ssize_t n = ::writev(fd, &io[first], static_cast<int>(std::min<std::size_t>(io.size() - first, IOV_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? EIO : errno;
    // Parts of 10, 20 and 30 bytes with 15 written: the first is passed, 5 are left over, and the
    // second becomes its last 15 bytes.
    auto left = static_cast<std::size_t>(n);
    while (first < io.size() && left >= io[first].iov_len) left -= io[first++].iov_len;
    if (left > 0) {
      io[first].iov_base = static_cast<char*>(io[first].iov_base) + left;
      io[first].iov_len -= left;
    }
  }
  return 0;
}
#endif

// The way for every file system: a temporary name, renamed once whole.
bool WriteRenamed(const std::filesystem::path& file, std::span<const std::string_view> parts, std::string& why) {
  // In the target's own directory, so that the rename stays within one file system.
  const std::filesystem::path temporary = TemporaryBeside(file, "tmp");
  std::size_t size = 0;
  // The buffer limit is the total, so the parts gather in memory and go out in one flush with the
  // last of them.
  for (const std::string_view part : parts) size += part.size();
  OutputFile out;
  if (!out.Open(temporary, {.pipe_allowed = false, .buffer = size}, why)) return false;
  WriteStatus status = 0;
  for (const std::string_view part : parts) {
    if (status == 0) status = out.Write(part);
  }
  // The name is given only after Close has succeeded, since closing can still report a failed
  // write.
  if (status == 0) status = out.Close();
  std::error_code ec;
  if (status != 0) {
    why = std::strerror(status);
    // After a failed Close this does nothing, as the descriptor is gone; the remove by name below
    // covers that case.
    out.Discard();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    why = ec.message();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace

bool WriteWholeFile(const std::filesystem::path& file, std::span<const std::string_view> parts, std::string& why) {
#if defined(__linux__) && defined(O_TMPFILE)
  // No name to make and take away again, and nothing left behind by a run
  // that is killed: the file gets its name once it is whole.
  const std::filesystem::path dir = file.parent_path().empty() ? "." : file.parent_path();
  // A failure here is not reported: the renaming way is tried and gives its own reason.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (const WriteStatus status = WriteParts(fd, parts); status != 0) {
      ::close(fd);
      why = std::strerror(status);
      // The file never had a name, so closing it was enough to make it vanish.
      return false;
    }
    char self[48];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const bool linked = ::linkat(AT_FDCWD, self, AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) == 0;
    // Kept before the close, which may change errno.
    const int link_error = errno;
    ::close(fd);
    if (linked) return true;
    // A file of that name (which a rename replaces), no /proc: the other
    // way. A full disk fails there too, with its own reason.
    if (link_error != EEXIST && link_error != ENOENT && link_error != EPERM && link_error != EACCES &&
        link_error != EXDEV) {
      why = std::strerror(link_error);
      return false;
    }
  }
#endif
  return WriteRenamed(file, parts, why);
}

// Does not flush: what is still buffered is lost unless Close ran first.
OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

// An object serves one file: the count of written bytes and the first failure are not reset here.
bool OutputFile::Open(const std::filesystem::path& file, const Settings& settings, std::string& why) {
  path_ = file;
  buffer_limit_ = settings.buffer;
  fd_ = OpenOutputFile(file, settings.pipe_allowed, why);
  if (fd_ < 0) return false;
  struct stat info {};
  regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  if (regular_) {
    // Emptied only once it is this run's.
    if (!LockOutput(fd_, why) || (settings.empty && info.st_size > 0 && ::ftruncate(fd_, 0) != 0)) {
      // A refused lock has already given its reason; `why` is still empty only when the emptying
      // failed, which relies on the caller passing it in empty.
      if (why.empty()) why = std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
      return false;
    }
  }
  buffer_.reserve(buffer_limit_);
  return true;
}

WriteStatus OutputFile::Write(std::string_view bytes) {
  if (failure_ != 0) return failure_;
  if (fd_ < 0) return failure_ = EBADF;
  buffer_.append(bytes);
  // The bytes are added whole before the limit is checked, so a flush never splits a Write. With a
  // limit of 65536, 65500 bytes held and 100 added, all 65600 go out together.
  if (buffer_.size() >= buffer_limit_) return Flush();
  return 0;
}

WriteStatus OutputFile::Flush() {
  if (failure_ != 0) return failure_;
  if (fd_ < 0) return failure_ = EBADF;
  if (buffer_.empty()) return 0;
  const WriteStatus status = WriteAll(fd_, buffer_.data(), buffer_.size());
  if (status != 0) {
    failure_ = status;
    // What this flush wrote of the buffer goes again: the file ends where
    // the last whole write ended.
    if (regular_) [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(written_));
    buffer_.clear();
    return status;
  }
  // Counted only once the whole buffer is out, which makes it the length a failed flush cuts back
  // to.
  written_ += buffer_.size();
  buffer_.clear();
  return 0;
}

// pwrite leaves the file position alone, so later flushes go on where they were. The buffer is not
// consulted: flush first if the range may still be in it. A signal only repeats the call, even in
// an interrupted run, and a failure here is not remembered.
WriteStatus OutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  if (fd_ < 0) return EBADF;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? EIO : errno;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

WriteStatus OutputFile::Truncate(std::uint64_t size) {
  if (fd_ < 0) return EBADF;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return errno;
  // Otherwise a later failed flush would stretch the file back to the old length.
  if (written_ > size) written_ = size;
  return 0;
}

// May be called again: with the descriptor gone it returns the first failure, or 0. An earlier
// failure wins over one from the close itself.
WriteStatus OutputFile::Close() {
  if (fd_ < 0) return failure_;
  WriteStatus status = failure_ == 0 ? Flush() : failure_;
  if (::close(fd_) != 0 && status == 0) status = errno;
  fd_ = -1;
  if (failure_ == 0) failure_ = status;
  return status;
}

void OutputFile::Discard() {
  if (fd_ < 0) return;
  buffer_.clear();
  // Removed while the lock is held, so that no other run's file goes.
  std::error_code ec;
  if (regular_) std::filesystem::remove(path_, ec);
  ::close(fd_);
  fd_ = -1;
}

namespace {

// Must give the same value in every run, because lock names are built from it. The cast keeps
// bytes above 127 from being sign-extended, and the product wraps at 64 bits.
std::uint64_t NameHash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : name) hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  return hash;
}

}  // namespace

TargetLock::~TargetLock() {
  // Without a lock taken there is nothing to remove, and another run's lock file stays.
  if (fd_ < 0) return;
  // Removed while held: a run that opened it meanwhile finds it gone (see
  // Take) and makes its own.
  ::unlink(path_.c_str());
  ::close(fd_);
}

bool TargetLock::Take(const std::filesystem::path& target, std::string& why) {
  std::filesystem::path name = TemporaryBeside(target, "lock");
  // The same name for every run: without the process id.
  const std::string own = ".brenthaly-" + std::to_string(::getpid()) + ".lock";
  // For a.mp4 in process 1234, ".a.mp4.brenthaly-1234.lock" becomes ".a.mp4.brenthaly-lock"; the
  // short form ".brenthaly-HASH-1234.lock" becomes ".brenthaly-HASH-lock".
  std::string text = name.filename().string();
  if (text.ends_with(own)) {
    text.replace(text.size() - own.size(), own.size(), ".brenthaly-lock");
  } else if (const std::size_t at = text.rfind("-" + std::to_string(::getpid()) + ".lock"); at != std::string::npos) {
    text.replace(at, text.size() - at, "-lock");
  }
  name.replace_filename(text);
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (!LockOutput(fd, why)) {
      ::close(fd);
      return false;
    }
    // The file that is there now, not one that its last holder removed.
    struct stat held {};
    struct stat there {};
    // The last holder may have unlinked the file between this open and the lock. Such a lock
    // guards a file nobody else can find, so device and inode must match the name's, or the next
    // attempt starts afresh.
    if (::fstat(fd, &held) == 0 && ::stat(name.c_str(), &there) == 0 && held.st_ino == there.st_ino &&
        held.st_dev == there.st_dev) {
      fd_ = fd;
      path_ = name;
      return true;
    }
    ::close(fd);
  }
  why = "its lock keeps changing hands";
  return false;
}

bool SameOutput(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec)) {
    const bool same = std::filesystem::equivalent(a, b, ec);
    if (!ec) return same;
  }
  // For names not there yet: the part that exists is resolved through its links and the rest is
  // tidied as text, so "out/../a.mkv" equals "a.mkv" where "out" is a plain directory.
  const auto resolved_a = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
  const auto resolved_b = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
  return resolved_a.lexically_normal() == resolved_b.lexically_normal();
}

bool LooksLikeFrame(const std::string& name) {
  // Five characters are one digit and ".png", so ".png" alone is no frame; nor are "12a.png" and
  // "1.PNG".
  if (name.size() < 5 || !name.ends_with(".png")) return false;
  for (std::size_t i = 0; i + 4 < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

std::filesystem::path TemporaryBeside(const std::filesystem::path& target, std::string_view tag) {
  const std::string file = target.filename().string();
  const std::string pid = std::to_string(::getpid());
  std::string name = "." + file + ".brenthaly-" + pid + "." + std::string(tag);
  const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  long most = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 on an error or where there is no limit.
  if (most <= 0) most = NAME_MAX;
  // A name of 250 characters with process 1234 and tag "tmp" makes 270, over a limit of 255; the
  // hashed form takes 36.
  if (name.size() > static_cast<std::size_t>(most)) {
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(NameHash(file)));
    name = std::string(".brenthaly-") + hash + "-" + pid + "." + std::string(tag);
  }
  return target.parent_path() / name;
}

pid_t TemporaryOwner(std::string_view name) {
  // The last mark counts, since the target's own name may hold one too. From
  // ".a.mp4.brenthaly-1234.tmp" this leaves "1234"; in the hashed form the id follows the last
  // dash. A lock name leaves "lock", which gives 0.
  const std::size_t mark = name.rfind("brenthaly-");
  if (mark == std::string_view::npos) return 0;
  std::string_view rest = name.substr(mark + 10);
  rest = rest.substr(0, rest.find('.'));
  if (const std::size_t dash = rest.rfind('-'); dash != std::string_view::npos) rest = rest.substr(dash + 1);
  // Nine digits at most keep the sum below within a 32-bit pid_t.
  if (rest.empty() || rest.size() > 9) return 0;
  pid_t pid = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Signal 0 only asks whether the process exists. EPERM means it does, under another user, so only
// ESRCH counts as ended; 0 and negative ids would address process groups and are turned away
// first.
bool ProcessEnded(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace brenthaly::host
