#include "machine/files.h"

#include <cerrno>
#include <sys/stat.h>

namespace brenthaly::machine {

namespace {
int FromErrno(int e) {
  switch (e) {
    case ENOENT:
      return io_error::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return io_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return io_error::kTooManyOpenFiles;
    case EACCES:
    case EISDIR:
    case EPERM:
      return io_error::kAccessDenied;
    default:
      return e;
  }
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  return true;
}
}  // namespace

std::string IoErrorText(int error) {
  switch (error) {
    case io_error::kFileNotFound:
      return "file not found";
    case io_error::kPathNotFound:
      return "path not found";
    case io_error::kTooManyOpenFiles:
      return "too many open files";
    case io_error::kAccessDenied:
      return "file access denied";
    case io_error::kInvalidHandle:
      return "invalid file handle";
    case io_error::kReadPastEnd:
      return "disk read error (read past the end of the file)";
    default:
      return "I/O error " + std::to_string(error);
  }
}

Files::Files(std::filesystem::path directory) : directory_(std::move(directory)) {}

Files::~Files() {
  for (auto& [handle, file] : open_) std::fclose(file);
}

int Files::Open(std::string_view name, int& handle) {
  if (!IsPlainName(name)) return io_error::kPathNotFound;
  const std::filesystem::path path = directory_ / std::string(name);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FromErrno(errno);
  if (!S_ISREG(info.st_mode)) return io_error::kAccessDenied;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return FromErrno(errno);
  handle = state_.next_handle++;
  open_[handle] = file;
  return io_error::kNone;
}

int Files::Size(int handle, std::uint64_t& size) {
  auto it = open_.find(handle);
  if (it == open_.end()) return io_error::kInvalidHandle;
  struct stat info {};
  if (::fstat(fileno(it->second), &info) != 0) return FromErrno(errno);
  size = static_cast<std::uint64_t>(info.st_size);
  return io_error::kNone;
}

int Files::BlockRead(int handle, std::span<std::uint8_t> dst) {
  auto it = open_.find(handle);
  if (it == open_.end()) return io_error::kInvalidHandle;
  const std::size_t got = std::fread(dst.data(), 1, dst.size(), it->second);
  if (got != dst.size()) {
    return std::ferror(it->second) ? FromErrno(errno) : io_error::kReadPastEnd;
  }
  return io_error::kNone;
}

int Files::ReadByte(int handle, std::uint8_t& value) {
  auto it = open_.find(handle);
  if (it == open_.end()) return io_error::kInvalidHandle;
  const int c = std::fgetc(it->second);
  if (c == EOF) return std::ferror(it->second) ? FromErrno(errno) : io_error::kReadPastEnd;
  value = static_cast<std::uint8_t>(c);
  return io_error::kNone;
}

int Files::Close(int handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) return io_error::kInvalidHandle;
  std::fclose(it->second);
  open_.erase(it);
  return io_error::kNone;
}

}  // namespace brenthaly::machine
