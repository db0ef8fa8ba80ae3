// Where the start-up answer comes from, and the console read of standard
// input that gives up when the program is interrupted.
#pragma once

#include <array>
#include <functional>
#include <streambuf>
#include <string>

#include "machine/machine.h"

namespace brenthaly::host {

// What a file descriptor is connected to.
enum class InputKind {
  kTerminal,
  kPipe,         // a pipe or FIFO
  kRegularFile,
  kNullDevice,   // /dev/null
  kClosed,       // no open descriptor
  kOther,        // another device or a socket
};

InputKind ClassifyInput(int fd);

// A person at the window is asked in the window: standard input answers only
// when it is a pipe or a regular file (something meant to be read). Without
// a window the answer is always read from standard input.
machine::ConsoleInput AnswerSource(InputKind standard_input, bool windowed);

// Console input read from a file descriptor with read(2). Each read waits in
// poll(2), which a signal always interrupts, and `give_up` is asked before
// every wait: when it returns true, the read throws machine::QuitRequested
// (the host has set its exit code). A read that fails other than by an
// interruption calls `failed` with the reason and throws the same way; it is
// never taken for the end of the input. A closed descriptor is an empty
// input.
class DescriptorInput : public std::streambuf {
 public:
  DescriptorInput(int fd, std::function<bool()> give_up, std::function<void(const std::string&)> failed);

 protected:
  int_type underflow() override;

 private:
  int fd_;
  std::function<bool()> give_up_;
  std::function<void(const std::string&)> failed_;
  std::array<char, 4096> buffer_{};
};

}  // namespace brenthaly::host
