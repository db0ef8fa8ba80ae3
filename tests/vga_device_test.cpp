// The adapter as a device, block by block, as the VGA is documented: the
// graphics controller's write and read paths, the sequencer's addressing,
// the DAC, the attribute controller, the CRT controller's lock, start address
// and retrace. Each table row names what it checks.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "machine/vga.h"

namespace brenthaly::testing {
namespace {

using machine::Vga;
namespace port = machine::port;
namespace seq = machine::seq;
namespace gfx = machine::gfx;
namespace crtc = machine::crtc;
namespace attr = machine::attr;
using Planes4 = std::array<std::uint8_t, 4>;
using Registers = std::vector<std::pair<int, std::uint8_t>>;

void SetSeq(Vga& v, int index, std::uint8_t value) {
  v.WritePort(port::kSeqIndex, static_cast<std::uint8_t>(index));
  v.WritePort(port::kSeqData, value);
}
void SetGfx(Vga& v, int index, std::uint8_t value) {
  v.WritePort(port::kGfxIndex, static_cast<std::uint8_t>(index));
  v.WritePort(port::kGfxData, value);
}
void SetCrtc(Vga& v, int index, std::uint8_t value) {
  v.WritePort(port::kCrtcIndex, static_cast<std::uint8_t>(index));
  v.WritePort(port::kCrtcData, value);
}

// Graphics, the window at 0xA000 (64 KiB), unchained planes, all planes and
// bits on.
void Unchained(Vga& v) {
  SetGfx(v, gfx::kMisc, 0x05);
  SetGfx(v, gfx::kBitMask, 0xFF);
  SetSeq(v, seq::kMemoryMode, 0x06);
  SetSeq(v, seq::kMapMask, 0x0F);
}

// --- Graphics controller: the write path --------------------------------------

TEST(VgaDeviceTest, WriteModesSetResetRotateLogicAndBitMask) {
  struct Case {
    const char* checks;
    Registers gfx;           // graphics controller registers before the write
    std::uint8_t map_mask;
    std::uint8_t value;      // the processor's byte
    Planes4 planes;          // the four planes at the written offset after
  };
  // The latches hold these (read from offset 0); the written offset 1 held
  // 0x5A in every plane, so no bit of a result comes from what was there.
  constexpr Planes4 kLatches{0xF0, 0x0F, 0xFF, 0x00};
  const std::vector<Case> cases{
      {"mode 0: the byte to every plane", {}, 0x0F, 0xA5, {0xA5, 0xA5, 0xA5, 0xA5}},
      {"the map mask: planes left out keep their bytes", {}, 0x06, 0xA5, {0x5A, 0xA5, 0xA5, 0x5A}},
      {"mode 0, set/reset on every plane", {{gfx::kSetReset, 0x05}, {gfx::kEnableSetReset, 0x0F}}, 0x0F, 0x12,
       {0xFF, 0x00, 0xFF, 0x00}},
      {"enable set/reset picks the planes that take it",
       {{gfx::kSetReset, 0x0F}, {gfx::kEnableSetReset, 0x03}}, 0x0F, 0x12, {0xFF, 0xFF, 0x12, 0x12}},
      {"data rotate by 4", {{gfx::kDataRotate, 0x04}}, 0x0F, 0x12, {0x21, 0x21, 0x21, 0x21}},
      {"data rotate by 1 moves bit 0 to bit 7", {{gfx::kDataRotate, 0x01}}, 0x0F, 0x81, {0xC0, 0xC0, 0xC0, 0xC0}},
      {"function AND with the latches", {{gfx::kDataRotate, 0x08}}, 0x0F, 0x3C, {0x30, 0x0C, 0x3C, 0x00}},
      {"function OR with the latches", {{gfx::kDataRotate, 0x10}}, 0x0F, 0x3C, {0xFC, 0x3F, 0xFF, 0x3C}},
      {"function XOR with the latches", {{gfx::kDataRotate, 0x18}}, 0x0F, 0x3C, {0xCC, 0x33, 0xC3, 0x3C}},
      {"the rotation comes before the function", {{gfx::kDataRotate, 0x1C}}, 0x0F, 0xC3, {0xCC, 0x33, 0xC3, 0x3C}},
      {"set/reset goes through the function",
       {{gfx::kSetReset, 0x0F}, {gfx::kEnableSetReset, 0x0F}, {gfx::kDataRotate, 0x18}}, 0x0F, 0x00,
       {0x0F, 0xF0, 0x00, 0xFF}},
      {"bit mask: the bits left out come from the latches", {{gfx::kBitMask, 0x0F}}, 0x0F, 0xFF,
       {0xFF, 0x0F, 0xFF, 0x0F}},
      {"bit mask 0: the latches as they are", {{gfx::kBitMask, 0x00}}, 0x0F, 0x12, kLatches},
      {"bit mask after the function", {{gfx::kBitMask, 0xF0}, {gfx::kDataRotate, 0x10}}, 0x0F, 0x3C,
       {0xF0, 0x3F, 0xFF, 0x30}},
      {"mode 1: the latches, whatever the byte and the bit mask", {{gfx::kMode, 0x01}, {gfx::kBitMask, 0x0F}},
       0x0F, 0x12, kLatches},
      {"mode 1 honours the map mask", {{gfx::kMode, 0x01}}, 0x05, 0x12, {0xF0, 0x5A, 0xFF, 0x5A}},
      {"mode 2: bit p of the byte fills plane p", {{gfx::kMode, 0x02}}, 0x0F, 0x05, {0xFF, 0x00, 0xFF, 0x00}},
      {"mode 2 with the bit mask", {{gfx::kMode, 0x02}, {gfx::kBitMask, 0x0F}}, 0x0F, 0x0A,
       {0xF0, 0x0F, 0xF0, 0x0F}},
      {"mode 2 through the function", {{gfx::kMode, 0x02}, {gfx::kDataRotate, 0x08}}, 0x0F, 0x03,
       {0xF0, 0x0F, 0x00, 0x00}},
      {"mode 2 ignores set/reset", {{gfx::kMode, 0x02}, {gfx::kEnableSetReset, 0x0F}}, 0x0F, 0x0F,
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"mode 3: set/reset where the byte and the bit mask say", {{gfx::kMode, 0x03}, {gfx::kSetReset, 0x0A}},
       0x0F, 0xF0, {0x00, 0xFF, 0x0F, 0xF0}},
      {"mode 3 rotates the byte first", {{gfx::kMode, 0x03}, {gfx::kSetReset, 0x0A}, {gfx::kDataRotate, 0x04}},
       0x0F, 0x0F, {0x00, 0xFF, 0x0F, 0xF0}},
      {"mode 3 ANDs the byte with the bit mask", {{gfx::kMode, 0x03}, {gfx::kSetReset, 0x0F}, {gfx::kBitMask, 0x30}},
       0x0F, 0xF0, {0xF0, 0x3F, 0xFF, 0x30}},
      {"mode 3 needs no enable set/reset", {{gfx::kMode, 0x03}, {gfx::kSetReset, 0x0F}}, 0x0F, 0xFF,
       {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    Vga v;
    Unchained(v);
    for (int p = 0; p < 4; ++p) {
      v.SetPlaneByte(p, 0, kLatches[p]);
      v.SetPlaneByte(p, 1, 0x5A);
    }
    v.ReadMemory(0);
    ASSERT_EQ(v.Latches(), kLatches) << "a read loads all four latches";
    for (const auto& [index, value] : c.gfx) SetGfx(v, index, value);
    SetSeq(v, seq::kMapMask, c.map_mask);
    v.WriteMemory(1, c.value);
    EXPECT_EQ((Planes4{v.PlaneByte(0, 1), v.PlaneByte(1, 1), v.PlaneByte(2, 1), v.PlaneByte(3, 1)}), c.planes);
    EXPECT_EQ(v.Latches(), kLatches) << "a write leaves the latches";
  }
}

// --- Graphics controller: the read path ---------------------------------------

TEST(VgaDeviceTest, ReadModesColourCompareAndColourDontCare) {
  struct Case {
    const char* checks;
    std::uint8_t mode;  // graphics mode register: bit 3 read mode 1
    std::uint8_t read_map;
    std::uint8_t compare;
    std::uint8_t care;
    std::uint8_t result;
  };
  constexpr Planes4 kPlanes{0xF0, 0xCC, 0xAA, 0x00};
  const std::vector<Case> cases{
      {"mode 0 reads plane 0", 0x00, 0, 0, 0, 0xF0},
      {"mode 0 reads plane 1", 0x00, 1, 0, 0, 0xCC},
      {"mode 0 reads plane 2", 0x00, 2, 0, 0, 0xAA},
      {"mode 0 reads plane 3", 0x00, 3, 0, 0, 0x00},
      {"mode 1: dots of colour 7 in all four planes", 0x08, 0, 0x07, 0x0F, 0x80},
      {"mode 1: dots of colour 0", 0x08, 0, 0x00, 0x0F, 0x01},
      {"mode 1: plane 0 alone, compared with 1", 0x08, 0, 0x01, 0x01, 0xF0},
      {"mode 1: plane 0 alone, compared with 0", 0x08, 0, 0x00, 0x01, 0x0F},
      {"mode 1: planes 1 and 2, colour x01x", 0x08, 0, 0x02, 0x06, 0x44},
      {"mode 1: no plane cared for, every dot matches", 0x08, 0, 0x0F, 0x00, 0xFF},
      {"mode 1 ignores the read map", 0x08, 3, 0x01, 0x01, 0xF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    Vga v;
    Unchained(v);
    for (int p = 0; p < 4; ++p) v.SetPlaneByte(p, 2, kPlanes[p]);
    SetGfx(v, gfx::kMode, c.mode);
    SetGfx(v, gfx::kReadMapSelect, c.read_map);
    SetGfx(v, gfx::kColorCompare, c.compare);
    SetGfx(v, gfx::kColorDontCare, c.care);
    EXPECT_EQ(v.ReadMemory(2), c.result);
    EXPECT_EQ(v.Latches(), kPlanes) << "either mode loads the latches";
  }
}

TEST(VgaDeviceTest, LatchesCopyVideoMemoryFourPlanesAByte) {
  // Write mode 1 copies what a read left in the latches, all planes at once.
  Vga v;
  Unchained(v);
  for (int p = 0; p < 4; ++p) v.SetPlaneByte(p, 100, static_cast<std::uint8_t>(0x10 * (p + 1)));
  SetGfx(v, gfx::kMode, 0x01);
  v.ReadMemory(100);
  v.WriteMemory(200, 0x00);
  v.WriteMemory(201, 0xFF);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(v.PlaneByte(p, 200), 0x10 * (p + 1)) << p;
    EXPECT_EQ(v.PlaneByte(p, 201), 0x10 * (p + 1)) << p;
  }
}

// --- Sequencer and graphics controller: addressing ------------------------------

TEST(VgaDeviceTest, ChainFourOddEvenAndUnchainedAddressing) {
  struct WriteCase {
    const char* checks;
    std::uint8_t memory_mode;  // bit 2 no odd/even, bit 3 chain 4
    std::uint8_t map_mask;
    std::uint16_t offset;
    Planes4 written;            // which planes take the byte
    std::uint16_t plane_offset;  // and where
  };
  const std::vector<WriteCase> writes{
      {"unchained: the offset in every enabled plane", 0x06, 0x0F, 5, {1, 1, 1, 1}, 5},
      {"unchained with the map mask", 0x06, 0x04, 5, {0, 0, 1, 0}, 5},
      {"chain 4: the low two bits pick plane 1", 0x0E, 0x0F, 5, {0, 1, 0, 0}, 4},
      {"chain 4: offset 7 is plane 3", 0x0E, 0x0F, 7, {0, 0, 0, 1}, 4},
      {"chain 4: offset 8 is plane 0", 0x0E, 0x0F, 8, {1, 0, 0, 0}, 8},
      {"chain 4 still honours the map mask", 0x0E, 0x0D, 5, {0, 0, 0, 0}, 4},
      {"odd/even: an even offset to planes 0 and 2", 0x02, 0x0F, 4, {1, 0, 1, 0}, 4},
      {"odd/even: an odd offset to planes 1 and 3", 0x02, 0x0F, 5, {0, 1, 0, 1}, 4},
      {"odd/even with the map mask", 0x02, 0x0E, 4, {0, 0, 1, 0}, 4},
  };
  for (const WriteCase& c : writes) {
    SCOPED_TRACE(c.checks);
    Vga v;
    Unchained(v);
    SetSeq(v, seq::kMemoryMode, c.memory_mode);
    SetSeq(v, seq::kMapMask, c.map_mask);
    v.WriteMemory(c.offset, 0x77);
    for (int p = 0; p < 4; ++p) {
      for (std::uint16_t o = 0; o < 16; ++o) {
        const bool want = c.written[p] != 0 && o == c.plane_offset;
        EXPECT_EQ(v.PlaneByte(p, o), want ? 0x77 : 0x00) << "plane " << p << " offset " << o;
      }
    }
  }

  struct ReadCase {
    const char* checks;
    std::uint8_t memory_mode;
    std::uint8_t read_map;
    std::uint16_t offset;
    std::uint8_t result;  // plane p, offset o holds 0x10 p + o
  };
  const std::vector<ReadCase> reads{
      {"unchained: the read map's plane", 0x06, 2, 5, 0x25},
      {"chain 4: the low two bits pick the plane", 0x0E, 0, 6, 0x24},
      {"chain 4 ignores the read map", 0x0E, 1, 7, 0x34},
      {"odd/even: an odd offset reads plane 1", 0x02, 0, 5, 0x14},
      {"odd/even: read map 2, even offset: plane 2", 0x02, 2, 4, 0x24},
      {"odd/even: read map 2, odd offset: plane 3", 0x02, 2, 5, 0x34},
      {"odd/even: bit 0 of the read map is the offset's", 0x02, 1, 4, 0x04},
  };
  for (const ReadCase& c : reads) {
    SCOPED_TRACE(c.checks);
    Vga v;
    Unchained(v);
    for (int p = 0; p < 4; ++p) {
      for (int o = 0; o < 16; ++o) v.SetPlaneByte(p, o, static_cast<std::uint8_t>(0x10 * p + o));
    }
    SetSeq(v, seq::kMemoryMode, c.memory_mode);
    SetGfx(v, gfx::kReadMapSelect, c.read_map);
    EXPECT_EQ(v.ReadMemory(c.offset), c.result);
  }
}

TEST(VgaDeviceTest, TheWindowIsAtA000OnlyForMemoryMapsZeroAndOne) {
  for (const int misc : {0x01, 0x05, 0x09, 0x0D}) {
    SCOPED_TRACE(static_cast<int>(misc));
    const bool at_a000 = ((misc >> 2) & 3) <= 1;
    Vga v;
    Unchained(v);
    SetGfx(v, gfx::kMisc, static_cast<std::uint8_t>(misc));
    v.SetPlaneByte(0, 3, 0x42);
    v.WriteMemory(4, 0x11);
    EXPECT_EQ(v.PlaneByte(0, 4), at_a000 ? 0x11 : 0x00);
    EXPECT_EQ(v.ReadMemory(3), at_a000 ? 0x42 : 0xFF);
  }
}

// --- Indexed registers --------------------------------------------------------

TEST(VgaDeviceTest, IndexAndDataPortsReadBack) {
  struct Case {
    const char* checks;
    std::uint16_t index_port;
    std::uint8_t index;
    std::uint8_t value;
  };
  const std::vector<Case> cases{
      {"sequencer map mask", port::kSeqIndex, seq::kMapMask, 0x05},
      {"graphics bit mask", port::kGfxIndex, gfx::kBitMask, 0x3C},
      {"CRTC offset", port::kCrtcIndex, crtc::kOffset, 0x28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    Vga v;
    const auto data_port = static_cast<std::uint16_t>(c.index_port + 1);
    v.WritePort(c.index_port, c.index);
    v.WritePort(data_port, c.value);
    EXPECT_EQ(v.ReadPort(c.index_port, 0), c.index);
    EXPECT_EQ(v.ReadPort(data_port, 0), c.value);
    v.WritePort(data_port, static_cast<std::uint8_t>(c.value + 1));
    EXPECT_EQ(v.ReadPort(data_port, 0), c.value + 1) << "the index stays selected";
  }
  Vga v;
  v.WritePort(port::kMiscOutputWrite, 0x63);
  EXPECT_EQ(v.ReadPort(port::kMiscOutputRead, 0), 0x63) << "misc output, written at 0x3C2, read at 0x3CC";
}

// Port operations, in order: a write, or a read and the byte it must give.
struct Op {
  bool read;
  std::uint16_t port;
  std::uint8_t value;
};
Op Out(std::uint16_t p, std::uint8_t v) { return {false, p, v}; }
Op In(std::uint16_t p, std::uint8_t want) { return {true, p, want}; }

void RunOps(Vga& v, const std::vector<Op>& ops) {
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    if (op.read) {
      EXPECT_EQ(v.ReadPort(op.port, 0), op.value) << "operation " << i << ", a read of 0x" << std::hex << op.port;
    } else {
      v.WritePort(op.port, op.value);
    }
  }
}

// --- DAC ----------------------------------------------------------------------

TEST(VgaDeviceTest, DacIndicesAutoIncrementEveryThirdComponent) {
  constexpr std::uint16_t kRead = port::kDacReadIndex;
  constexpr std::uint16_t kWrite = port::kDacWriteIndex;
  constexpr std::uint16_t kData = port::kDacData;
  struct Case {
    const char* checks;
    std::vector<Op> ops;
  };
  const std::vector<Case> cases{
      {"three components make an entry, then the next entry",
       {Out(kWrite, 10), Out(kData, 1), Out(kData, 2), Out(kData, 3), Out(kData, 4), Out(kData, 5), Out(kData, 6),
        Out(kRead, 10), In(kData, 1), In(kData, 2), In(kData, 3), In(kData, 4), In(kData, 5), In(kData, 6)}},
      {"components keep their low six bits",
       {Out(kWrite, 0), Out(kData, 0xFF), Out(kData, 0x40), Out(kData, 0x3F), Out(kRead, 0), In(kData, 0x3F),
        In(kData, 0x00), In(kData, 0x3F)}},
      {"the write index reads back after its increments",
       {Out(kWrite, 7), Out(kData, 1), Out(kData, 2), In(kWrite, 7), Out(kData, 3), In(kWrite, 8)}},
      {"the write index wraps from 255 to 0",
       {Out(kWrite, 255), Out(kData, 1), Out(kData, 2), Out(kData, 3), Out(kData, 4), Out(kData, 5),
        Out(kData, 6), In(kWrite, 1), Out(kRead, 0), In(kData, 4), In(kData, 5), In(kData, 6)}},
      {"a new write index starts the three steps again",
       {Out(kWrite, 20), Out(kData, 9), Out(kData, 9), Out(kWrite, 21), Out(kData, 1), Out(kData, 2),
        Out(kData, 3), Out(kRead, 20), In(kData, 9), In(kData, 9), In(kData, 0), In(kData, 1), In(kData, 2),
        In(kData, 3)}},
      {"a new read index starts the three steps again",
       {Out(kWrite, 30), Out(kData, 1), Out(kData, 2), Out(kData, 3), Out(kData, 4), Out(kData, 5), Out(kData, 6),
        Out(kRead, 30), In(kData, 1), Out(kRead, 31), In(kData, 4), In(kData, 5), In(kData, 6)}},
      {"the read index wraps from 255 to 0",
       {Out(kWrite, 255), Out(kData, 7), Out(kData, 8), Out(kData, 9), Out(kData, 10), Out(kData, 11),
        Out(kData, 12), Out(kRead, 255), In(kData, 7), In(kData, 8), In(kData, 9), In(kData, 10)}},
      {"the DAC state: 3 after a read index, 0 after a write index",
       {Out(kRead, 0), In(kRead, 0x03), Out(kWrite, 0), In(kRead, 0x00)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    Vga v;
    RunOps(v, c.ops);
  }
}

// --- Attribute controller ---------------------------------------------------------

TEST(VgaDeviceTest, AttributeFlipFlopAlternatesIndexAndData) {
  constexpr std::uint16_t kAttr = port::kAttrIndexData;
  constexpr std::uint16_t kAttrRead = port::kAttrDataRead;
  constexpr std::uint16_t kStatus = port::kInputStatus1;
  struct Case {
    const char* checks;
    std::vector<Op> ops;
    Registers want;  // attribute registers after
  };
  const std::vector<Case> cases{
      {"after a read of input status 1: index, then data",
       {In(kStatus, 0x00), Out(kAttr, 0x13), Out(kAttr, 0x05), In(kAttrRead, 0x05), In(kAttr, 0x13)},
       {{attr::kPelPanning, 0x05}}},
      {"a third write is an index again",
       {In(kStatus, 0x00), Out(kAttr, 0x10), Out(kAttr, 0x41), Out(kAttr, 0x13), Out(kAttr, 0x02)},
       {{attr::kModeControl, 0x41}, {attr::kPelPanning, 0x02}}},
      {"a read of input status 1 between index and data starts over",
       {In(kStatus, 0x00), Out(kAttr, 0x12), In(kStatus, 0x00), Out(kAttr, 0x13), Out(kAttr, 0x07)},
       {{attr::kColorPlaneEnable, 0x00}, {attr::kPelPanning, 0x07}}},
      {"bit 5 of the index (palette address source) is not part of it",
       {In(kStatus, 0x00), Out(kAttr, 0x31), Out(kAttr, 0x2A), In(kAttr, 0x31)}, {{attr::kOverscan, 0x2A}}},
      {"reads of the data port leave the flip-flop",
       {In(kStatus, 0x00), Out(kAttr, 0x14), In(kAttrRead, 0x00), Out(kAttr, 0x03), Out(kAttr, 0x13),
        Out(kAttr, 0x01)},
       {{attr::kColorSelect, 0x03}, {attr::kPelPanning, 0x01}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    Vga v;
    // Input status 1 reads 0 at time 0: the first line's first dot.
    RunOps(v, c.ops);
    for (const auto& [index, value] : c.want) EXPECT_EQ(v.Attr(index), value) << "register " << index;
  }
}

// A machine in mode 13h whose pixel x of row 0 is x, for the scan-out.
struct Mode13 {
  machine::Machine m;
  Vga& v = m.Adapter();
  Mode13() {
    m.SetVideoMode(0x13);
    for (int x = 0; x < 320; ++x) v.SetPlaneByte(x & 3, (x >> 2) * 4, static_cast<std::uint8_t>(x));
    v.TakeOverDisplayStart();
  }
  void SetPanning(std::uint8_t pan) {
    v.ReadPort(port::kInputStatus1, m.Now());
    v.WritePort(port::kAttrIndexData, 0x33);
    v.WritePort(port::kAttrIndexData, pan);
  }
  std::vector<int> FirstPixels() {
    machine::Frame frame;
    v.ScanOut(frame, 0);
    return {frame.pixels.begin(), frame.pixels.begin() + 6};
  }
};

TEST(VgaDeviceTest, PelPanningShiftsThePictureFromTheRetraceOn) {
  struct Case {
    const char* checks;
    bool unchained;
    std::uint8_t pan;
    std::vector<int> first;
  };
  const std::vector<Case> cases{
      {"no panning", false, 0, {0, 1, 2, 3, 4, 5}},
      {"256 colours: 2 moves one pixel", false, 2, {1, 2, 3, 4, 5, 6}},
      {"256 colours: 6 moves three pixels", false, 6, {3, 4, 5, 6, 7, 8}},
      {"only bits 0-2 count", false, 0x0A, {1, 2, 3, 4, 5, 6}},
      {"unchained, byte mode: 4 moves two pixels", true, 4, {2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    Mode13 s;
    if (c.unchained) {
      // Unchained 320 wide: the CRTC addresses bytes, one pixel a plane.
      SetSeq(s.v, seq::kMemoryMode, 0x06);
      SetCrtc(s.v, crtc::kUnderlineLocation, 0x00);
      SetCrtc(s.v, crtc::kModeControl, 0xE3);
      for (int x = 0; x < 320; ++x) s.v.SetPlaneByte(x & 3, x >> 2, static_cast<std::uint8_t>(x));
    }
    s.SetPanning(c.pan);
    EXPECT_EQ(s.FirstPixels(), (std::vector<int>{0, 1, 2, 3, 4, 5})) << "not before the retrace";
    s.v.TakeOverDisplayStart();
    EXPECT_EQ(s.FirstPixels(), c.first);
  }
}

TEST(VgaDeviceTest, AScanRowPastTheEndOfThePlanesWrapsToOffsetZero) {
  Mode13 s;
  SetSeq(s.v, seq::kMemoryMode, 0x06);
  SetCrtc(s.v, crtc::kUnderlineLocation, 0x00);
  SetCrtc(s.v, crtc::kModeControl, 0xE3);
  for (int p = 0; p < 4; ++p) {
    s.v.SetPlaneByte(p, 0xFFFF, static_cast<std::uint8_t>(0xF0 + p));
    s.v.SetPlaneByte(p, 0x0000, static_cast<std::uint8_t>(0x10 + p));
  }
  SetCrtc(s.v, crtc::kStartAddressHigh, 0xFF);
  SetCrtc(s.v, crtc::kStartAddressLow, 0xF0);
  s.v.TakeOverDisplayStart();
  machine::Frame frame;
  s.v.ScanOut(frame, 0);
  // Pixel x is plane x mod 4 at offset 0xFFF0 + x / 4: 60-63 the last byte.
  EXPECT_EQ(std::vector<int>(frame.pixels.begin() + 60, frame.pixels.begin() + 68),
            (std::vector<int>{0xF0, 0xF1, 0xF2, 0xF3, 0x10, 0x11, 0x12, 0x13}));
}

TEST(VgaDeviceTest, APollOfTheDisplayEnableBitEndsOutsideTheShownDots) {
  Mode13 s;
  s.m.WaitForNextFrame();  // the top of a frame: dots being shown soon
  s.m.PollInputStatus(machine::status::kDisplayDisabled, 0);
  EXPECT_EQ(s.v.InputStatus1(s.m.Now()) & machine::status::kDisplayDisabled, 0);
  const machine::Picos shown = s.m.Now();
  s.m.PollInputStatus(machine::status::kDisplayDisabled, machine::status::kDisplayDisabled);
  EXPECT_NE(s.v.InputStatus1(s.m.Now()) & machine::status::kDisplayDisabled, 0);
  EXPECT_LT(s.m.Now() - shown, 32 * machine::kPicosPerMicrosecond) << "within a line (31.8 us)";
}

// --- CRT controller ---------------------------------------------------------------

TEST(VgaDeviceTest, TheCrtcLockProtectsRegistersZeroToSeven) {
  struct Case {
    const char* checks;
    bool locked;
    int index;
    std::uint8_t value;
    std::uint8_t result;  // every register held 0x0F before
  };
  const std::vector<Case> cases{
      {"unlocked: the horizontal total takes the write", false, crtc::kHorizontalTotal, 0x12, 0x12},
      {"locked: the horizontal total keeps its value", true, crtc::kHorizontalTotal, 0x12, 0x0F},
      {"locked: the end horizontal retrace (0x05) keeps its value", true, crtc::kEndHorizontalRetrace, 0x12, 0x0F},
      {"locked: the vertical total (0x06) keeps its value", true, crtc::kVerticalTotal, 0x12, 0x0F},
      {"locked: the overflow takes only its line compare bit", true, crtc::kOverflow, 0xF0, 0x1F},
      {"unlocked: the whole overflow", false, crtc::kOverflow, 0xF0, 0xF0},
      {"locked: 0x08 and above still take writes", true, crtc::kMaxScanLine, 0x41, 0x41},
      {"locked: the vertical display end (0x12) takes writes", true, crtc::kVerticalDisplayEnd, 0x8F, 0x8F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    Vga v;
    for (int i = 0; i < crtc::kCount; ++i) SetCrtc(v, i, i == crtc::kVerticalRetraceEnd ? 0x0E : 0x0F);
    if (c.locked) SetCrtc(v, crtc::kVerticalRetraceEnd, 0x8E);
    SetCrtc(v, c.index, c.value);
    EXPECT_EQ(v.Crtc(c.index), c.result);
  }
  Vga v;
  SetCrtc(v, crtc::kVerticalRetraceEnd, 0x8E);
  SetCrtc(v, crtc::kVerticalRetraceEnd, 0x0E);
  SetCrtc(v, crtc::kHorizontalTotal, 0x5F);
  EXPECT_EQ(v.Crtc(crtc::kHorizontalTotal), 0x5F) << "the lock is lifted by writing 0x11 again";
}

TEST(VgaDeviceTest, TheStartAddressIsTakenOverAtTheRetraceBothBytesAtOnce) {
  Mode13 s;
  machine::Frame frame;
  SetCrtc(s.v, crtc::kStartAddressHigh, 0x12);
  SetCrtc(s.v, crtc::kStartAddressLow, 0x34);
  s.v.ScanOut(frame, 0);
  EXPECT_EQ(frame.start, 0u) << "the frame before the retrace";
  EXPECT_EQ(s.v.LatchedStart(), 0u);
  s.v.TakeOverDisplayStart();
  EXPECT_EQ(s.v.LatchedStart(), 0x1234u);
  s.v.ScanOut(frame, 1);
  EXPECT_EQ(frame.start, 0x1234u);
  // A retrace between the two writes takes the new high byte with the old low.
  SetCrtc(s.v, crtc::kStartAddressHigh, 0x56);
  s.v.TakeOverDisplayStart();
  SetCrtc(s.v, crtc::kStartAddressLow, 0x78);
  EXPECT_EQ(s.v.LatchedStart(), 0x5634u);
  s.v.TakeOverDisplayStart();
  EXPECT_EQ(s.v.LatchedStart(), 0x5678u);
}

TEST(VgaDeviceTest, ARetraceOfAnyLengthFromItsStartAndEndRegisters) {
  // Mode 13h's timing: 25.175 MHz, 800 dots a line, 449 lines, 640 dots and
  // 400 lines shown; the retrace start's bit 8 comes from the overflow.
  struct Case {
    const char* checks;
    std::uint8_t start;  // low byte of the start line, bit 8 set
    std::uint8_t end;    // the end register's low 4 bits
    int first;
    int lines;
  };
  const std::vector<Case> cases{
      {"the BIOS's two lines", 0x9C, 0x0E, 412, 2},
      {"one line", 0x9C, 0x0D, 412, 1},
      {"fifteen lines", 0x9C, 0x0B, 412, 15},
      {"an end equal to the start's low bits: sixteen lines, never none", 0x9C, 0x0C, 412, 16},
      {"cut short where the frame ends", 0xB8, 0x07, 440, 9},
      {"a start past the vertical total retraces on the last line", 0xFF, 0x00, 448, 1},
  };
  constexpr std::int64_t kClock = machine::kDotClock25MHz;
  constexpr std::int64_t kDotsPerLine = 800;
  const auto time_of_dot = [](std::int64_t dot) {
    return (dot * machine::kPicosPerSecond + kClock - 1) / kClock;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checks);
    Vga v;
    v.WritePort(port::kMiscOutputWrite, 0x63);
    SetSeq(v, seq::kClockingMode, 0x01);
    SetCrtc(v, crtc::kHorizontalTotal, 0x5F);
    SetCrtc(v, crtc::kHorizontalDisplayEnd, 0x4F);
    SetCrtc(v, crtc::kVerticalTotal, 0xBF);
    SetCrtc(v, crtc::kOverflow, 0x1F);
    SetCrtc(v, crtc::kVerticalDisplayEnd, 0x8F);
    SetCrtc(v, crtc::kVerticalRetraceStart, c.start);
    SetCrtc(v, crtc::kVerticalRetraceEnd, c.end);
    ASSERT_EQ(v.Timing().lines_per_frame, 449);
    v.RestartRaster(0);
    int retrace_lines = 0;
    for (int line = 0; line < 449; ++line) {
      const bool want = line >= c.first && line < c.first + c.lines;
      const machine::Picos t = time_of_dot(line * kDotsPerLine + 700);
      EXPECT_EQ((v.InputStatus1(t) & 0x08) != 0, want) << "line " << line;
      EXPECT_EQ(v.InVerticalRetrace(t), want) << "line " << line;
      retrace_lines += want ? 1 : 0;
    }
    EXPECT_EQ(retrace_lines, c.lines);
    const machine::Picos start = time_of_dot(c.first * kDotsPerLine);
    const machine::Picos end = time_of_dot((c.first + c.lines) * kDotsPerLine);
    EXPECT_EQ(v.NextRetraceStart(0), start);
    EXPECT_EQ(v.NextRetraceEdge(0, true), start);
    EXPECT_EQ(v.NextRetraceEdge(start, false), end);
    EXPECT_EQ(v.NextRetraceEdge(start, true), start) << "already in the retrace";
    EXPECT_EQ(v.NextRetraceStart(start), time_of_dot((449 + c.first) * kDotsPerLine)) << "the next frame's";
  }
}

TEST(VgaDeviceTest, InputStatusBitZeroIsSetOutsideTheShownDotsAndLines) {
  Mode13 s;
  constexpr std::int64_t kClock = machine::kDotClock25MHz;
  const auto status_at = [&](int line, int dot) {
    const std::int64_t d = static_cast<std::int64_t>(line) * 800 + dot;
    s.v.RestartRaster(0);
    return s.v.InputStatus1((d * machine::kPicosPerSecond + kClock - 1) / kClock) & 0x01;
  };
  EXPECT_EQ(status_at(0, 0), 0);
  EXPECT_EQ(status_at(399, 639), 0);
  EXPECT_EQ(status_at(0, 640), 1) << "horizontal blanking";
  EXPECT_EQ(status_at(400, 0), 1) << "below the shown lines";
}

}  // namespace
}  // namespace brenthaly::testing
