// Attribute controller: the index/data flip-flop at port 0x3C0 (reset by a
// read of input status 1), the text palette, mode control and pel panning.
#include "machine/vga.h"

namespace brenthaly::machine {

void Vga::WriteAttr(std::uint8_t value) {
  if (!attr_expect_data_) {
    attr_index_ = value & 0x3F;
  } else {
    const int index = attr_index_ & 0x1F;
    if (index < attr::kCount) SetAttrDirect(index, value);
  }
  attr_expect_data_ = !attr_expect_data_;
}

std::uint8_t Vga::ReadAttrData() const {
  const int index = attr_index_ & 0x1F;
  return index < attr::kCount ? attr_[index] : 0xFF;
}

void Vga::SetAttrDirect(int index, std::uint8_t value) {
  if (attr_[index] != value) display_changed_ = true;
  attr_[index] = value;
}

}  // namespace brenthaly::machine
