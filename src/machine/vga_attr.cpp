// Attribute controller: the index/data flip-flop at port 0x3C0 (reset by a
// read of input status 1), the text palette, mode control and pel panning.
#include "machine/vga.h"

namespace brenthaly::machine {

void Vga::WriteAttr(std::uint8_t value) {
  if (!state_.registers.attr_expect_data) {
    state_.registers.attr_index = value & 0x3F;
  } else {
    const int index = state_.registers.attr_index & 0x1F;
    if (index < attr::kCount) SetAttrDirect(index, value);
  }
  state_.registers.attr_expect_data = !state_.registers.attr_expect_data;
}

std::uint8_t Vga::ReadAttrData() const {
  const int index = state_.registers.attr_index & 0x1F;
  return index < attr::kCount ? state_.registers.attr[index] : 0xFF;
}

void Vga::SetAttrDirect(int index, std::uint8_t value) {
  if (state_.registers.attr[index] != value) state_.display_changed = true;
  state_.registers.attr[index] = value;
}

}  // namespace brenthaly::machine
