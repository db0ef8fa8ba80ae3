#include "show/entry.h"

#include <span>
#include <string>

#include "data/buffers.h"
#include "data/run_time_error.h"
#include "effects/shared.h"
#include "machine/pc.h"
#include "show/music.h"
#include "show/script.h"
#include "show/state.h"
#include "vga/modes.h"

namespace brenthaly {

namespace {

constexpr std::size_t kNumberCharacters = 32;
constexpr int kEndOfFile = 0x1A;

bool IsSeparator(int c) { return c <= ' '; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void InvalidNumber(const std::string& text) {
  throw RunTimeError(run_time_error::kInvalidNumericFormat,
                     "invalid numeric format: \"" + text + "\" is not a whole number");
}

std::int32_t ParseWholeNumber(const std::string& text) {
  if (text[0] == '$') {
    if (text.size() == 1) InvalidNumber(text);
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0) InvalidNumber(text);
      value = value * 16 + static_cast<std::uint64_t>(digit);
      if (value > 0xFFFFFFFFull) InvalidNumber(text);
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) InvalidNumber(text);
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') InvalidNumber(text);
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > 2147483647) InvalidNumber(text);
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

void AnnounceStep(const char* name) { pc::DebugLine(machine::StepLine(name)); }

void ResetShowState() { Show() = ShowState{}; }

std::int32_t ReadWholeNumber() {
  int c = pc::ReadChar();
  while (c != -1 && c != kEndOfFile && IsSeparator(c)) c = pc::ReadChar();
  if (c == -1 || c == kEndOfFile) return 0;
  std::string text;
  while (c != -1 && c != kEndOfFile && !IsSeparator(c)) {
    if (text.size() < kNumberCharacters) text += static_cast<char>(c);
    c = pc::ReadChar();
  }
  while (c != -1 && c != '\n') c = pc::ReadChar();  // the rest of the line
  return ParseWholeNumber(text);
}

void AskCpuClassAndStartMusic() {
  Effects().CpuClass = 0;
  Effects().CpuClass = static_cast<std::uint8_t>(ReadWholeNumber() & 0xFF);
  // Both answers play the same module; so does every other answer.
  const std::string module_name = "bren21.qvx";
  StartMusic(module_name);
}

ShowExit RunShow() { return RunShowFrom(0); }

ShowExit RunShowFrom(std::size_t first) {
  if (first == 0) ResetShowState();
  for (StepOutcome outcome{first, std::nullopt};;) {
    outcome = RunStep(outcome.next);
    if (outcome.exit) return *outcome.exit;
  }
}

StepOutcome RunStep(std::size_t index) {
  const std::span<const ScriptStep> script = Script();
  try {
    AnnounceStep(script[index].name);
    const std::size_t next = script[index].run() ? index + 1 : StopMusicStep();
    if (next >= script.size()) return {next, ShowExit{}};
    return {next, std::nullopt};
  } catch (const RunTimeError& error) {
    pc::Sound().Shutdown();
    return {index, ShowExit{error.Code(), error.what()}};
  } catch (const KitError& error) {
    pc::SetBiosVideoMode(0x03);
    pc::WriteLine(std::string("MIDAS Error: ") + error.what());
    pc::Sound().Shutdown();
    return {index, ShowExit{1, {}}};
  } catch (const KitCloseError& error) {
    pc::SetBiosVideoMode(0x03);
    pc::WriteLine(std::string("FATAL: MIDAS uninitialization error: ") + error.what());
    pc::Sound().Shutdown();
    return {index, ShowExit{1, {}}};
  }
}

}  // namespace brenthaly
