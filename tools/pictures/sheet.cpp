/*
 * Turns indexed pictures into RGB tiles and packs them, labelled, into the columns of one PNG.
 * PictureTile resolves colours first, so WriteContactSheet can mix tiles with different palettes.
 * The sheet is laid out before anything is drawn, because its size depends on where the tiles
 * land.
 */
#include "sheet.h"

#include <png.h>

#include <algorithm>
#include <stdexcept>

#include "font.h"

namespace pictures {
namespace {

constexpr int kGap = 10;
constexpr int kLabel = 16;

// Scales a 6-bit level to 8 bits, rounding to nearest: 0 gives 0, 32 gives 130, 63 gives 255.
std::uint8_t Expand(std::uint8_t v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); }

}  // namespace

Tile PictureTile(const std::string& label, const Picture& picture, const Palette& palette) {
  Tile t{label, picture.width, picture.height, {}};
  t.rgb.reserve(picture.pixels.size() * 3);
  for (std::uint8_t c : picture.pixels) {
    for (int k = 0; k < 3; ++k) t.rgb.push_back(Expand(palette.bytes[c * 3u + static_cast<unsigned>(k)]));
  }
  return t;
}

// Needs at least one column, since the shortest one is dereferenced for each tile.
void WriteContactSheet(const std::string& path, const std::vector<Tile>& tiles, int columns) {
  // Each tile, under its label, goes to the column that is shortest so far.
  int max_width = 0;
  for (const Tile& t : tiles) max_width = std::max(max_width, t.width);
  std::vector<int> column_height(static_cast<std::size_t>(columns), kGap);
  struct Place {
    int x, y;
  };
  std::vector<Place> places;
  for (const Tile& t : tiles) {
    // Ties go to the leftmost column. With two columns and tile heights 200, 100 and 50, the
    // columns reach 236 and 136, so the third tile starts at y 136 on the right.
    const auto shortest = std::min_element(column_height.begin(), column_height.end());
    const int col = static_cast<int>(shortest - column_height.begin());
    places.push_back({kGap + col * (max_width + kGap), *shortest});
    *shortest += kLabel + t.height + kGap;
  }
  const int width = kGap + columns * (max_width + kGap);
  const int height = *std::max_element(column_height.begin(), column_height.end());
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3), 24);

  // Clips to the sheet, so a long label cannot wrap into the next row or write past the buffer.
  const auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const auto at = static_cast<std::size_t>((y * width + x) * 3);
    rgb[at] = r;
    rgb[at + 1] = g;
    rgb[at + 2] = b;
  };
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const Tile& t = tiles[i];
    const int x0 = places[i].x, y0 = places[i].y;
    Letter(t.label, x0, y0 + 2, 1, 1, [&](int x, int y) { put(x, y, 230, 220, 200); });
    for (int y = 0; y < t.height; ++y) {
      for (int x = 0; x < t.width; ++x) {
        const auto at = static_cast<std::size_t>((y * t.width + x) * 3);
        put(x0 + x, y0 + kLabel + y, t.rgb[at], t.rgb[at + 1], t.rgb[at + 2]);
      }
    }
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  // A stride of 0 means tightly packed rows; a zero result is failure, explained in image.message.
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error(path + ": cannot write the PNG: " + image.message);
  }
}

}  // namespace pictures
