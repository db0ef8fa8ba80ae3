// DAC: read index, write index and data port with its three-step
// auto-increment; components are 6 bits (ports 0x3C7, 0x3C8, 0x3C9).
#include "machine/vga.h"

namespace brenthaly::machine {

// Writes to the data port: WriteDacData in vga.h.

std::uint8_t Vga::ReadDacData() {
  const std::uint8_t value =
      state_.dac[static_cast<std::size_t>(state_.registers.dac_read_index * 3 + state_.registers.dac_read_component)];
  if (++state_.registers.dac_read_component == 3) {
    state_.registers.dac_read_component = 0;
    state_.registers.dac_read_index = (state_.registers.dac_read_index + 1) & 0xFF;
  }
  return value;
}

void Vga::SetDacEntry(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const auto i = static_cast<std::size_t>((index & 0xFF) * 3);
  if (state_.dac[i] != (r & 0x3F) || state_.dac[i + 1] != (g & 0x3F) || state_.dac[i + 2] != (b & 0x3F)) {
    state_.display_changed = true;
  }
  state_.dac[i] = r & 0x3F;
  state_.dac[i + 1] = g & 0x3F;
  state_.dac[i + 2] = b & 0x3F;
}

}  // namespace brenthaly::machine
