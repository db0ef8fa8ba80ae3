// A contact sheet: every picture in its palette, the font and a few frames
// of the mesh, as one PNG for people to look at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "art.h"

namespace pictures {

struct Tile {
  std::string label;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 8-bit RGB, row by row
};

Tile PictureTile(const std::string& label, const Picture& picture, const Palette& palette);
void WriteContactSheet(const std::string& path, const std::vector<Tile>& tiles, int columns);

}  // namespace pictures
