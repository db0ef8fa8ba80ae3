#include "machine/frame.h"

namespace brenthaly::machine {

void Frame::ToRgb24(std::vector<std::uint8_t>& out) const {
  out.resize(pixels.size() * 3);
  std::uint8_t* dst = out.data();
  for (std::uint8_t index : pixels) {
    const std::uint8_t* rgb = &palette[index * 3u];
    dst[0] = rgb[0];
    dst[1] = rgb[1];
    dst[2] = rgb[2];
    dst += 3;
  }
}

std::uint64_t Frame::Hash() const {
  Fnv1a64 hash;
  for (std::uint8_t index : pixels) {
    const std::uint8_t* rgb = &palette[index * 3u];
    for (int c = 0; c < 3; ++c) hash.Add(rgb[c]);
  }
  return hash.value;
}

}  // namespace brenthaly::machine
