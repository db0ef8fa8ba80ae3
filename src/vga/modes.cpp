#include "vga/modes.h"

#include "machine/pc.h"
#include "vga/palette.h"
#include "vga/registers.h"

namespace brenthaly {

namespace {

struct CrtcPair {
  std::uint8_t index;
  std::uint8_t value;
};

constexpr std::array<CrtcPair, 6> kH320{{{0x00, 0x5F}, {0x01, 0x4F}, {0x02, 0x50},
                                          {0x03, 0x82}, {0x04, 0x54}, {0x05, 0x80}}};
constexpr std::array<CrtcPair, 6> kH360{{{0x00, 0x6B}, {0x01, 0x59}, {0x02, 0x5A},
                                          {0x03, 0x8E}, {0x04, 0x5E}, {0x05, 0x8A}}};
constexpr std::array<CrtcPair, 7> kV400{{{0x06, 0xBF}, {0x07, 0x1F}, {0x10, 0x9C}, {0x11, 0x8E},
                                          {0x12, 0x8F}, {0x15, 0x96}, {0x16, 0xB9}}};
constexpr std::array<CrtcPair, 7> kV480{{{0x06, 0x0D}, {0x07, 0x3E}, {0x10, 0xEA}, {0x11, 0x8C},
                                          {0x12, 0xDF}, {0x15, 0xE7}, {0x16, 0x06}}};
constexpr std::array<CrtcPair, 3> kSingle{{{0x09, 0x40}, {0x14, 0x00}, {0x17, 0xE3}}};
constexpr std::array<CrtcPair, 3> kDouble{{{0x09, 0x41}, {0x14, 0x00}, {0x17, 0xE3}}};

template <std::size_t N>
void WriteList(const std::array<CrtcPair, N>& list) {
  for (const CrtcPair& pair : list) pc::OutW(vga::port::kCrtcIndex, vga::IndexValue(pair.index, pair.value));
}

}  // namespace

bool SetUnchainedMode(std::uint16_t type, std::uint16_t width, std::uint16_t height,
                      std::uint8_t pages) {
  pc::Operation operation("SetUnchainedMode");
  if (type > 7) return false;
  const ModeRecord& mode = ModeTable[type];
  if (pages < 1 || pages > mode.page_limit) return false;
  width = static_cast<std::uint16_t>(width & ~7u);
  if (width < mode.screen_width || width > mode.max_width) return false;
  if (height < mode.screen_height || height > mode.max_height) return false;
  if (static_cast<std::uint32_t>(width / 4) * pages * height > 65536u) return false;

  pc::SetBiosVideoMode(0x13);
  pc::OutW(vga::port::kSeqIndex, vga::IndexValue(vga::seq::kMemoryMode, 0x06));
  pc::OutW(vga::port::kSeqIndex, vga::IndexValue(vga::seq::kReset, 0x01));
  pc::Out(vga::port::kMiscOutputWrite, mode.misc_output);
  pc::OutW(vga::port::kSeqIndex, vga::IndexValue(vga::seq::kReset, 0x03));
  pc::Out(vga::port::kCrtcIndex, vga::crtc::kVerticalRetraceEnd);
  const std::uint8_t retrace_end = pc::In(vga::port::kCrtcData);
  pc::Out(vga::port::kCrtcData, retrace_end & 0x7F);
  if (mode.horizontal_list == 0) {
    WriteList(kH320);
  } else {
    WriteList(kH360);
  }
  if (mode.vertical_list == 0) {
    WriteList(kV400);
  } else {
    WriteList(kV480);
  }
  if (mode.double_scan) {
    WriteList(kDouble);
  } else {
    WriteList(kSingle);
  }

  Graphics().ShownPage = 0;
  Graphics().DrawPage = 0;
  Graphics().DrawOffset = 0;
  Graphics().ViewX = 0;
  Graphics().ViewY = 0;
  Graphics().WindowOffset = 0;
  Graphics().MaxWindowX = static_cast<std::uint16_t>(width - mode.screen_width);
  Graphics().RowBytes = static_cast<std::uint16_t>(width / 4);
  pc::OutW(vga::port::kCrtcIndex, vga::IndexValue(vga::crtc::kOffset, static_cast<std::uint8_t>(width / 8)));
  Graphics().MaxWindowY = static_cast<std::uint16_t>(height - mode.screen_height);
  Graphics().PageSize = static_cast<std::uint32_t>(Graphics().RowBytes) * height;
  Graphics().PageCount = pages;
  for (std::uint8_t k = 0; k < pages; ++k)
    Graphics().PageOffset[k] = static_cast<std::uint16_t>(k * Graphics().PageSize);

  pc::OutW(vga::port::kSeqIndex, vga::IndexValue(vga::seq::kMapMask, 0x0F));
  for (std::uint32_t offset = 0; offset < 65536; ++offset) {
    pc::Poke(static_cast<std::uint16_t>(offset), 0);
  }
  return true;
}

bool SetUnchainedModeByType(std::uint16_t type) {
  if (type > 7) return false;
  const ModeRecord& mode = ModeTable[type];
  return SetUnchainedMode(type, mode.screen_width, mode.screen_height, mode.page_limit);
}

}  // namespace brenthaly
