// DAC: read index, write index and data port with its three-step
// auto-increment; components are 6 bits (ports 0x3C7, 0x3C8, 0x3C9).
#include "machine/vga.h"

namespace brenthaly::machine {

// Writes to the data port: WriteDacData in vga.h.

std::uint8_t Vga::ReadDacData() {
  const std::uint8_t value =
      dac_[static_cast<std::size_t>(dac_read_index_ * 3 + dac_read_component_)];
  if (++dac_read_component_ == 3) {
    dac_read_component_ = 0;
    dac_read_index_ = (dac_read_index_ + 1) & 0xFF;
  }
  return value;
}

void Vga::SetDacEntry(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const auto i = static_cast<std::size_t>((index & 0xFF) * 3);
  if (dac_[i] != (r & 0x3F) || dac_[i + 1] != (g & 0x3F) || dac_[i + 2] != (b & 0x3F)) {
    display_changed_ = true;
  }
  dac_[i] = r & 0x3F;
  dac_[i + 1] = g & 0x3F;
  dac_[i + 2] = b & 0x3F;
}

}  // namespace brenthaly::machine
