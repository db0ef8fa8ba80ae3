// Sequencer: reset, clocking mode, map mask, memory mode (ports 0x3C4/0x3C5).
#include "machine/vga.h"

namespace brenthaly::machine {

void Vga::WriteSeq(std::uint8_t value) {
  if (seq_index_ >= seq::kCount) return;
  SetSeqDirect(seq_index_, value);
}

void Vga::SetSeqDirect(int index, std::uint8_t value) {
  seq_[index] = value;
  switch (index) {
    case seq::kMapMask:
      // Written before nearly every pixel of planar drawing: the one
      // derived value it changes.
      map_mask_ = value & 0x0F;
      map_mask_bytes_ = PlaneBytes(map_mask_);
      break;
    case seq::kMemoryMode:
      UpdateWritePath();
      break;
    case seq::kClockingMode:
      display_changed_ = true;  // the character width
      UpdateTiming();
      break;
    default:
      break;
  }
}

}  // namespace brenthaly::machine
