// "How is this done?" from the window: the study view of the frame on
// screen, as a program of its own (this program with --study), started
// without waiting for it and reaped once it ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenthaly::host {

// The words after the program's name that open the study view at `frame`
// for `answer`, with the show's data from `data` (empty: the default).
std::vector<std::string> StudyArguments(std::uint64_t frame, const std::string& answer, const std::string& data);

class StudyLauncher {
 public:
  StudyLauncher() = default;
  StudyLauncher(const StudyLauncher&) = delete;
  StudyLauncher& operator=(const StudyLauncher&) = delete;
  // A study view still open is left to run on: it is a window of its own.
  ~StudyLauncher() = default;

  // Starts `program` with `arguments`; false, with `error`, when it cannot.
  bool Start(const std::string& program, const std::vector<std::string>& arguments, std::string& error);
  // Whether the study view started last still runs.
  bool Running() const { return pid_ > 0; }
  // Reaps it if it has ended, without waiting: its exit code (128 + the
  // signal's number when a signal ended it), once.
  std::optional<int> Reap();

 private:
  pid_t pid_ = 0;
};

}  // namespace brenthaly::host
