#include "machine/bios_palettes.h"

#include <cstddef>

namespace brenthaly::machine {
namespace {

using Palette = std::array<Rgb6, 256>;

constexpr std::array<Rgb6, 16> kCgaColours = {{
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
    {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
}};

constexpr std::array<std::uint8_t, 16> kGreyRamp = {
    0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};

// The five component levels of one ring of hues, lowest first. Rings go from
// bright and saturated to dark and pale.
constexpr std::array<std::array<std::uint8_t, 5>, 9> kHueRingLevels = {{
    {0, 16, 31, 47, 63},
    {31, 39, 47, 55, 63},
    {45, 49, 54, 58, 63},
    {0, 7, 14, 21, 28},
    {14, 17, 21, 24, 28},
    {20, 22, 24, 26, 28},
    {0, 4, 8, 12, 16},
    {8, 10, 12, 14, 16},
    {11, 12, 13, 15, 16},
}};

struct LevelTriple {
  std::uint8_t r, g, b;  // indices into a ring's levels
};

// One turn round the colour wheel, one primary moving a level at a time:
// blue, magenta, red, yellow, green, cyan and back towards blue.
constexpr std::array<LevelTriple, 24> kHueRing = {{
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4},  // blue to magenta
    {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},  // magenta to red
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0},  // red to yellow
    {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},  // yellow to green
    {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3},  // green to cyan
    {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},  // cyan to blue
}};

constexpr Palette BuildDefaultPalette256() {
  Palette palette{};
  std::size_t i = 0;
  for (const Rgb6& colour : kCgaColours) palette[i++] = colour;
  for (std::uint8_t grey : kGreyRamp) palette[i++] = {grey, grey, grey};
  for (const auto& levels : kHueRingLevels) {
    for (const LevelTriple& hue : kHueRing) {
      palette[i++] = {levels[hue.r], levels[hue.g], levels[hue.b]};
    }
  }
  // Entries 248-255 stay black.
  return palette;
}

// EGA colour number: bits 0-2 are blue, green and red at 2/3 intensity,
// bits 3-5 add 1/3 to blue, green and red.
constexpr Palette BuildTextModePalette() {
  Palette palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const unsigned ega = static_cast<unsigned>(i) & 0x3Fu;
    const auto component = [ega](unsigned high_bit, unsigned low_bit) {
      return static_cast<std::uint8_t>(42u * ((ega >> high_bit) & 1u) +
                                       21u * ((ega >> low_bit) & 1u));
    };
    palette[i] = {component(2, 5), component(1, 4), component(0, 3)};
  }
  return palette;
}

constexpr Palette kDefaultPalette256 = BuildDefaultPalette256();
constexpr Palette kTextModePalette = BuildTextModePalette();
constexpr std::array<std::uint8_t, 16> kTextAttributePalette = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

static_assert(kHueRingLevels.size() * kHueRing.size() + 32 == 248);

}  // namespace

const std::array<Rgb6, 256>& DefaultPalette256() { return kDefaultPalette256; }
const std::array<Rgb6, 256>& TextModePalette() { return kTextModePalette; }
const std::array<std::uint8_t, 16>& TextAttributePalette() { return kTextAttributePalette; }

}  // namespace brenthaly::machine
