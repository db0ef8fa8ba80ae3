// How a run of a program ends: one exit code and the lines that say why (a
// run-time error's own line, the program's "brenthaly: ..." lines). Each
// main gathers one and says it in one place when the run is over: the
// command line on standard error, the page on the page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brenthaly::host {

struct RunResult {
  int code = 0;
  std::vector<std::string> lines;

  // A failure of the program's own, said as "brenthaly: MESSAGE".
  static RunResult Failure(int code, std::string_view message) {
    RunResult result;
    result.Fail(code, message);
    return result;
  }
  static RunResult Exit(int code) {
    RunResult result;
    result.code = code;
    return result;
  }
  // Fails with `code` and says why; the first failure's code stands.
  void Fail(int failure, std::string_view message) {
    if (code == 0) code = failure;
    Say("brenthaly: " + std::string(message));
  }
  // A line as it is (the show's run-time error names itself).
  void Say(std::string line) { lines.push_back(std::move(line)); }
  // The lines, each ended by a newline.
  std::string Text() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
};

}  // namespace brenthaly::host
