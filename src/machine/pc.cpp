#include "machine/pc.h"

namespace brenthaly::pc {

machine::Machine* g_machine = nullptr;

void DebugLine(std::string_view text) {
  for (char c : text) g_machine->Out(machine::kDebugPort, static_cast<std::uint8_t>(c));
  g_machine->Out(machine::kDebugPort, '\n');
}

}  // namespace brenthaly::pc
