// A run-time error: the program ends at once, with its number as exit code.
#pragma once

#include <stdexcept>
#include <string>

namespace brenthaly {

namespace run_time_error {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kDiskRead = 100;
inline constexpr int kInvalidNumericFormat = 106;
inline constexpr int kFileTooLarge = 201;  // range check: the file does not fit its buffer
}  // namespace run_time_error

class RunTimeError : public std::runtime_error {
 public:
  RunTimeError(int code, const std::string& what)
      : std::runtime_error("Runtime error " + std::to_string(code) + ": " + what), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

}  // namespace brenthaly
