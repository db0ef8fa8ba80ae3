// File access by name in the data directory, as the operating system offers
// it: open, size, block read, single-byte read, close. Every call returns 0
// or the system's error number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenthaly::machine {

namespace io_error {
inline constexpr int kNone = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kReadPastEnd = 100;
}  // namespace io_error

// A readable description of an error number.
std::string IoErrorText(int error);

class Files {
 public:
  explicit Files(std::filesystem::path directory);
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Only a plain file name is accepted: a name with a directory part, a drive
  // or ".." is a bad path, so nothing outside the data directory is reached.
  int Open(std::string_view name, int& handle);
  // The size in bytes, in full: a file of 4 GiB or more is not cut short.
  int Size(int handle, std::uint64_t& size);
  // Reads exactly dst.size() bytes; fewer is error 100.
  int BlockRead(int handle, std::span<std::uint8_t> dst);
  int ReadByte(int handle, std::uint8_t& value);
  int Close(int handle);

  const std::filesystem::path& Directory() const { return directory_; }
  std::size_t OpenCount() const { return open_.size(); }
  // The handle the next Open gives: with no file open, all the state there
  // is.
  int NextHandle() const { return next_handle_; }
  void SetNextHandle(int handle) { next_handle_ = handle; }

 private:
  std::filesystem::path directory_;
  std::map<int, std::FILE*> open_;
  int next_handle_ = 5;
};

}  // namespace brenthaly::machine
