// Standard input for the show's console, as a stream buffer that a signal
// interrupts: a read blocked at the start-up question ends when SIGINT,
// SIGTERM or SIGHUP comes, by machine::QuitRequested (a stream reading from
// it must have badbit in its exceptions() for that to reach the session).
#pragma once

#include <array>
#include <streambuf>

namespace brenthaly::host {

class StandardInput : public std::streambuf {
 public:
  explicit StandardInput(int fd = 0) : fd_(fd) {}

 protected:
  int_type underflow() override;

 private:
  int fd_;
  std::array<char, 4096> buffer_{};
};

}  // namespace brenthaly::host
