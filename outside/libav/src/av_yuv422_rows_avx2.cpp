// Compiled with -mavx2: the generic kernels written out. The widenings, as the compiler turns their strided taps
// into gathers; the conversion to RGB, which the compiler did in 32-bit multiplies where 16-bit multiply-adds give
// the same sums.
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

// 4:2:2 to RGB, sixteen pixels a step, the generic kernel's sums exactly: every coefficient but luma's fits 16
// bits, and luma's is split as 4 hi + lo, so that each product comes from a 16-bit multiply-add.
struct MatrixPairs {
  __m256i luma, red, green, blue;
};

// Two 16-bit coefficients side by side in every 32-bit lane, for a multiply-add of sample pairs.
inline __m256i CoefficientPair(int32_t first, int32_t second) {
  return _mm256_set1_epi32(
      static_cast<int32_t>(static_cast<uint16_t>(first) | static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16));
}

bool MakeMatrixPairs(const Yuv422Matrix& m, MatrixPairs* pairs) {
  const auto fits = [](int32_t v) { return v >= -32768 && v <= 32767; };
  const int32_t hi = m.luma >> 2, lo = m.luma & 3;
  if (m.luma < 0 || !fits(hi) || !fits(m.redV) || !fits(-m.greenU) || !fits(-m.greenV) || !fits(m.blueU))
    return false;
  *pairs = {CoefficientPair(hi, lo), CoefficientPair(0, m.redV), CoefficientPair(-m.greenU, -m.greenV),
            CoefficientPair(m.blueU, 0)};
  return true;
}

// Sixteen int32 lanes of padded chroma from p on, as int16 in order.
inline __m256i PaddedSixteen(const int32_t* p) {
  const __m256i packed = _mm256_packs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8)));
  return _mm256_permute4x64_epi64(packed, 0xD8);
}

// Both pixels of sixteen pairs a step; the unpacks work within 128-bit halves (pairs 0-3 and 8-11 in the low
// one), and the final permutes put the pairs back in order.
template <int Bits>
void FilterChromaPairsAvx2(const int32_t* padded, int32_t pairs, int16_t* full) {
  using Scale = ChromaScale<Bits>;
  const int32_t* p = padded + 2;
  const __m256i nearTaps = CoefficientPair(kAt025, kAt075), farTaps = CoefficientPair(kAt125, kAt175);
  const __m256i bias = _mm256_set1_epi32(Scale::kBias);
  const auto scale = [&](__m256i sum) { return _mm256_srai_epi32(_mm256_sub_epi32(sum, bias), Scale::kShift); };
  int32_t k = 0;
  for (; k + 16 <= pairs; k += 16) {
    const __m256i before2 = PaddedSixteen(p + k - 2), before1 = PaddedSixteen(p + k - 1), at = PaddedSixteen(p + k),
                  after1 = PaddedSixteen(p + k + 1), after2 = PaddedSixteen(p + k + 2);
    __m256i halves[2];
    for (int h = 0; h < 2; ++h) {
      const auto unpack = [h](__m256i a, __m256i b) {
        return h == 0 ? _mm256_unpacklo_epi16(a, b) : _mm256_unpackhi_epi16(a, b);
      };
      const __m256i left = _mm256_add_epi32(_mm256_madd_epi16(unpack(at, before1), nearTaps),
                                            _mm256_madd_epi16(unpack(after1, before2), farTaps));
      const __m256i right = _mm256_add_epi32(_mm256_madd_epi16(unpack(at, after1), nearTaps),
                                             _mm256_madd_epi16(unpack(before1, after2), farTaps));
      halves[h] = _mm256_blend_epi16(scale(left), _mm256_slli_epi32(scale(right), 16), 0xAA);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(full + 2 * k),
                        _mm256_permute2x128_si256(halves[0], halves[1], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(full + 2 * k + 16),
                        _mm256_permute2x128_si256(halves[0], halves[1], 0x31));
  }
  FilterChromaPairs<Bits>(padded, k, pairs, full);
}

template <class Sample>
inline __m256i LoadSixteen(const Sample* luma) {
  if constexpr (sizeof(Sample) == 1)
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma)));
  else
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma));
}

// Sixteen pixels of blue, green and red bytes, in the order the multiply-adds leave them: `first` holds pixels 0-3
// and 8-11, `second` 4-7 and 12-15, four bytes each (blue, green, red, 255).
template <AvPackedRgb Layout>
inline void StoreSixteen(uint8_t* out, __m256i first, __m256i second) {
  if constexpr (Layout == AvPackedRgb::Bgra) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(first, second, 0x31));
  } else {
    // Each group of four down to its 12 bytes (red first for RGB24), then the four groups run together.
    const __m256i drop = Layout == AvPackedRgb::Bgr24
                             ? _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                                6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)
                             : _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                                4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i a = _mm256_shuffle_epi8(first, drop), b = _mm256_shuffle_epi8(second, drop);
    const __m128i g0 = _mm256_castsi256_si128(a), g1 = _mm256_castsi256_si128(b);
    const __m128i g2 = _mm256_extracti128_si256(a, 1), g3 = _mm256_extracti128_si256(b, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(g0, _mm_slli_si128(g1, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_or_si128(_mm_srli_si128(g1, 4), _mm_slli_si128(g2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_or_si128(_mm_srli_si128(g2, 8), _mm_slli_si128(g3, 4)));
  }
}

template <class Sample, int Bits, AvPackedRgb Layout>
void MatrixRowAvx2(const Sample* luma, const int16_t* u, const int16_t* v, uint8_t* out, int32_t width,
                   const Yuv422Matrix& m, const MatrixPairs& k) {
  constexpr int32_t kPixelBytes = Layout == AvPackedRgb::Bgra ? 4 : 3;
  const __m256i black = _mm256_set1_epi16(16 << (Bits - 8));
  const __m256i round = _mm256_set1_epi32(32768);
  const __m256i alpha = _mm256_set1_epi16(255);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i y = _mm256_sub_epi16(LoadSixteen(luma + x), black);
    const __m256i y4 = _mm256_slli_epi16(y, 2);
    const __m256i cu = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x));
    const __m256i cv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x));
    __m256i r[2], g[2], b[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i yy = h == 0 ? _mm256_unpacklo_epi16(y4, y) : _mm256_unpackhi_epi16(y4, y);
      const __m256i uv = h == 0 ? _mm256_unpacklo_epi16(cu, cv) : _mm256_unpackhi_epi16(cu, cv);
      const __m256i base = _mm256_add_epi32(_mm256_madd_epi16(yy, k.luma), round);
      r[h] = _mm256_srai_epi32(_mm256_add_epi32(base, _mm256_madd_epi16(uv, k.red)), 16);
      g[h] = _mm256_srai_epi32(_mm256_add_epi32(base, _mm256_madd_epi16(uv, k.green)), 16);
      b[h] = _mm256_srai_epi32(_mm256_add_epi32(base, _mm256_madd_epi16(uv, k.blue)), 16);
    }
    // The 16-bit packs keep every value (the sums stay far inside 32 bits); the byte packs clamp to 0..255.
    const __m256i blueRed = _mm256_packus_epi16(_mm256_packs_epi32(b[0], b[1]), _mm256_packs_epi32(r[0], r[1]));
    const __m256i greenAlpha = _mm256_packus_epi16(_mm256_packs_epi32(g[0], g[1]), alpha);
    const __m256i bg = _mm256_unpacklo_epi8(blueRed, greenAlpha), ra = _mm256_unpackhi_epi8(blueRed, greenAlpha);
    StoreSixteen<Layout>(out + kPixelBytes * x, _mm256_unpacklo_epi16(bg, ra), _mm256_unpackhi_epi16(bg, ra));
  }
  MatrixRow<Sample, Bits, Layout>(luma + x, u + x, v + x, out + kPixelBytes * x, width - x, m);
}

template <class Sample, int Bits>
void ConvertRowAvx2(const Yuv422Row& row, const Yuv422Matrix& m, AvPackedRgb layout, Yuv422Scratch& s) {
  MatrixPairs pairs;
  if (!MakeMatrixPairs(m, &pairs)) {
    ConvertRow<Sample, Bits>(row, m, layout, s);
    return;
  }
  const int32_t half = row.width / 2;
  PadChromaRow(static_cast<const Sample*>(row.blue), half, s.padded);
  FilterChromaPairsAvx2<Bits>(s.padded, half, s.u);
  PadChromaRow(static_cast<const Sample*>(row.red), half, s.padded);
  FilterChromaPairsAvx2<Bits>(s.padded, half, s.v);
  const auto* luma = static_cast<const Sample*>(row.luma);
  switch (layout) {
    case AvPackedRgb::Bgra:
      MatrixRowAvx2<Sample, Bits, AvPackedRgb::Bgra>(luma, s.u, s.v, row.out, row.width, m, pairs);
      break;
    case AvPackedRgb::Rgb24:
      MatrixRowAvx2<Sample, Bits, AvPackedRgb::Rgb24>(luma, s.u, s.v, row.out, row.width, m, pairs);
      break;
    case AvPackedRgb::Bgr24:
      MatrixRowAvx2<Sample, Bits, AvPackedRgb::Bgr24>(luma, s.u, s.v, row.out, row.width, m, pairs);
      break;
  }
}

constexpr Yuv422Kernels KernelsAvx2() {
  Yuv422Kernels kernels = KernelsCompiledHere("avx2");
  kernels.eightBit = ConvertRowAvx2<uint8_t, 8>;
  kernels.tenBit = ConvertRowAvx2<uint16_t, 10>;
  kernels.yuyvThreeHalves = UpscaleYuyvThreeHalvesAvx2;
  kernels.yuyvFourThirds = UpscaleYuyvFourThirdsAvx2;
  return kernels;
}

}  // namespace

const Yuv422Kernels kYuv422Avx2 = KernelsAvx2();

}  // namespace av_yuv422
