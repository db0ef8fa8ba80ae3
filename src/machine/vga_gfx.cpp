// Graphics controller: set/reset, rotation and logic, read map select, write
// and read modes, memory map, bit mask (ports 0x3CE/0x3CF).
#include "machine/recorder.h"
#include "machine/vga.h"

namespace brenthaly::machine {

void Vga::WriteGfx(std::uint8_t value) {
  if (state_.registers.gfx_index >= gfx::kCount) return;
  SetGfxDirect(state_.registers.gfx_index, value);
}

void Vga::SetGfxDirect(int index, std::uint8_t value) {
  state_.registers.gfx[index] = value;
  // Read map select and bit mask change before many single pixels: each
  // sets its one derived value; the rest recompute the write path.
  switch (index) {
    case gfx::kReadMapSelect:
      read_plane_ = value & 3;
      read_shift_ = 8 * read_plane_;
      break;
    case gfx::kBitMask:
      bit_mask_ = value;
      bit_mask_bytes_ = EveryPlane(value);
      break;
    default:
      UpdateWritePath();
      break;
  }
}

void Vga::KeepOffFastPaths(bool off) {
  off_fast_paths_ = off;
  UpdatePortPaths();
  UpdateWritePath();
}

// Derived state for the processor's memory access, computed once per register
// write instead of on every byte.
void Vga::UpdateWritePath() {
  const std::uint8_t memory_mode = state_.registers.seq[seq::kMemoryMode];
  if (memory_mode & 0x08) {
    addressing_ = Addressing::kChain4;
  } else if ((memory_mode & 0x04) == 0) {
    addressing_ = Addressing::kOddEven;
  } else {
    addressing_ = Addressing::kUnchained;
  }
  const int memory_map = (state_.registers.gfx[gfx::kMisc] >> 2) & 3;
  window_at_a000_ = memory_map <= 1;
  map_mask_ = state_.registers.seq[seq::kMapMask] & 0x0F;
  map_mask_bytes_ = PlaneBytes(map_mask_);
  bit_mask_ = state_.registers.gfx[gfx::kBitMask];
  bit_mask_bytes_ = EveryPlane(bit_mask_);
  read_plane_ = state_.registers.gfx[gfx::kReadMapSelect] & 3;
  read_shift_ = 8 * read_plane_;
  read_mode0_ = (state_.registers.gfx[gfx::kMode] & 0x08) == 0;
  write_simple_ = (state_.registers.gfx[gfx::kMode] & 0x03) == 0 && (state_.registers.gfx[gfx::kDataRotate] & 0x1F) == 0 &&
                  (state_.registers.gfx[gfx::kEnableSetReset] & 0x0F) == 0;
  fast_path_ = addressing_ == Addressing::kUnchained && write_simple_ && window_at_a000_ && !off_fast_paths_;
  // A recorder or a beam scan-out sees every write, and a recorder every
  // read: none takes the fast path while one is attached.
  fast_write_ = fast_path_ && state_.display_changed && !Observed();
  fast_read_ = fast_path_ && read_mode0_ && recorder_ == nullptr;
}

}  // namespace brenthaly::machine
