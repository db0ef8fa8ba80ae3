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

// The files' state beyond the open files (whose positions belong to the
// host's system, so that a machine with a file open is not saved): the
// handle the next Open gives.
struct FilesState {
  int next_handle = 5;

  template <class F>
  void Fields(F&& f) { List(*this, f); }
  template <class F>
  void Fields(F&& f) const { List(*this, f); }
  bool operator==(const FilesState&) const = default;

 private:
  template <class S, class F>
  static void List(S& s, F& f) {
    f("next_handle", s.next_handle);
  }
};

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
  // With no file open, all the state there is.
  const FilesState& State() const { return state_; }
  void Load(const FilesState& state) { state_ = state; }

 private:
  std::filesystem::path directory_;
  std::map<int, std::FILE*> open_;
  FilesState state_;
};

}  // namespace brenthaly::machine
