// The generic formulas 16 pixels a step (compiled with -mavx2): each pair's three chroma terms and each pixel's
// luma term in 32-bit lanes exactly as the scalar code works them out, the shifted sums of the pair's two pixels
// joined into 16-bit lanes and clamped by the unsigned pack. Whatever is left of a row goes to the scalar code.
#include "PixelConversionRows.h"
#include "PixelConversionsInternal.h"

#include <immintrin.h>

namespace centunpack {

namespace {

// The two pixels' shifted sums of a pair, the first in the low 16 bits of its lane (every sum fits 16 bits).
inline __m256i JoinPixels(__m256i first, __m256i second) {
  return _mm256_or_si256(_mm256_and_si256(_mm256_srai_epi32(first, 16), _mm256_set1_epi32(0xFFFF)),
                         _mm256_slli_epi32(_mm256_srai_epi32(second, 16), 16));
}

void UyvyToBgr24RowAvx2(const uint8_t* src, uint8_t* dst, int32_t width) {
  // Per 128-bit half: B0..B7 G0..G7 and R0..R7 twice into 24 bytes, 16 then 8.
  const __m256i firstBg = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5));
  const __m256i firstR = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1));
  const __m256i lastBg = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i lastR = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i byteMask = _mm256_set1_epi32(0xFF);
  const __m256i zero = _mm256_set1_epi32(128);
  const __m256i black = _mm256_set1_epi32(16);
  const int32_t blockEnd = width & ~15;
  int32_t x = 0;
  for (; x < blockEnd; x += 16) {
    // Lane k holds pair k: Cb, Y0, Cr, Y1 from the low byte up.
    const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x * 2));
    const __m256i u = _mm256_sub_epi32(_mm256_and_si256(pairs, byteMask), zero);
    const __m256i v = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(pairs, 16), byteMask), zero);
    const __m256i round = _mm256_set1_epi32(32768);
    const __m256i blue = _mm256_add_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(kBlueU)), round);
    const __m256i green = _mm256_add_epi32(
        _mm256_sub_epi32(round, _mm256_mullo_epi32(u, _mm256_set1_epi32(kGreenU))),
        _mm256_mullo_epi32(v, _mm256_set1_epi32(-kGreenV)));
    const __m256i red = _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(kRedV)), round);
    const __m256i luma0 = _mm256_mullo_epi32(
        _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(pairs, 8), byteMask), black), _mm256_set1_epi32(kLuma));
    const __m256i luma1 = _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_srli_epi32(pairs, 24), black),
                                             _mm256_set1_epi32(kLuma));
    const __m256i b = JoinPixels(_mm256_add_epi32(luma0, blue), _mm256_add_epi32(luma1, blue));
    const __m256i g = JoinPixels(_mm256_add_epi32(luma0, green), _mm256_add_epi32(luma1, green));
    const __m256i r = JoinPixels(_mm256_add_epi32(luma0, red), _mm256_add_epi32(luma1, red));
    const __m256i bg = _mm256_packus_epi16(b, g);
    const __m256i rr = _mm256_packus_epi16(r, r);
    const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(bg, firstBg), _mm256_shuffle_epi8(rr, firstR));
    const __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(bg, lastBg), _mm256_shuffle_epi8(rr, lastR));
    uint8_t* d = dst + x * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_castsi256_si128(last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 24), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 40), _mm256_extracti128_si256(last, 1));
  }
  ConvertUyvyRowGeneric(src, dst, x, width);
}

void Yuy2ToUyvyRowAvx2(const uint8_t* src, uint8_t* dst, int32_t bytes) {
  int32_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_or_si256(_mm256_slli_epi16(words, 8), _mm256_srli_epi16(words, 8)));
  }
  kPixelConvRowsScalar.yuy2ToUyvy(src + i, dst + i, bytes - i);
}

}  // namespace

const PixelConvRowKernels kPixelConvRowsAvx2 = {
    .name = "avx2", .uyvyToBgr24 = UyvyToBgr24RowAvx2, .yuy2ToUyvy = Yuy2ToUyvyRowAvx2};

}  // namespace centunpack
