// The general path of processor access to video memory: chain 4 and odd/even
// addressing, the four write modes, the logic unit and the bit mask, and both
// read modes. The common unchained cases are inline in vga.h.
#include "machine/recorder.h"
#include "machine/vga.h"

namespace brenthaly::machine {

namespace {
std::uint8_t Rotate(std::uint8_t value, int count) {
  count &= 7;
  return static_cast<std::uint8_t>((value >> count) | (value << (8 - count)));
}
}  // namespace

std::uint8_t Vga::ApplyLogic(int plane, std::uint8_t data) const {
  const std::uint8_t latch = latches_[plane];
  switch ((gfx_[gfx::kDataRotate] >> 3) & 3) {
    case 1:
      return data & latch;
    case 2:
      return data | latch;
    case 3:
      return data ^ latch;
    default:
      return data;
  }
}

void Vga::WriteMemoryGeneral(std::uint16_t offset, std::uint8_t value) {
  if (!window_at_a000_) return;
  display_changed_ = true;
  fast_write_ = fast_path_ && recorder_ == nullptr;
  std::uint8_t planes = map_mask_;
  std::uint32_t plane_offset = offset;
  switch (addressing_) {
    case Addressing::kChain4:
      planes &= static_cast<std::uint8_t>(1u << (offset & 3));
      plane_offset = offset & 0xFFFCu;
      break;
    case Addressing::kOddEven:
      planes &= (offset & 1) ? 0x0A : 0x05;
      plane_offset = offset & 0xFFFEu;
      break;
    case Addressing::kUnchained:
      break;
  }
  const int write_mode = gfx_[gfx::kMode] & 3;
  const std::uint8_t set_reset = gfx_[gfx::kSetReset];
  const std::uint8_t enable_set_reset = gfx_[gfx::kEnableSetReset];
  const std::uint8_t rotated = Rotate(value, gfx_[gfx::kDataRotate] & 7);
  for (int p = 0; p < 4; ++p) {
    if ((planes & (1 << p)) == 0) continue;
    std::uint8_t result = 0;
    switch (write_mode) {
      case 0: {
        std::uint8_t data = rotated;
        if (enable_set_reset & (1 << p)) data = (set_reset & (1 << p)) ? 0xFF : 0x00;
        data = ApplyLogic(p, data);
        result = static_cast<std::uint8_t>((data & bit_mask_) | (latches_[p] & ~bit_mask_));
        break;
      }
      case 1:
        result = latches_[p];
        break;
      case 2: {
        std::uint8_t data = (value & (1 << p)) ? 0xFF : 0x00;
        data = ApplyLogic(p, data);
        result = static_cast<std::uint8_t>((data & bit_mask_) | (latches_[p] & ~bit_mask_));
        break;
      }
      case 3: {
        const std::uint8_t mask = rotated & bit_mask_;
        std::uint8_t data = (set_reset & (1 << p)) ? 0xFF : 0x00;
        data = ApplyLogic(p, data);
        result = static_cast<std::uint8_t>((data & mask) | (latches_[p] & ~mask));
        break;
      }
    }
    planes_[p][plane_offset] = result;
  }
  if (recorder_ != nullptr) recorder_->OnMemoryWrite(planes, plane_offset);
}

std::uint8_t Vga::ReadMemoryGeneral(std::uint16_t offset) {
  if (!window_at_a000_) return 0xFF;
  std::uint32_t plane_offset = offset;
  int plane = read_plane_;
  switch (addressing_) {
    case Addressing::kChain4:
      plane = offset & 3;
      plane_offset = offset & 0xFFFCu;
      break;
    case Addressing::kOddEven:
      plane = (read_plane_ & 2) | (offset & 1);
      plane_offset = offset & 0xFFFEu;
      break;
    case Addressing::kUnchained:
      break;
  }
  for (int p = 0; p < 4; ++p) latches_[p] = planes_[p][plane_offset];
  if (read_mode0_) return latches_[plane];
  // Read mode 1: colour compare.
  const std::uint8_t compare = gfx_[gfx::kColorCompare];
  const std::uint8_t care = gfx_[gfx::kColorDontCare];
  std::uint8_t result = 0xFF;
  for (int p = 0; p < 4; ++p) {
    if ((care & (1 << p)) == 0) continue;
    const std::uint8_t want = (compare & (1 << p)) ? 0xFF : 0x00;
    result &= static_cast<std::uint8_t>(~(latches_[p] ^ want));
  }
  return result;
}

}  // namespace brenthaly::machine
