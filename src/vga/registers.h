// The adapter's ports and register indices as the graphics layer uses them.
#pragma once

#include <cstdint>

namespace brenthaly::vga {

inline constexpr std::uint16_t kAttributeController = 0x3C0;
inline constexpr std::uint16_t kMiscOutput = 0x3C2;
inline constexpr std::uint16_t kSequencerIndex = 0x3C4;
inline constexpr std::uint16_t kSequencerData = 0x3C5;
inline constexpr std::uint16_t kDacReadIndex = 0x3C7;
inline constexpr std::uint16_t kDacWriteIndex = 0x3C8;
inline constexpr std::uint16_t kDacData = 0x3C9;
inline constexpr std::uint16_t kGraphicsIndex = 0x3CE;
inline constexpr std::uint16_t kCrtcIndex = 0x3D4;
inline constexpr std::uint16_t kCrtcData = 0x3D5;
inline constexpr std::uint16_t kInputStatus1 = 0x3DA;

inline constexpr std::uint8_t kRetraceBit = 0x08;

inline constexpr std::uint8_t kSeqReset = 0x00;
inline constexpr std::uint8_t kSeqMapMask = 0x02;
inline constexpr std::uint8_t kSeqMemoryMode = 0x04;
inline constexpr std::uint8_t kGfxReadMapSelect = 0x04;
inline constexpr std::uint8_t kGfxBitMask = 0x08;
inline constexpr std::uint8_t kCrtcStartHigh = 0x0C;
inline constexpr std::uint8_t kCrtcStartLow = 0x0D;
inline constexpr std::uint8_t kCrtcRetraceEnd = 0x11;
inline constexpr std::uint8_t kCrtcOffset = 0x13;
inline constexpr std::uint8_t kAttrPelPanning = 0x33;  // index 0x13 with the display kept on

// One word write: the index in the low byte, the value in the high byte.
constexpr std::uint16_t IndexValue(std::uint8_t index, std::uint8_t value) {
  return static_cast<std::uint16_t>(index | (value << 8));
}

}  // namespace brenthaly::vga
