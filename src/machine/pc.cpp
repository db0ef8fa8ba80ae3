#include "machine/pc.h"

#include "machine/machine.h"
#include "machine/recorder.h"

namespace brenthaly::pc {

namespace {
constinit thread_local machine::Machine* g_machine = nullptr;
}  // namespace

void Bind(machine::Machine* m) {
  g_machine = m;
  g_bus = m;
}

machine::Machine* Bound() { return g_machine; }

const char* Operation::Enter(const char* name) { return g_bus->Adapter().AttachedRecorder()->EnterOperation(name); }
void Operation::Leave(const char* previous) { g_bus->Adapter().AttachedRecorder()->LeaveOperation(previous); }

void SetBiosVideoMode(std::uint8_t mode) { g_machine->SetVideoMode(mode); }

bool KeyPressed() { return g_machine->KeyPressed(); }
std::uint8_t ReadKey() { return g_machine->ReadKey(); }

void WriteLine(std::string_view text) { g_machine->WriteLine(text); }
int ReadChar() { return g_machine->ReadChar(); }

std::uint32_t TimeOfDay() { return g_machine->TimeOfDayHundredths(); }

void DebugLine(std::string_view text) {
  for (char c : text) g_bus->Out(machine::kDebugPort, static_cast<std::uint8_t>(c));
  g_bus->Out(machine::kDebugPort, '\n');
}

machine::Files& FileSystem() { return g_machine->FileSystem(); }
machine::Rng& Random() { return g_machine->Random(); }
machine::SoundKit& Sound() { return g_machine->Sound(); }
const machine::MachineConfig& Config() { return g_machine->Config(); }

}  // namespace brenthaly::pc
