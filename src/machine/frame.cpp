#include "machine/frame.h"

#include <algorithm>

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

namespace {

// N chains over the first `common` pixels of each frame.
template <std::size_t N>
void HashSideBySide(const Frame* const* frames, Fnv1a64* hashes, std::size_t common) {
  const std::uint8_t* pixels[N];
  const std::uint8_t* palettes[N];
  std::uint64_t h[N];
  for (std::size_t k = 0; k < N; ++k) {
    pixels[k] = frames[k]->pixels.data();
    palettes[k] = frames[k]->palette.data();
    h[k] = hashes[k].value;
  }
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  for (std::size_t i = 0; i < common; ++i) {
    for (std::size_t k = 0; k < N; ++k) {
      const std::uint8_t* rgb = palettes[k] + pixels[k][i] * 3u;
      h[k] = (h[k] ^ rgb[0]) * kPrime;
      h[k] = (h[k] ^ rgb[1]) * kPrime;
      h[k] = (h[k] ^ rgb[2]) * kPrime;
    }
  }
  for (std::size_t k = 0; k < N; ++k) hashes[k].value = h[k];
}

}  // namespace

void Frame::HashTogether(std::span<const Frame* const> frames, std::span<std::uint64_t> hashes) {
  std::array<Fnv1a64, kHashedTogether> chains{};
  const std::size_t n = std::min({frames.size(), hashes.size(), kHashedTogether});
  std::size_t common = 0;
  for (std::size_t k = 0; k < n; ++k) {
    common = k == 0 ? frames[k]->pixels.size() : std::min(common, frames[k]->pixels.size());
  }
  switch (n) {
    case 4: HashSideBySide<4>(frames.data(), chains.data(), common); break;
    case 3: HashSideBySide<3>(frames.data(), chains.data(), common); break;
    case 2: HashSideBySide<2>(frames.data(), chains.data(), common); break;
    default: common = 0; break;
  }
  // The rest of each frame (frames of other sizes) alone.
  for (std::size_t k = 0; k < n; ++k) {
    const Frame& frame = *frames[k];
    for (std::size_t i = common; i < frame.pixels.size(); ++i) {
      const std::uint8_t* rgb = &frame.palette[frame.pixels[i] * 3u];
      for (int c = 0; c < 3; ++c) chains[k].Add(rgb[c]);
    }
    hashes[k] = chains[k].value;
  }
}

}  // namespace brenthaly::machine
