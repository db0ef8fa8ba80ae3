// Every picture and palette of the show, and the mesh's point table.
#pragma once

#include <cstdint>
#include <vector>

#include "art.h"

namespace pictures {

struct Scene {
  Picture picture;
  Palette palette;
};

// Opening: a night sky over a lake, two pages tall, colours 0..40 of the
// shared palette (bren9 above, bren10 below).
Picture OpeningSky(const Palette& palette);
Picture OpeningLake(const Palette& palette);
Palette OpeningPalette();
// Third opening picture: colour 10 a glowing light, 50 a warning eye.
Scene Watcher();
// Mask: 1 where the group's logo is.
Picture LogoMask();
// Text-page background: base colours c with c mod 16 in 0..3 only.
Scene TextBackground();
// "tursas from space"; `detail` adds stars and dust until the file fills
// its three pieces.
Scene Tursas(int detail);
// The tall 320 x 480 picture; `detail` as above.
Scene Tower(int detail);
// End-text overlays: 3 transparent, 2 tint, other values VGA default colours.
Picture EndTextOne();
Picture EndTextTwo();
// Last picture, colours 0..40.
Scene Farewell();

// 64 frames of 80 points (x, y, z), frame 1 first.
std::vector<std::uint8_t> MeshPoints();

// The VGA BIOS default palette of the 256-colour mode, entry 1 set to
// white as the end scroller sets it: how the overlays look on screen.
Palette DefaultVgaPalette();

}  // namespace pictures
