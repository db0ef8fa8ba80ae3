// The unchained 256-colour modes and the page model.
#pragma once

#include <array>
#include <cstdint>

#include "vga/graphics_state.h"

namespace brenthaly {

struct ModeRecord {
  std::uint16_t screen_width;
  std::uint16_t screen_height;
  std::uint8_t misc_output;
  std::uint8_t page_limit;
  std::uint16_t max_width;
  std::uint16_t max_height;
  int horizontal_list;  // 0: H320, 1: H360
  int vertical_list;    // 0: V400, 1: V480
  bool double_scan;
};

inline constexpr std::array<ModeRecord, 8> ModeTable{{
    {320, 200, 0x63, 4, 1302, 816, 0, 0, true},
    {320, 400, 0x63, 2, 648, 816, 0, 0, false},
    {360, 200, 0x67, 3, 1302, 728, 1, 0, true},
    {360, 400, 0x67, 1, 648, 816, 1, 0, false},
    {320, 240, 0xE3, 3, 1088, 818, 0, 1, true},
    {320, 480, 0xE3, 1, 540, 818, 0, 1, false},
    {360, 240, 0xE7, 3, 1092, 728, 1, 1, true},
    {360, 480, 0xE7, 1, 544, 728, 1, 1, false},
}};

bool SetUnchainedMode(std::uint16_t type, std::uint16_t width, std::uint16_t height,
                      std::uint8_t pages);
bool SetUnchainedModeByType(std::uint16_t type);

}  // namespace brenthaly
