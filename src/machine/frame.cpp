#include "machine/frame.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
#include <immintrin.h>
#endif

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

constexpr std::uint64_t kPrime = 0x100000001b3ull;

// The chains of the frames of one group, from pixel `from` to pixel `to`
// of each (every frame of the group has at least `to` pixels).
struct Group {
  std::array<const Frame*, Frame::kHashedTogether> frames{};
  std::array<std::uint64_t*, Frame::kHashedTogether> chains{};
  std::size_t size = 0;
};

// Each frame's colours as one word (red, green and blue in its low three
// bytes), so that a pixel is one lookup.
template <std::size_t N>
void ColourWords(const Group& group, std::size_t first, std::array<std::array<std::uint32_t, 256>, N>& colours) {
  for (std::size_t k = 0; k < N; ++k) {
    const Frame& frame = *group.frames[std::min(first + k, group.size - 1)];
    for (std::size_t c = 0; c < 256; ++c) {
      const std::uint8_t* rgb = &frame.palette[c * 3];
      colours[k][c] = rgb[0] | static_cast<std::uint32_t>(rgb[1]) << 8 | static_cast<std::uint32_t>(rgb[2]) << 16;
    }
  }
}

// Four chains side by side, each state in a register. A group of fewer
// frames repeats its last one, whose extra chains are thrown away.
void HashFour(const Group& group, std::size_t first, std::size_t from, std::size_t to) {
  std::array<std::array<std::uint32_t, 256>, 4> colours;
  ColourWords(group, first, colours);
  auto lane = [&](std::size_t k) { return std::min(first + k, group.size - 1); };
  const std::uint8_t* p0 = group.frames[lane(0)]->pixels.data();
  const std::uint8_t* p1 = group.frames[lane(1)]->pixels.data();
  const std::uint8_t* p2 = group.frames[lane(2)]->pixels.data();
  const std::uint8_t* p3 = group.frames[lane(3)]->pixels.data();
  std::uint64_t h0 = *group.chains[lane(0)];
  std::uint64_t h1 = *group.chains[lane(1)];
  std::uint64_t h2 = *group.chains[lane(2)];
  std::uint64_t h3 = *group.chains[lane(3)];
  for (std::size_t i = from; i < to; ++i) {
    const std::uint32_t c0 = colours[0][p0[i]];
    const std::uint32_t c1 = colours[1][p1[i]];
    const std::uint32_t c2 = colours[2][p2[i]];
    const std::uint32_t c3 = colours[3][p3[i]];
    for (int shift = 0; shift < 24; shift += 8) {
      h0 = (h0 ^ ((c0 >> shift) & 0xFF)) * kPrime;
      h1 = (h1 ^ ((c1 >> shift) & 0xFF)) * kPrime;
      h2 = (h2 ^ ((c2 >> shift) & 0xFF)) * kPrime;
      h3 = (h3 ^ ((c3 >> shift) & 0xFF)) * kPrime;
    }
  }
  // Lanes that repeat the last frame are written first, the real one last.
  const std::uint64_t values[4] = {h0, h1, h2, h3};
  for (std::size_t k = 4; k-- > 0;) {
    if (first + k < group.size) *group.chains[first + k] = values[k];
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
#define BRENTHALY_HASH_AVX512 1

#define BRENTHALY_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))
// GCC's own intrinsics start some results from an undefined vector.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// One pixel of eight frames: their colour words, byte by byte.
BRENTHALY_AVX512 inline __m512i Step(__m512i chain, __m256i words, __m512i prime, __m512i byte) {
  const __m512i w = _mm512_cvtepu32_epi64(words);
  chain = _mm512_mullo_epi64(_mm512_xor_si512(chain, _mm512_and_si512(w, byte)), prime);
  chain = _mm512_mullo_epi64(_mm512_xor_si512(chain, _mm512_and_si512(_mm512_srli_epi64(w, 8), byte)), prime);
  return _mm512_mullo_epi64(_mm512_xor_si512(chain, _mm512_srli_epi64(w, 16)), prime);
}

// Chains in vectors of eight 64-bit lanes, where the processor multiplies
// 64-bit lanes (AVX-512 DQ): two vectors for up to sixteen frames, four for
// more. Each pixel is three multiplications in a row in every chain, so the
// vectors side by side are what keeps the multiplier busy.
//
// The frames' pixel buffers are large allocations, each on its own pages,
// so that most start at the same address modulo 4096: read byte by byte
// side by side, the streams fall into the same few sets of the first-level
// cache and push each other out. They are hashed from a staging copy
// instead, block by block, each frame's block in a row that starts one
// cache line further round the sets than the row before; the copy reads
// each stream whole lines at a time.
template <std::size_t Vectors>
BRENTHALY_AVX512 void HashLanes(const Group& group, std::size_t from, std::size_t to) {
  constexpr std::size_t kLanes = 8 * Vectors;
  std::array<std::array<std::uint32_t, 256>, kLanes> colours;
  ColourWords(group, 0, colours);
  std::array<const std::uint8_t*, kLanes> p{};
  alignas(64) std::array<std::uint64_t, kLanes> h{};
  for (std::size_t k = 0; k < kLanes; ++k) {
    const std::size_t lane = std::min(k, group.size - 1);
    p[k] = group.frames[lane]->pixels.data();
    h[k] = *group.chains[lane];
  }
  constexpr std::size_t kBlock = 2048 / Vectors;
  constexpr std::size_t kRow = kBlock + 64;
  alignas(64) std::array<std::uint8_t, kLanes * kRow> stage;
  __m512i chain[Vectors];
  for (std::size_t v = 0; v < Vectors; ++v) chain[v] = _mm512_load_si512(h.data() + 8 * v);
  const __m512i prime = _mm512_set1_epi64(static_cast<long long>(kPrime));
  const __m512i byte = _mm512_set1_epi64(0xFF);
  for (std::size_t start = from; start < to; start += kBlock) {
    const std::size_t n = std::min(kBlock, to - start);
    for (std::size_t k = 0; k < kLanes; ++k) std::copy_n(p[k] + start, n, stage.data() + k * kRow);
    auto word = [&](std::size_t k, std::size_t i) { return static_cast<int>(colours[k][stage[k * kRow + i]]); };
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t v = 0; v < Vectors; ++v) {
        const std::size_t k = 8 * v;
        chain[v] = Step(chain[v],
                        _mm256_setr_epi32(word(k, i), word(k + 1, i), word(k + 2, i), word(k + 3, i), word(k + 4, i),
                                          word(k + 5, i), word(k + 6, i), word(k + 7, i)),
                        prime, byte);
      }
    }
  }
  for (std::size_t v = 0; v < Vectors; ++v) _mm512_store_si512(h.data() + 8 * v, chain[v]);
  for (std::size_t k = 0; k < group.size; ++k) *group.chains[k] = h[k];
}

#pragma GCC diagnostic pop

bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
}
#endif

void HashGroup(const Group& group, std::size_t from, std::size_t to) {
#ifdef BRENTHALY_HASH_AVX512
  static const bool avx512 = HasAvx512();
  if (avx512 && group.size > 16) {
    HashLanes<4>(group, from, to);
    return;
  }
  if (avx512 && group.size > 4) {
    HashLanes<2>(group, from, to);
    return;
  }
#endif
  for (std::size_t first = 0; first < group.size; first += 4) HashFour(group, first, from, to);
}

}  // namespace

void Frame::HashTogether(std::span<const Frame* const> frames, std::span<std::uint64_t> hashes) {
  const std::size_t n = std::min({frames.size(), hashes.size(), kHashedTogether});
  std::array<std::uint64_t, kHashedTogether> chains;
  chains.fill(Fnv1a64{}.value);
  // Side by side up to the end of the smallest frame, then the larger ones
  // on from there, until every frame is done.
  std::size_t done = 0;
  for (;;) {
    Group group;
    std::size_t to = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t size = frames[k]->pixels.size();
      if (size <= done) continue;
      to = group.size == 0 ? size : std::min(to, size);
      group.frames[group.size] = frames[k];
      group.chains[group.size] = &chains[k];
      ++group.size;
    }
    if (group.size == 0) break;
    HashGroup(group, done, to);
    done = to;
  }
  for (std::size_t k = 0; k < n; ++k) hashes[k] = chains[k];
}

}  // namespace brenthaly::machine
