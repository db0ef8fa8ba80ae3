// The VGA's ports and register indices, by one set of names for the adapter
// and for the code that programs it.
#pragma once

#include <cstdint>

namespace brenthaly::machine {

namespace port {
inline constexpr std::uint16_t kAttrIndexData = 0x3C0;
inline constexpr std::uint16_t kAttrDataRead = 0x3C1;
inline constexpr std::uint16_t kMiscOutputWrite = 0x3C2;
inline constexpr std::uint16_t kSeqIndex = 0x3C4;
inline constexpr std::uint16_t kSeqData = 0x3C5;
inline constexpr std::uint16_t kDacReadIndex = 0x3C7;  // read: DAC state
inline constexpr std::uint16_t kDacWriteIndex = 0x3C8;
inline constexpr std::uint16_t kDacData = 0x3C9;
inline constexpr std::uint16_t kMiscOutputRead = 0x3CC;
inline constexpr std::uint16_t kGfxIndex = 0x3CE;
inline constexpr std::uint16_t kGfxData = 0x3CF;
inline constexpr std::uint16_t kCrtcIndex = 0x3D4;
inline constexpr std::uint16_t kCrtcData = 0x3D5;
inline constexpr std::uint16_t kInputStatus1 = 0x3DA;
}  // namespace port

// Sequencer register indices.
namespace seq {
inline constexpr int kReset = 0x00;
inline constexpr int kClockingMode = 0x01;  // bit 0: 8-dot characters
inline constexpr int kMapMask = 0x02;
inline constexpr int kCharMapSelect = 0x03;
inline constexpr int kMemoryMode = 0x04;  // bit 2: no odd/even, bit 3: chain 4
inline constexpr int kCount = 5;
}  // namespace seq

// Graphics controller register indices.
namespace gfx {
inline constexpr int kSetReset = 0x00;
inline constexpr int kEnableSetReset = 0x01;
inline constexpr int kColorCompare = 0x02;
inline constexpr int kDataRotate = 0x03;  // bits 0-2 rotate, 3-4 function
inline constexpr int kReadMapSelect = 0x04;
inline constexpr int kMode = 0x05;  // bits 0-1 write mode, bit 3 read mode
inline constexpr int kMisc = 0x06;  // bit 0 graphics, bits 2-3 memory map
inline constexpr int kColorDontCare = 0x07;
inline constexpr int kBitMask = 0x08;
inline constexpr int kCount = 9;
}  // namespace gfx

// CRT controller register indices.
namespace crtc {
inline constexpr int kHorizontalTotal = 0x00;
inline constexpr int kHorizontalDisplayEnd = 0x01;
inline constexpr int kStartHorizontalBlank = 0x02;
inline constexpr int kEndHorizontalBlank = 0x03;
inline constexpr int kStartHorizontalRetrace = 0x04;
inline constexpr int kEndHorizontalRetrace = 0x05;
inline constexpr int kVerticalTotal = 0x06;
inline constexpr int kOverflow = 0x07;
inline constexpr int kPresetRowScan = 0x08;
inline constexpr int kMaxScanLine = 0x09;  // bits 0-4 lines per row - 1, bit 7 double scan
inline constexpr int kCursorStart = 0x0A;
inline constexpr int kCursorEnd = 0x0B;
inline constexpr int kStartAddressHigh = 0x0C;
inline constexpr int kStartAddressLow = 0x0D;
inline constexpr int kCursorLocationHigh = 0x0E;
inline constexpr int kCursorLocationLow = 0x0F;
inline constexpr int kVerticalRetraceStart = 0x10;
inline constexpr int kVerticalRetraceEnd = 0x11;  // bits 0-3 end, bit 7 protect 0-7
inline constexpr int kVerticalDisplayEnd = 0x12;
inline constexpr int kOffset = 0x13;
inline constexpr int kUnderlineLocation = 0x14;  // bit 6 double-word mode
inline constexpr int kStartVerticalBlank = 0x15;
inline constexpr int kEndVerticalBlank = 0x16;
inline constexpr int kModeControl = 0x17;  // bit 6 byte mode
inline constexpr int kLineCompare = 0x18;
inline constexpr int kCount = 0x19;
}  // namespace crtc

// Attribute controller register indices.
namespace attr {
inline constexpr int kPaletteFirst = 0x00;  // 0x00-0x0F
inline constexpr int kModeControl = 0x10;   // bit 0 graphics, bit 6 8-bit colour
inline constexpr int kOverscan = 0x11;
inline constexpr int kColorPlaneEnable = 0x12;
inline constexpr int kPelPanning = 0x13;
inline constexpr int kColorSelect = 0x14;
inline constexpr int kCount = 0x15;
// Bit 5 of an index written to port 0x3C0: the palette address source. Set,
// the display stays on while the registers are written.
inline constexpr int kPaletteAddressSource = 0x20;
}  // namespace attr

// Input status 1 (port 0x3DA).
namespace status {
inline constexpr std::uint8_t kDisplayDisabled = 0x01;  // outside the shown dots and lines
inline constexpr std::uint8_t kVerticalRetrace = 0x08;
}  // namespace status

}  // namespace brenthaly::machine
