// The general path of processor access to video memory: chain 4 and odd/even
// addressing, the four write modes, the logic unit and the bit mask, and both
// read modes. The common unchained cases are inline in vga.h.
#include <algorithm>

#include "machine/recorder.h"
#include "machine/vga.h"

namespace brenthaly::machine {

namespace {
// Rotates right within a byte, with the count taken modulo 8. The shifts work on int, so bits
// above bit 7 stay until the cast drops them: 0x81 by 1 gives 0x40 | 0x4080, cut to 0xC0.
std::uint8_t Rotate(std::uint8_t value, int count) {
  count &= 7;
  return static_cast<std::uint8_t>((value >> count) | (value << (8 - count)));
}
}  // namespace

// The latch operand is what the last read loaded, not the byte now stored at the address being
// written.
std::uint8_t Vga::ApplyLogic(int plane, std::uint8_t data) const {
  const auto latch = static_cast<std::uint8_t>(state_.latches >> (8 * plane));
  switch ((state_.registers.gfx[gfx::kDataRotate] >> 3) & 3) {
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
  // HandOver clears both this flag and fast_write_, so the first write after a frame comes through
  // here, marks the picture changed and lets later writes take the fast path again.
  state_.display_changed = true;
  fast_write_ = fast_path_ && !Observed();
  if (fast_path_ && Observed()) {
    // What the fast path would do, with the recorder told of it.
    WriteMemoryFast(offset, value);
    if (recorder_ != nullptr) recorder_->OnMemoryWrite(map_mask_, offset);
    return;
  }
  std::uint8_t planes = map_mask_;
  std::uint32_t plane_offset = offset;
  switch (addressing_) {
    case Addressing::kChain4:
      // The low two address bits pick the plane, and the map mask can still veto it: offset 0x1235
      // goes to plane 1 at 0x1234.
      planes &= static_cast<std::uint8_t>(1u << (offset & 3));
      plane_offset = offset & 0xFFFCu;
      break;
    case Addressing::kOddEven:
      // Even offsets reach planes 0 and 2, odd ones planes 1 and 3, again only where the map mask
      // allows.
      planes &= (offset & 1) ? 0x0A : 0x05;
      plane_offset = offset & 0xFFFEu;
      break;
    case Addressing::kUnchained:
      break;
  }
  const int write_mode = state_.registers.gfx[gfx::kMode] & 3;
  const std::uint8_t set_reset = state_.registers.gfx[gfx::kSetReset];
  const std::uint8_t enable_set_reset = state_.registers.gfx[gfx::kEnableSetReset];
  const std::uint8_t rotated = Rotate(value, state_.registers.gfx[gfx::kDataRotate] & 7);
  PlaneWord& word = state_.planes[plane_offset];
  for (int p = 0; p < 4; ++p) {
    if ((planes & (1 << p)) == 0) continue;
    const auto latch = static_cast<std::uint8_t>(state_.latches >> (8 * p));
    std::uint8_t result = 0;
    switch (write_mode) {
      case 0: {
        std::uint8_t data = rotated;
        if (enable_set_reset & (1 << p)) data = (set_reset & (1 << p)) ? 0xFF : 0x00;
        data = ApplyLogic(p, data);
        // Bits outside the bit mask come from the latch, not from memory: data 0xAA, latch 0x55
        // and mask 0x0F give 0x5A. A caller that wants the old bits kept must read the address
        // first.
        result = static_cast<std::uint8_t>((data & bit_mask_) | (latch & ~bit_mask_));
        break;
      }
      case 1:
        result = latch;
        break;
      case 2: {
        // Each low bit of the value fills a whole plane, without rotation: value 5 gives 0xFF in
        // planes 0 and 2 and 0x00 in planes 1 and 3.
        std::uint8_t data = (value & (1 << p)) ? 0xFF : 0x00;
        data = ApplyLogic(p, data);
        result = static_cast<std::uint8_t>((data & bit_mask_) | (latch & ~bit_mask_));
        break;
      }
      case 3: {
        // The rotated processor byte only narrows the bit mask here; the colour comes from
        // set/reset, whatever its enable register holds.
        const std::uint8_t mask = rotated & bit_mask_;
        std::uint8_t data = (set_reset & (1 << p)) ? 0xFF : 0x00;
        data = ApplyLogic(p, data);
        result = static_cast<std::uint8_t>((data & mask) | (latch & ~mask));
        break;
      }
    }
    const int shift = 8 * p;
    word = (word & ~(PlaneWord{0xFF} << shift)) | (PlaneWord{result} << shift);
  }
  // The recorder gets the planes left after addressing, which may be none, and the offset inside
  // the planes.
  if (recorder_ != nullptr) recorder_->OnMemoryWrite(planes, plane_offset);
}

std::uint8_t Vga::ReadMemoryGeneral(std::uint16_t offset) {
  // A read outside the window leaves the latches as they were.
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
  // All four planes are latched whichever one is returned; write mode 1 and the bit mask depend on
  // it.
  state_.latches = state_.planes[plane_offset];
  if (recorder_ != nullptr) {
    const auto planes = static_cast<std::uint8_t>(read_mode0_ ? 1u << plane : state_.registers.gfx[gfx::kColorDontCare] & 0x0Fu);
    recorder_->OnMemoryRead(planes, plane_offset);
  }
  if (read_mode0_) return static_cast<std::uint8_t>(state_.latches >> (8 * plane));
  // Read mode 1: colour compare.
  const std::uint8_t compare = state_.registers.gfx[gfx::kColorCompare];
  const std::uint8_t care = state_.registers.gfx[gfx::kColorDontCare];
  // Starts with every pixel matching, so with no plane cared for the answer is 0xFF. Each plane
  // then clears the bits where it differs from its compare bit.
  std::uint8_t result = 0xFF;
  for (int p = 0; p < 4; ++p) {
    if ((care & (1 << p)) == 0) continue;
    const std::uint8_t want = (compare & (1 << p)) ? 0xFF : 0x00;
    result &= static_cast<std::uint8_t>(~(static_cast<std::uint8_t>(state_.latches >> (8 * p)) ^ want));
  }
  return result;
}

// Ignores addressing, write mode, rotation and logic, so it matches the general path only while
// fast_path_ holds. It neither notifies the recorder nor sets display_changed. The latches stay
// constant, so one word serves the whole fill.
void Vga::FillMemoryFast(std::uint16_t offset, std::uint32_t count, std::uint8_t value) {
  const PlaneWord data = (EveryPlane(value) & bit_mask_bytes_) | (state_.latches & ~bit_mask_bytes_);
  const PlaneWord keep = ~map_mask_bytes_;
  const PlaneWord put = data & map_mask_bytes_;
  for (std::uint32_t i = 0; i < count; ++i) {
    PlaneWord& word = state_.planes[static_cast<std::uint16_t>(offset + i)];
    word = (word & keep) | put;
  }
}

void Vga::WriteMemoryRunFast(std::uint16_t offset, const std::uint8_t* bytes, std::uint32_t count) {
  // The byte's planes where the bit mask takes it, the latches' elsewhere,
  // all within the map mask: with every plane and bit enabled, a store of
  // the byte in each plane, four words at a time.
  const PlaneWord keep = ~map_mask_bytes_;
  // The kept, taken and latched masks split the word without overlap, so the three parts can
  // simply be ORed together.
  const PlaneWord taken = bit_mask_bytes_ & map_mask_bytes_;
  const PlaneWord latched = state_.latches & ~bit_mask_bytes_ & map_mask_bytes_;
  while (count > 0) {
    // Each pass stops at the end of the planes and the next starts at offset 0: 5 bytes at 0xFFFE
    // go as 2 and then 3.
    const std::uint32_t n = std::min<std::uint32_t>(count, kPlaneBytes - offset);
    PlaneWord* __restrict words = &state_.planes[offset];
    const std::uint8_t* __restrict from = bytes;
    for (std::uint32_t i = 0; i < n; ++i) words[i] = (words[i] & keep) | (EveryPlane(from[i]) & taken) | latched;
    offset = static_cast<std::uint16_t>(offset + n);
    bytes += n;
    count -= n;
  }
}

// Does a read and then a write per step, as a string move would, or with move false a store of the
// same value after each read. With a bit mask of 0 the latches alone are copied, all four planes
// at once.
void Vga::CopyMemoryFast(std::uint16_t from, std::uint16_t to, std::uint32_t count, int step, bool move,
                         std::uint8_t value) {
  const PlaneWord mask = map_mask_bytes_;
  const PlaneWord bits = bit_mask_bytes_;
  PlaneWord latches = state_.latches;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Reading inside the loop matters when the ranges overlap: a later step must see what an
    // earlier one wrote. The last word read ends up in state_.latches, and a count of 0 leaves
    // them unchanged.
    latches = state_.planes[from];
    const std::uint8_t byte = move ? static_cast<std::uint8_t>(latches >> read_shift_) : value;
    const PlaneWord data = (EveryPlane(byte) & bits) | (latches & ~bits);
    PlaneWord& word = state_.planes[to];
    word = (word & ~mask) | (data & mask);
    from = static_cast<std::uint16_t>(from + step);
    to = static_cast<std::uint16_t>(to + step);
  }
  state_.latches = latches;
}

PlaneArrays Vga::Planes() const {
  PlaneArrays planes{};
  for (std::uint32_t o = 0; o < kPlaneBytes; ++o) {
    for (int p = 0; p < 4; ++p) planes[static_cast<std::size_t>(p)][o] = PlaneByte(p, o);
  }
  return planes;
}

void Vga::SetPlanes(const PlaneArrays& planes) {
  for (std::uint32_t o = 0; o < kPlaneBytes; ++o) {
    // Plane 0 goes in the lowest byte, the order that Planes() unpacks and scan-out copies
    // straight into pixels.
    state_.planes[o] = PlaneWord{planes[0][o]} | PlaneWord{planes[1][o]} << 8 | PlaneWord{planes[2][o]} << 16 |
                 PlaneWord{planes[3][o]} << 24;
  }
  state_.display_changed = true;
}

}  // namespace brenthaly::machine
