// The AVX2 resampling filter, shared by the AVX2 table and the AVX-VNNI one, which fuses its multiply-adds.
// Included only by units built for those instruction sets.
#pragma once

#include "dsp.h"

#include <immintrin.h>

namespace centcore {
namespace {

// 32 taps of one phase against the window starting at `in`, as eight partial sums.
// With kDotProduct (AVX-VNNI) the second multiply-add also adds the first.
template <int kTaps, bool kDotProduct>
inline __m256i Window(const int16_t* in, const __m256i* taps) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  if constexpr (kTaps <= 24) {
    // Taps 16-23 from a 16-byte load, which splits a cache line less often.
    const __m128i b = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)),
                                     _mm256_castsi256_si128(taps[1]));
    if constexpr (kDotProduct) return _mm256_dpwssd_avx_epi32(_mm256_zextsi128_si256(b), first, taps[0]);
    return _mm256_add_epi32(_mm256_madd_epi16(first, taps[0]), _mm256_zextsi128_si256(b));
  }
  const __m256i a = _mm256_madd_epi16(first, taps[0]);
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
  if constexpr (kDotProduct) return _mm256_dpwssd_avx_epi32(a, second, taps[1]);
  return _mm256_add_epi32(a, _mm256_madd_epi16(second, taps[1]));
}

inline void StoreEightOutputs(const __m256i* sums, uint8_t* out) {
  // Within each 128-bit half: [s0 s1 s2 s3] and [s4 s5 s6 s7] partial sums; then add the halves.
  const __m256i h0 = _mm256_hadd_epi32(_mm256_hadd_epi32(sums[0], sums[1]), _mm256_hadd_epi32(sums[2], sums[3]));
  const __m256i h1 = _mm256_hadd_epi32(_mm256_hadd_epi32(sums[4], sums[5]), _mm256_hadd_epi32(sums[6], sums[7]));
  const __m256i acc = _mm256_add_epi32(_mm256_permute2x128_si256(h0, h1, 0x20), _mm256_permute2x128_si256(h0, h1, 0x31));
  const __m256i r =
      _mm256_sign_epi32(_mm256_srli_epi32(_mm256_add_epi32(_mm256_abs_epi32(acc), _mm256_set1_epi32(4096)), 13), acc);
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
  const __m128i bytes = _mm_packus_epi16(_mm_add_epi16(words, _mm_set1_epi16(128)), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
}

// One kernel geometry known at compile time, so that every window offset is a constant: `kPhases` groups of
// eight outputs cover eight whole periods. Kernels take up to 32 taps; the rows carry kRowPad replicas, so a
// full 32-tap window always lies in the row.
template <bool kDotProduct, int kPhases, int kStep, int kHalf, int kTaps, int kCentre0, int kCentre1, int kCentre2>
void FilterFixed(const int16_t* in, uint8_t* out, int outCount, const ResampleKernel& f) {
  constexpr int kCentre[3] = {kCentre0, kCentre1, kCentre2};
  __m256i taps[kPhases][2];
  for (int p = 0; p < kPhases; p++)
    for (int h = 0; h < 2; h++) taps[p][h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.taps[p] + 16 * h));
  for (int i = 0; i < outCount; i += 8 * kPhases) {
    const int16_t* base = in + kStep * (i / kPhases) - kHalf;
#pragma GCC unroll 3
    for (int g = 0; g < kPhases; g++) {
      __m256i sums[8];
#pragma GCC unroll 8
      for (int j = 0; j < 8; j++) {
        const int o = 8 * g + j;
        sums[j] = Window<kTaps, kDotProduct>(base + kStep * (o / kPhases) + kCentre[o % kPhases], taps[o % kPhases]);
      }
      StoreEightOutputs(sums, out + i + 8 * g);
    }
  }
}

template <bool kDotProduct>
void FilterRowAvx2(const int16_t* in, int, uint8_t* out, int outCount, const ResampleKernel& f) {
  if (f.phases == 2)
    FilterFixed<kDotProduct, 2, 3, 15, 32, 0, 1, 0>(in, out, outCount, f);
  else
    FilterFixed<kDotProduct, 3, 4, 10, 21, 0, 1, 3>(in, out, outCount, f);
}

}  // namespace
}  // namespace centcore
