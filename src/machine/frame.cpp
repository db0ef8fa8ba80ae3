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

#define BRENTHALY_VBMI __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx512vbmi")))

// The same chains where the processor also looks bytes up in vectors
// (AVX-512 VBMI): 64 pixels of a frame become their red, green and blue
// bytes in a few table lookups, and the bytes of eight frames are
// interleaved, pixel by pixel, so that each step of a chain reads its eight
// lanes' bytes with one load. Pixels past the last whole 64 go as above.
template <std::size_t Vectors>
BRENTHALY_VBMI void HashLanesByLookup(const Group& group, std::size_t from, std::size_t to) {
  constexpr std::size_t kLanes = 8 * Vectors;
  constexpr std::size_t kChunk = 64;
  // Each lane's colours, channel by channel.
  alignas(64) std::array<std::array<std::array<std::uint8_t, 256>, 3>, kLanes> tables;
  std::array<const std::uint8_t*, kLanes> p{};
  alignas(64) std::array<std::uint64_t, kLanes> h{};
  for (std::size_t k = 0; k < kLanes; ++k) {
    const std::size_t lane = std::min(k, group.size - 1);
    const Frame& frame = *group.frames[lane];
    for (std::size_t c = 0; c < 256; ++c) {
      for (std::size_t ch = 0; ch < 3; ++ch) tables[k][ch][c] = frame.palette[c * 3 + ch];
    }
    p[k] = frame.pixels.data();
    h[k] = *group.chains[lane];
  }
  // One chunk's bytes of eight lanes in one channel, as eight rows of 64.
  alignas(64) std::array<std::array<std::array<std::uint8_t, kChunk>, 8>, 3> looked;
  // The chunk interleaved: for channel `ch` and vector `v`, eight blocks
  // of 64 bytes; pixel i's eight bytes are in block (i % 16) / 2, at
  // 16 * (i / 16) + 8 * (i % 2), as the unpacking below leaves them.
  alignas(64) std::array<std::uint8_t, 3 * Vectors * 8 * kChunk> stage;
  __m512i chain[Vectors];
  for (std::size_t v = 0; v < Vectors; ++v) chain[v] = _mm512_load_si512(h.data() + 8 * v);
  const __m512i prime = _mm512_set1_epi64(static_cast<long long>(kPrime));
  const std::size_t whole = from + (to - from) / kChunk * kChunk;
  for (std::size_t start = from; start < whole; start += kChunk) {
    for (std::size_t v = 0; v < Vectors; ++v) {
      for (std::size_t j = 0; j < 8; ++j) {
        const std::size_t k = 8 * v + j;
        const __m512i index = _mm512_loadu_si512(p[k] + start);
        const __mmask64 high = _mm512_movepi8_mask(index);
        for (std::size_t ch = 0; ch < 3; ++ch) {
          const std::uint8_t* table = tables[k][ch].data();
          const __m512i low_half = _mm512_permutex2var_epi8(_mm512_load_si512(table), index,
                                                            _mm512_load_si512(table + 64));
          const __m512i high_half = _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), index,
                                                             _mm512_load_si512(table + 192));
          _mm512_store_si512(looked[ch][j].data(), _mm512_mask_blend_epi8(high, low_half, high_half));
        }
      }
      for (std::size_t ch = 0; ch < 3; ++ch) {
        __m512i x[8];
        for (std::size_t j = 0; j < 8; ++j) x[j] = _mm512_load_si512(looked[ch][j].data());
        // Within each 128-bit lane: bytes of frames 0 and 1 paired, then
        // pairs of pairs, then the eight, pixel by pixel.
        const __m512i a0 = _mm512_unpacklo_epi8(x[0], x[1]);
        const __m512i a1 = _mm512_unpackhi_epi8(x[0], x[1]);
        const __m512i b0 = _mm512_unpacklo_epi8(x[2], x[3]);
        const __m512i b1 = _mm512_unpackhi_epi8(x[2], x[3]);
        const __m512i c0 = _mm512_unpacklo_epi8(x[4], x[5]);
        const __m512i c1 = _mm512_unpackhi_epi8(x[4], x[5]);
        const __m512i d0 = _mm512_unpacklo_epi8(x[6], x[7]);
        const __m512i d1 = _mm512_unpackhi_epi8(x[6], x[7]);
        const __m512i e[4] = {_mm512_unpacklo_epi16(a0, b0), _mm512_unpackhi_epi16(a0, b0),
                              _mm512_unpacklo_epi16(a1, b1), _mm512_unpackhi_epi16(a1, b1)};
        const __m512i f[4] = {_mm512_unpacklo_epi16(c0, d0), _mm512_unpackhi_epi16(c0, d0),
                              _mm512_unpacklo_epi16(c1, d1), _mm512_unpackhi_epi16(c1, d1)};
        std::uint8_t* out = stage.data() + (ch * Vectors + v) * 8 * kChunk;
        for (std::size_t n = 0; n < 4; ++n) {
          _mm512_store_si512(out + (2 * n) * kChunk, _mm512_unpacklo_epi32(e[n], f[n]));
          _mm512_store_si512(out + (2 * n + 1) * kChunk, _mm512_unpackhi_epi32(e[n], f[n]));
        }
      }
    }
    for (std::size_t i = 0; i < kChunk; ++i) {
      const std::size_t at = (i % 16) / 2 * kChunk + 16 * (i / 16) + 8 * (i % 2);
      for (std::size_t ch = 0; ch < 3; ++ch) {
        for (std::size_t v = 0; v < Vectors; ++v) {
          const std::uint8_t* bytes = stage.data() + (ch * Vectors + v) * 8 * kChunk + at;
          const __m512i w = _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
          chain[v] = _mm512_mullo_epi64(_mm512_xor_si512(chain[v], w), prime);
        }
      }
    }
  }
  for (std::size_t v = 0; v < Vectors; ++v) _mm512_store_si512(h.data() + 8 * v, chain[v]);
  for (std::size_t k = 0; k < group.size; ++k) *group.chains[k] = h[k];
  if (whole < to) HashLanes<Vectors>(group, whole, to);
}

#pragma GCC diagnostic pop

bool HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
}

bool HasAvx512Vbmi() {
  return HasAvx512() && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
}
#endif

void HashGroup(const Group& group, std::size_t from, std::size_t to) {
#ifdef BRENTHALY_HASH_AVX512
  static const bool avx512 = HasAvx512();
  static const bool vbmi = HasAvx512Vbmi();
  if (vbmi && group.size > 16) {
    HashLanesByLookup<4>(group, from, to);
    return;
  }
  if (vbmi && group.size > 4) {
    HashLanesByLookup<2>(group, from, to);
    return;
  }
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
