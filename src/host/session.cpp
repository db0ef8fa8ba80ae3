#include "host/session.h"

#include "machine/pc.h"
#include "show/entry.h"

namespace brenthaly::host {

std::atomic<bool> Session::interrupted{false};

Session::Session(const Options& options) : options_(options) {}

void Session::AddSink(std::unique_ptr<FrameSink> sink) { sinks_.push_back(std::move(sink)); }

bool Session::HasInteractiveSink() const {
  for (const auto& sink : sinks_) {
    if (sink->Interactive()) return true;
  }
  return false;
}

int Session::Run(machine::MachineConfig config) {
  machine::Machine machine(std::move(config), this);
  machine_ = &machine;
  pc::Bind(&machine);
  int code = 0;
  try {
    const ShowExit result = RunShow();
    code = result.code;
    error_message_ = result.message;
  } catch (const machine::QuitRequested&) {
    code = quit_code_;
  }
  machine.Sound().Shutdown();
  for (auto& sink : sinks_) sink->Finish();
  sinks_.clear();
  pc::Bind(nullptr);
  machine_ = nullptr;
  return code;
}

void Session::RequestQuit(int exit_code) {
  if (quit_) return;
  quit_ = true;
  quit_code_ = exit_code;
}

bool Session::OnFrame(const machine::Frame& frame, const machine::AudioBlock& audio) {
  while (next_key_ < options_.keys.size() && options_.keys[next_key_] <= frame.number) {
    machine_->Keys().Push(machine::kKeySpace);
    ++next_key_;
  }
  for (auto& sink : sinks_) {
    if (!sink->Consume(frame, audio, *this)) RequestQuit(quit_ ? quit_code_ : 0);
  }
  if (options_.frames && frame.number + 1 >= *options_.frames) RequestQuit(0);
  if (interrupted.load()) RequestQuit(kExitInterrupted);
  return !quit_;
}

void Session::OnDebugLine(std::string_view line) {
  constexpr std::string_view kStep = "step ";
  if (line.substr(0, kStep.size()) != kStep) return;
  const std::string_view name = line.substr(kStep.size());
  for (auto& sink : sinks_) sink->OnStep(name);
}

bool Session::MoreKeysComing() const {
  return next_key_ < options_.keys.size() || HasInteractiveSink();
}

}  // namespace brenthaly::host
