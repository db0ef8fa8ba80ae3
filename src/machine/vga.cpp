// Port dispatch of the VGA adapter; each block handles its own registers.
#include "machine/vga.h"

namespace brenthaly::machine {

Vga::Vga() { UpdateWritePath(); }

std::uint8_t Vga::ReadPort(std::uint16_t p, Picos now) {
  switch (p) {
    case port::kAttrIndexData:
      return attr_index_;
    case port::kAttrDataRead:
      return ReadAttrData();
    case port::kSeqIndex:
      return seq_index_;
    case port::kSeqData:
      return seq_index_ < seq::kCount ? seq_[seq_index_] : 0xFF;
    case port::kDacReadIndex:
      return dac_last_was_read_ ? 0x03 : 0x00;
    case port::kDacWriteIndex:
      return static_cast<std::uint8_t>(dac_write_index_);
    case port::kDacData:
      return ReadDacData();
    case port::kMiscOutputRead:
      return misc_output_;
    case port::kGfxIndex:
      return gfx_index_;
    case port::kGfxData:
      return gfx_index_ < gfx::kCount ? gfx_[gfx_index_] : 0xFF;
    case port::kCrtcIndex:
      return crtc_index_;
    case port::kCrtcData:
      return crtc_index_ < crtc::kCount ? crtc_[crtc_index_] : 0xFF;
    case port::kInputStatus1:
      attr_expect_data_ = false;  // the read resets the attribute flip-flop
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
      seq_index_ = value;
      break;
    case port::kSeqData:
      WriteSeq(value);
      break;
    case port::kDacReadIndex:
      dac_read_index_ = value;
      dac_read_component_ = 0;
      dac_last_was_read_ = true;
      break;
    case port::kDacWriteIndex:
      dac_write_index_ = value;
      dac_write_component_ = 0;
      dac_last_was_read_ = false;
      break;
    case port::kDacData:
      WriteDacData(value);
      break;
    case port::kGfxIndex:
      gfx_index_ = value;
      break;
    case port::kGfxData:
      WriteGfx(value);
      break;
    case port::kCrtcIndex:
      crtc_index_ = value;
      break;
    case port::kCrtcData:
      WriteCrtc(value);
      break;
    default:
      break;
  }
}

void Vga::SetMiscDirect(std::uint8_t value) {
  if (misc_output_ != value) display_changed_ = true;
  misc_output_ = value;
  UpdateTiming();
}

}  // namespace brenthaly::machine
