// Compiled with -mavx2: the generic kernels, vectorised eight pixels at a time by the compiler, and the
// widenings written out, as the compiler turns their strided taps into gathers.
#include "av_yuv422_rows.h"

#include <immintrin.h>

namespace av_yuv422 {
namespace {

// Eight groups a step: each 128-bit half takes four groups from one 16-byte load starting two samples before
// its first group (where the earliest tap lies), and a byte shuffle per pair of taps lays the samples out as
// 16-bit pairs for a multiply-add with the phase's weights. The sums are the generic kernel's, and the packs
// clamp as it does.
template <int32_t P, int32_t Q>
void UpscalePlaneRowAvx2(const uint8_t* in, int32_t width, uint8_t* out, const Yuv422Upscale& u, uint8_t* padded) {
  static_assert(UpscaleFirstTap(P, Q, 0) >= -2 && 3 * Q + UpscaleFirstTap(P, Q, P - 1) + 2 + 3 < 16,
                "a half's taps lie in its 16-byte load");
  const uint8_t* s = PadUpscaleSource(in, width, padded);
  const int32_t groups = width / Q;
  __m256i pairLow[P], pairHigh[P], weightLow[P], weightHigh[P];
  for (int32_t p = 0; p < P; ++p) {
    alignas(16) int8_t low[16], high[16];
    for (int32_t g = 0; g < 4; ++g) {
      const int32_t tap = Q * g + u.first[p] + 2;
      const int8_t lowPair[4] = {static_cast<int8_t>(tap), -1, static_cast<int8_t>(tap + 1), -1};
      const int8_t highPair[4] = {static_cast<int8_t>(tap + 2), -1, static_cast<int8_t>(tap + 3), -1};
      for (int32_t i = 0; i < 4; ++i) {
        low[4 * g + i] = lowPair[i];
        high[4 * g + i] = highPair[i];
      }
    }
    pairLow[p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(low)));
    pairHigh[p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(high)));
    weightLow[p] = _mm256_set1_epi32(static_cast<uint16_t>(u.taps[p][0]) | static_cast<uint16_t>(u.taps[p][1]) << 16);
    weightHigh[p] = _mm256_set1_epi32(static_cast<uint16_t>(u.taps[p][2]) | static_cast<uint16_t>(u.taps[p][3]) << 16);
  }
  // Per half the packed bytes run phase by phase; the output runs group by group.
  alignas(16) int8_t order[16];
  for (int32_t i = 0; i < 16; ++i) order[i] = i < 4 * P ? static_cast<int8_t>(4 * (i % P) + i / P) : -1;
  const __m256i transpose = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(order)));
  const __m256i round = _mm256_set1_epi32(8192);
  int32_t k = 0;
  for (; k + 8 <= groups; k += 8) {
    const __m256i samples = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + Q * (k + 4) - 2),
                                                reinterpret_cast<const __m128i*>(s + Q * k - 2));
    __m256i phase[4];
    for (int32_t p = 0; p < P; ++p) {
      const __m256i sum =
          _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(samples, pairLow[p]), weightLow[p]),
                           _mm256_madd_epi16(_mm256_shuffle_epi8(samples, pairHigh[p]), weightHigh[p]));
      phase[p] = _mm256_srai_epi32(_mm256_add_epi32(sum, round), 14);
    }
    const __m256i first = _mm256_packs_epi32(phase[0], phase[1]);
    const __m256i second = _mm256_packs_epi32(phase[2], phase[P == 4 ? 3 : 2]);
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(first, second), transpose);
    uint8_t* o = out + P * k;
    if constexpr (P == 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), bytes);
    } else {
      // Twelve bytes per half, and nothing written past them.
      const __m128i low = _mm256_castsi256_si128(bytes), high = _mm256_extracti128_si256(bytes, 1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), low);
      const int32_t lowTail = _mm_extract_epi32(low, 2), highTail = _mm_extract_epi32(high, 2);
      std::memcpy(o + 8, &lowTail, 4);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), high);
      std::memcpy(o + 20, &highTail, 4);
    }
  }
  UpscaleGroups<P, Q>(s, k, groups, out, u);
}

void InterleaveYuyvAvx2(const uint8_t* luma, const uint8_t* blue, const uint8_t* red, uint8_t* out,
                        int32_t firstPair, int32_t pairs) {
  int32_t j = firstPair;
  for (; j + 16 <= pairs; j += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + j));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + j));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + 2 * j));
    // Cb Cr of pairs 0-7 in the low half, 8-15 in the high one; each then goes between its pair's luma.
    const __m256i chroma = _mm256_setr_m128i(_mm_unpacklo_epi8(b, r), _mm_unpackhi_epi8(b, r));
    const __m256i low = _mm256_unpacklo_epi8(y, chroma), high = _mm256_unpackhi_epi8(y, chroma);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * j), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * j + 32), _mm256_permute2x128_si256(low, high, 0x31));
  }
  InterleaveYuyv(luma, blue, red, out, j, pairs);
}

void UpscaleYuyvThreeHalvesAvx2(const Yuv422YuyvRow& row, const Yuv422Upscale& u, Yuv422Scratch& s) {
  UpscaleYuyvRow<UpscalePlaneRowAvx2<3, 2>, InterleaveYuyvAvx2>(row, u, s);
}
void UpscaleYuyvFourThirdsAvx2(const Yuv422YuyvRow& row, const Yuv422Upscale& u, Yuv422Scratch& s) {
  UpscaleYuyvRow<UpscalePlaneRowAvx2<4, 3>, InterleaveYuyvAvx2>(row, u, s);
}

constexpr Yuv422Kernels KernelsAvx2() {
  Yuv422Kernels kernels = KernelsCompiledHere("avx2");
  kernels.yuyvThreeHalves = UpscaleYuyvThreeHalvesAvx2;
  kernels.yuyvFourThirds = UpscaleYuyvFourThirdsAvx2;
  return kernels;
}

}  // namespace

const Yuv422Kernels kYuv422Avx2 = KernelsAvx2();

}  // namespace av_yuv422
