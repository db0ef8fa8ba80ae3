// The video BIOS: mode 0x13 (320 × 200, 256 colours) and the 80 × 25 colour
// text modes 2 and 3, and teletype output on the text screen.
#include <algorithm>

#include "machine/bios_palettes.h"
#include "machine/machine.h"

namespace brenthaly::machine {

namespace {

// The attribute controller's palette registers 0x00-0x0F come from the
// mode's palette (bios_palettes.h); `attr` holds registers 0x10-0x14.
struct ModeRegisters {
  std::uint8_t misc;
  std::array<std::uint8_t, seq::kCount> seq;
  std::array<std::uint8_t, crtc::kCount> crtc;
  std::array<std::uint8_t, gfx::kCount> gfx;
  std::array<std::uint8_t, attr::kCount - attr::kModeControl> attr;
};

// Mode 0x13: each of the 16 attribute colours is the DAC entry of its number.
constexpr std::array<std::uint8_t, 16> kIdentityAttributes = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                                              0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

constexpr ModeRegisters kMode13{
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x41, 0x00, 0x0F, 0x00, 0x00},
};

constexpr ModeRegisters kMode3{
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x0C, 0x00, 0x0F, 0x08, 0x00},
};

constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;
constexpr std::uint8_t kTextAttribute = 0x07;
// A blank character cell in planes 0 and 1.
constexpr PlaneWord kBlankCell = PlaneWord{' '} | PlaneWord{kTextAttribute} << 8;

// What a BIOS mode set costs: its register writes and the clearing of video
// memory, charged as the bus cycles they take.
constexpr Picos kGraphicsModeSetCost = 64000 * BusCosts::kVideoMemoryByte + 70 * BusCosts::kPortAccess;
constexpr Picos kTextModeSetCost = 4000 * BusCosts::kVideoMemoryByte + 70 * BusCosts::kPortAccess;

}  // namespace

void Machine::SetVideoMode(std::uint8_t mode) {
  const bool text = mode != 0x13;
  if (text && mode != 0x02 && mode != 0x03) return;  // no other mode is offered
  if (recorder_ != nullptr) recorder_->OnBios(vga_, clock_.now, 0x00, mode);
  if (scanout_ != nullptr) scanout_->BeforeBios(vga_, clock_.now);
  const ModeRegisters& regs = text ? kMode3 : kMode13;
  vga_.SetSeqDirect(seq::kReset, 0x01);
  vga_.SetMiscDirect(regs.misc);
  for (int i = 1; i < seq::kCount; ++i) vga_.SetSeqDirect(i, regs.seq[static_cast<std::size_t>(i)]);
  vga_.SetSeqDirect(seq::kReset, 0x03);
  vga_.SetCrtcDirect(crtc::kVerticalRetraceEnd, 0x00);  // unlock 0-7
  for (int i = 0; i < crtc::kCount; ++i) vga_.SetCrtcDirect(i, regs.crtc[static_cast<std::size_t>(i)]);
  for (int i = 0; i < gfx::kCount; ++i) vga_.SetGfxDirect(i, regs.gfx[static_cast<std::size_t>(i)]);
  const auto& attributes = text ? TextAttributePalette() : kIdentityAttributes;
  for (int i = 0; i < attr::kModeControl; ++i) vga_.SetAttrDirect(i, attributes[static_cast<std::size_t>(i)]);
  for (int i = attr::kModeControl; i < attr::kCount; ++i) {
    vga_.SetAttrDirect(i, regs.attr[static_cast<std::size_t>(i - attr::kModeControl)]);
  }
  vga_.ReadPort(port::kInputStatus1, clock_.now);  // leaves the attribute flip-flop at index

  const auto& palette = text ? TextModePalette() : DefaultPalette256();
  for (int i = 0; i < 256; ++i) {
    const Rgb6& c = palette[static_cast<std::size_t>(i)];
    vga_.SetDacEntry(i, c.r, c.g, c.b);
  }
  auto& planes = vga_.PlanesToWrite();
  if (text) {
    // Characters in plane 0, attributes in plane 1; planes 2 and 3 keep
    // what they hold.
    for (PlaneWord& word : planes) word = (word & 0xFFFF0000u) | kBlankCell;
    if (recorder_ != nullptr) recorder_->OnBiosWrite(0x3, 0, kPlaneBytes);
    console_.cursor_row = 0;
    console_.cursor_col = 0;
    UpdateTextCursor();
  } else {
    std::fill(planes.begin(), planes.end(), PlaneWord{0});
    if (recorder_ != nullptr) recorder_->OnBiosWrite(0xF, 0, kPlaneBytes);
  }
  AfterPortWrite();
  Advance(text ? kTextModeSetCost : kGraphicsModeSetCost);
}

void Machine::TeletypeOutput(char c) {
  if (!vga_.TextMode()) return;
  if (recorder_ != nullptr) recorder_->OnBios(vga_, clock_.now, 0x0E, static_cast<std::uint8_t>(c));
  if (scanout_ != nullptr) scanout_->BeforeBios(vga_, clock_.now);
  auto& planes = vga_.PlanesToWrite();
  switch (c) {
    case '\r':
      console_.cursor_col = 0;
      break;
    case '\n':
      if (++console_.cursor_row == kTextRows) {
        ScrollTextUp();
        console_.cursor_row = kTextRows - 1;
      }
      break;
    case '\b':
      if (console_.cursor_col > 0) --console_.cursor_col;
      break;
    case '\a':
      break;
    default: {
      PlaneWord& cell = planes[static_cast<std::size_t>(console_.cursor_row * kTextColumns + console_.cursor_col)];
      cell = (cell & 0xFFFF0000u) | static_cast<std::uint8_t>(c) | PlaneWord{kTextAttribute} << 8;
      if (recorder_ != nullptr) {
        recorder_->OnBiosWrite(0x3, static_cast<std::uint32_t>(console_.cursor_row * kTextColumns + console_.cursor_col), 1);
      }
      if (++console_.cursor_col == kTextColumns) {
        console_.cursor_col = 0;
        if (++console_.cursor_row == kTextRows) {
          ScrollTextUp();
          console_.cursor_row = kTextRows - 1;
        }
      }
      break;
    }
  }
  UpdateTextCursor();
}

void Machine::ScrollTextUp() {
  // Characters and attributes (planes 0 and 1) move; planes 2 and 3 stay.
  auto& planes = vga_.PlanesToWrite();
  constexpr std::size_t kScreen = kTextColumns * kTextRows;
  for (std::size_t cell = 0; cell < kScreen; ++cell) {
    const PlaneWord below = cell + kTextColumns < kScreen ? planes[cell + kTextColumns] & 0xFFFFu : kBlankCell;
    planes[cell] = (planes[cell] & 0xFFFF0000u) | below;
  }
  if (recorder_ != nullptr) recorder_->OnBiosWrite(0x3, 0, static_cast<std::uint32_t>(kScreen));
}

void Machine::UpdateTextCursor() {
  const int cell = console_.cursor_row * kTextColumns + console_.cursor_col;
  vga_.SetCrtcDirect(crtc::kCursorLocationHigh, static_cast<std::uint8_t>(cell >> 8));
  vga_.SetCrtcDirect(crtc::kCursorLocationLow, static_cast<std::uint8_t>(cell & 0xFF));
}

}  // namespace brenthaly::machine
