// Compiled with -mavx2: sixteen pixels a step, with the generic variant's arithmetic in 32-bit lanes, so that
// the bytes are the same; the row's last pixels go through the generic code.
#include "Bgr24ToYuy2.h"
#include "Bgr24ToYuy2Matrix.h"

#include <immintrin.h>

#include <cstddef>

namespace {

using namespace bgr24_yuy2;

constexpr int kPixelsPerStep = 16;

// The byte shuffle that takes channel `channel` (0 blue, 1 green, 2 red) of sixteen pixels out of the `part`-th
// 16 bytes of their 48; the other parts' bytes come out as zeros.
__m128i ChannelShuffle(int channel, int part) {
  alignas(16) signed char mask[16];
  for (int i = 0; i < 16; ++i) {
    const int at = 3 * i + channel - 16 * part;
    mask[i] = static_cast<signed char>(at >= 0 && at < 16 ? at : -1);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
}

struct ChannelShuffles {
  __m128i part[3][3];   // [channel][part]
  ChannelShuffles() {
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) part[c][k] = ChannelShuffle(c, k);
  }
};

inline __m128i Channel(const __m128i in[3], const __m128i shuffle[3]) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], shuffle[0]), _mm_shuffle_epi8(in[1], shuffle[1])),
                      _mm_shuffle_epi8(in[2], shuffle[2]));
}

inline __m256i Times(__m256i v, int k) { return _mm256_mullo_epi32(v, _mm256_set1_epi32(k)); }

// The luma of the first eight pixels of the three channel vectors, in 32-bit lanes.
inline __m256i Luma8(__m128i b, __m128i g, __m128i r) {
  const __m256i sum = _mm256_add_epi32(
      _mm256_add_epi32(Times(_mm256_cvtepu8_epi32(r), kYR), Times(_mm256_cvtepu8_epi32(g), kYG)),
      _mm256_add_epi32(Times(_mm256_cvtepu8_epi32(b), kYB), _mm256_set1_epi32(kLumaOffset)));
  return _mm256_srai_epi32(sum, 16);
}

// A colour difference of eight pixel pairs from their sums: the positive term's channel, then the two negative
// ones; its low 8 bits, as the generic store keeps them.
inline __m256i Chroma8(__m256i plus, int kPlus, __m256i minus1, int kMinus1, __m256i minus2, int kMinus2) {
  const __m256i sum = _mm256_sub_epi32(
      _mm256_sub_epi32(Times(plus, kPlus), Times(minus1, kMinus1)),
      _mm256_add_epi32(Times(minus2, kMinus2), _mm256_set1_epi32(kPairChromaBias)));
  return _mm256_and_si256(_mm256_srai_epi32(sum, 17), _mm256_set1_epi32(0xFF));
}

inline __m256i PairSums(__m128i channel) {
  return _mm256_cvtepi16_epi32(_mm_maddubs_epi16(channel, _mm_set1_epi8(1)));
}

void ConvertRowsAvx2(const BYTE* source, int sourceStep, BYTE* destination, int destinationStep, int width,
                     int height) {
  const ChannelShuffles shuffles;
  for (int y = 0; y < height; ++y) {
    const BYTE* s = source + static_cast<ptrdiff_t>(y) * sourceStep;
    BYTE* d = destination + static_cast<ptrdiff_t>(y) * destinationStep;
    int x = 0;
    for (; x + kPixelsPerStep <= width; x += kPixelsPerStep) {
      const BYTE* p = s + 3 * x;
      const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
      const __m128i b = Channel(in, shuffles.part[0]);
      const __m128i g = Channel(in, shuffles.part[1]);
      const __m128i r = Channel(in, shuffles.part[2]);

      // Luma 16..235 throughout, so the saturating packs keep every value; the packs work within 128-bit
      // halves, and the permute puts the pixels back in order.
      const __m256i luma16 = _mm256_permute4x64_epi64(
          _mm256_packus_epi32(Luma8(b, g, r), Luma8(_mm_srli_si128(b, 8), _mm_srli_si128(g, 8), _mm_srli_si128(r, 8))),
          0xD8);
      const __m128i luma = _mm_packus_epi16(_mm256_castsi256_si128(luma16), _mm256_extracti128_si256(luma16, 1));

      const __m256i bs = PairSums(b), gs = PairSums(g), rs = PairSums(r);
      const __m256i cb = Chroma8(bs, kCbB, gs, kCbG, rs, kCbR);
      const __m256i cr = Chroma8(rs, kCrR, gs, kCrG, bs, kCrB);
      // Cb and Cr of a pair side by side as 16-bit values, then as bytes: Cb0 Cr0 Cb1 Cr1 ...
      const __m256i pairs = _mm256_or_si256(cb, _mm256_slli_epi32(cr, 16));
      const __m128i chroma = _mm_packus_epi16(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));

      BYTE* out = d + 2 * x;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(luma, chroma));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(luma, chroma));
    }
    ConvertRowFrom(s, d, x, width);
  }
}

}  // namespace

const Bgr24ToYuy2Variant kBgr24ToYuy2Avx2 = {.name = "avx2", .convert = ConvertRowsAvx2};
