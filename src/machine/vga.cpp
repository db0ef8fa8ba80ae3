// Port dispatch of the VGA adapter; each block handles its own registers.
#include "machine/vga.h"

namespace brenthaly::machine {

// Routes each port access to the one register set in state_. Writing an index port only stores the
// number, and the data port next to it then acts on that stored index, so a program must write the
// index first. Registers that other values are derived from go on to the handlers of their blocks.
// The constructor decodes the write path once, so that it agrees with the initial registers before
// the first access.
Vga::Vga() { UpdateWritePath(); }

std::uint8_t Vga::ReadPort(std::uint16_t p, Picos now) {
  switch (p) {
    case port::kAttrIndexData:
      return state_.registers.attr_index;
    case port::kAttrDataRead:
      return ReadAttrData();
    case port::kSeqIndex:
      return state_.registers.seq_index;
    case port::kSeqData:
      // The index is stored unmasked, so it may lie past the array; such a register reads as 0xFF.
      return state_.registers.seq_index < seq::kCount ? state_.registers.seq[state_.registers.seq_index] : 0xFF;
    case port::kDacReadIndex:
      return state_.registers.dac_last_was_read ? 0x03 : 0x00;
    case port::kDacWriteIndex:
      return static_cast<std::uint8_t>(state_.registers.dac_write_index);
    case port::kDacData:
      return ReadDacData();
    case port::kMiscOutputRead:
      return state_.registers.misc_output;
    case port::kGfxIndex:
      return state_.registers.gfx_index;
    case port::kGfxData:
      return state_.registers.gfx_index < gfx::kCount ? state_.registers.gfx[state_.registers.gfx_index] : 0xFF;
    case port::kCrtcIndex:
      return state_.registers.crtc_index;
    case port::kCrtcData:
      return state_.registers.crtc_index < crtc::kCount ? state_.registers.crtc[state_.registers.crtc_index] : 0xFF;
    case port::kInputStatus1:
      // Whatever half of a pair was pending, the next write to kAttrIndexData is now taken as an
      // index.
      state_.registers.attr_expect_data = false;  // the read resets the attribute flip-flop
      return InputStatus1(now);
    default:
      return 0xFF;
  }
}

void Vga::WritePort(std::uint16_t p, std::uint8_t value) {
  switch (p) {
    case port::kAttrIndexData:
      WriteAttr(value);
      break;
    case port::kMiscOutputWrite:
      SetMiscDirect(value);
      break;
    case port::kSeqIndex:
      state_.registers.seq_index = value;
      break;
    case port::kSeqData:
      WriteSeq(value);
      break;
    case port::kDacReadIndex:
      state_.registers.dac_read_index = value;
      // Reading starts again at red; the write index and its component keep their place.
      state_.registers.dac_read_component = 0;
      state_.registers.dac_last_was_read = true;
      break;
    case port::kDacWriteIndex:
      WriteDacIndex(value);
      break;
    case port::kDacData:
      WriteDacData(value);
      break;
    case port::kGfxIndex:
      state_.registers.gfx_index = value;
      break;
    case port::kGfxData:
      WriteGfx(value);
      break;
    case port::kCrtcIndex:
      state_.registers.crtc_index = value;
      break;
    case port::kCrtcData:
      WriteCrtc(value);
      break;
    default:
      break;
  }
}

void Vga::SetMiscDirect(std::uint8_t value) {
  if (state_.registers.misc_output != value) state_.display_changed = true;
  state_.registers.misc_output = value;
  // Bits 2-3 select the dot clock: 0x67 gives (0x67 >> 2) & 3 = 1, the 28 MHz clock. The register
  // must be stored first, as UpdateTiming reads it from there.
  UpdateTiming();
}

}  // namespace brenthaly::machine
