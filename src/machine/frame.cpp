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

// Four chains side by side over the first `common` pixels of each frame.
// Each frame's colours are looked up as one word (red, green and blue in
// its low three bytes) from a table of the four palettes, so that every
// chain's state stays in a register.
void HashFour(const std::array<const Frame*, 4>& frames, std::array<Fnv1a64, 4>& hashes, std::size_t common) {
  std::array<std::uint32_t, 4 * 256> colours;
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t c = 0; c < 256; ++c) {
      const std::uint8_t* rgb = &frames[k]->palette[c * 3];
      colours[k * 256 + c] = rgb[0] | static_cast<std::uint32_t>(rgb[1]) << 8 | static_cast<std::uint32_t>(rgb[2]) << 16;
    }
  }
  const std::uint8_t* p0 = frames[0]->pixels.data();
  const std::uint8_t* p1 = frames[1]->pixels.data();
  const std::uint8_t* p2 = frames[2]->pixels.data();
  const std::uint8_t* p3 = frames[3]->pixels.data();
  std::uint64_t h0 = hashes[0].value;
  std::uint64_t h1 = hashes[1].value;
  std::uint64_t h2 = hashes[2].value;
  std::uint64_t h3 = hashes[3].value;
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  for (std::size_t i = 0; i < common; ++i) {
    const std::uint32_t c0 = colours[p0[i]];
    const std::uint32_t c1 = colours[256 + p1[i]];
    const std::uint32_t c2 = colours[512 + p2[i]];
    const std::uint32_t c3 = colours[768 + p3[i]];
    for (int shift = 0; shift < 24; shift += 8) {
      h0 = (h0 ^ ((c0 >> shift) & 0xFF)) * kPrime;
      h1 = (h1 ^ ((c1 >> shift) & 0xFF)) * kPrime;
      h2 = (h2 ^ ((c2 >> shift) & 0xFF)) * kPrime;
      h3 = (h3 ^ ((c3 >> shift) & 0xFF)) * kPrime;
    }
  }
  hashes[0].value = h0;
  hashes[1].value = h1;
  hashes[2].value = h2;
  hashes[3].value = h3;
}

}  // namespace

void Frame::HashTogether(std::span<const Frame* const> frames, std::span<std::uint64_t> hashes) {
  const std::size_t n = std::min({frames.size(), hashes.size(), kHashedTogether});
  if (n == 0) return;
  std::array<Fnv1a64, 4> chains{};
  std::size_t common = 0;
  if (n > 1) {
    // Fewer than four frames: the first stands in for the rest, its extra
    // chains thrown away.
    std::array<const Frame*, 4> four{};
    common = frames[0]->pixels.size();
    for (std::size_t k = 0; k < 4; ++k) {
      four[k] = frames[k < n ? k : 0];
      common = std::min(common, four[k]->pixels.size());
    }
    HashFour(four, chains, common);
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
