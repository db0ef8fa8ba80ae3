// Sequencer: reset, clocking mode, map mask, memory mode (ports 0x3C4/0x3C5).
#include "machine/vga.h"

namespace brenthaly::machine {

void Vga::WriteSeq(std::uint8_t value) {
  if (state_.registers.seq_index >= seq::kCount) return;
  SetSeqDirect(state_.registers.seq_index, value);
}

void Vga::SetSeqDirect(int index, std::uint8_t value) {
  state_.registers.seq[index] = value;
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
      state_.display_changed = true;  // the character width
      UpdateTiming();
      break;
    default:
      break;
  }
}

}  // namespace brenthaly::machine
