// AVX2 versions of the routines where the wider registers pay; the rest of the table is the SSSE3 one.
// Nothing here may run before the processor check: the table and the constants that take code to build are
// function-local statics, made on first use, and the file has no dynamic initialisers.
#include "coding.h"
#include "dsp.h"
#include "resample_avx2.h"
#include "tables/quantizer_table.h"
#include "tables/transform_tables.h"
#include "zigzag_shuffles.h"

#include <immintrin.h>

namespace centcore {

namespace {

// Byte shuffles that separate four pixel pairs (per 128-bit half) into Y (8 bytes), C (4) and C' (4).
alignas(16) constexpr int8_t kSeparateBytes[2][16] = {
    {0, 2, 4, 6, 8, 10, 12, 14, 1, 5, 9, 13, 3, 7, 11, 15},
    {1, 3, 5, 7, 9, 11, 13, 15, 0, 4, 8, 12, 2, 6, 10, 14},
};

inline __m256i SeparateShuffle(int byteOrder) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kSeparateBytes[byteOrder])));
}

inline __m256i Condition16(__m128i bytes) {
  const __m256i wide = _mm256_cvtepu8_epi16(_mm_max_epu8(bytes, _mm_set1_epi8(1)));
  return _mm256_slli_epi16(_mm256_sub_epi16(wide, _mm256_set1_epi16(128)), 2);
}

void PadEdges(int16_t* row, int n) {
  const __m256i first = _mm256_set1_epi16(row[0]);
  const __m256i last = _mm256_set1_epi16(row[n - 1]);
  for (int i = 0; i < kRowPad; i += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row - kRowPad + i), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + n + i), last);
  }
}

// Eight pixel pairs: 16 luma bytes, and 8 bytes of C followed by 8 of C'.
struct SeparatedPixels {
  __m128i luma;
  __m128i chroma;
};

inline SeparatedPixels Separate(const uint8_t* in, __m256i separate) {
  const __m128i chromaOrder = _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
  const __m256i s = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), separate);
  // Y of both halves, then C and C' of both halves.
  const __m256i grouped = _mm256_permute4x64_epi64(s, _MM_SHUFFLE(3, 1, 2, 0));
  return {_mm256_castsi256_si128(grouped), _mm_shuffle_epi8(_mm256_extracti128_si256(grouped, 1), chromaOrder)};
}

// 32 bytes at a time: 16 luma samples and 8 of each chroma. Line lengths are multiples of 32 bytes.
void ConditionLineAvx2(const uint8_t* in, int byteOrder, int width, int16_t* y, int16_t* c, int16_t* c2) {
  for (int i = 0; i < width / 16; i++) {
    const SeparatedPixels p = Separate(in + 32 * i, SeparateShuffle(byteOrder));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 16 * i), Condition16(p.luma));
    const __m256i chroma = Condition16(p.chroma);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 8 * i), _mm256_castsi256_si128(chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c2 + 8 * i), _mm256_extracti128_si256(chroma, 1));
  }
  PadEdges(y, width);
  PadEdges(c, width / 2);
  PadEdges(c2, width / 2);
}

void SplitLineAvx2(const uint8_t* in, int byteOrder, int width, uint8_t* y, uint8_t* c1, uint8_t* c2) {
  for (int i = 0; i < width / 16; i++) {
    const SeparatedPixels p = Separate(in + 32 * i, SeparateShuffle(byteOrder));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 16 * i), p.luma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c2 + 8 * i), p.chroma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c1 + 8 * i), _mm_srli_si128(p.chroma, 8));
  }
}

inline __m256i DctInput16(__m128i bytes) {
  const __m256i v = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_cvtepu8_epi16(bytes), 2), _mm256_set1_epi16(512));
  return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_set1_epi16(-508)), _mm256_set1_epi16(507));
}

// A row of 16 pixels a time: its 16 luma samples are the rows of the two luma blocks, its 8 C and 8 C' samples
// those of the chroma blocks.
void GatherPixelsAvx2(const uint8_t* src, int stride, int byteOrder, int16_t* y0, int16_t* y1, int16_t* c1,
                      int16_t* c2) {
  for (int r = 0; r < 8; r++) {
    const SeparatedPixels p = Separate(src + r * stride, SeparateShuffle(byteOrder));
    const __m256i luma = DctInput16(p.luma), chroma = DctInput16(p.chroma);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + 8 * r), _mm256_castsi256_si128(luma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + 8 * r), _mm256_extracti128_si256(luma, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c2 + 8 * r), _mm256_castsi256_si128(chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c1 + 8 * r), _mm256_extracti128_si256(chroma, 1));
  }
}

// The DCT of the SSSE3 table with two rows in a register: the same folded row sums, the same vertical pairs.
struct DctConstants {
  __m256i halves[4];   // C[k][0..3], C[k + 1][0..3] for k = 0, 2, 4, 6, in both 128-bit halves
  __m256i pair[8][4];  // (C[v][2j], C[v][2j + 1]) in every 32-bit lane
};

DctConstants BuildDctConstants() {
  DctConstants d;
  for (int k = 0; k < 8; k += 2) {
    const __m128i h = _mm_setr_epi16(kDctMatrix[k][0], kDctMatrix[k][1], kDctMatrix[k][2], kDctMatrix[k][3],
                                     kDctMatrix[k + 1][0], kDctMatrix[k + 1][1], kDctMatrix[k + 1][2],
                                     kDctMatrix[k + 1][3]);
    d.halves[k / 2] = _mm256_broadcastsi128_si256(h);
  }
  for (int v = 0; v < 8; v++)
    for (int j = 0; j < 4; j++)
      d.pair[v][j] =
          _mm256_set1_epi32(int32_t(uint16_t(kDctMatrix[v][2 * j])) | int32_t(kDctMatrix[v][2 * j + 1]) << 16);
  return d;
}

const DctConstants& Dct() {
  static const DctConstants d = BuildDctConstants();
  return d;
}

inline __m256i RoundShift9(__m256i acc) {
  return _mm256_sign_epi32(_mm256_srli_epi32(_mm256_add_epi32(_mm256_abs_epi32(acc), _mm256_set1_epi32(256)), 9), acc);
}

inline __m256i Truncate15(__m256i acc) { return _mm256_sign_epi32(_mm256_srli_epi32(_mm256_abs_epi32(acc), 15), acc); }

// Samples lie in [-508, 507], so the folded sums of a row fit 16 bits.
void ForwardDctAvx2(int16_t* x) {
  const DctConstants& kDct = Dct();
  const __m256i front = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7,  //
                                         0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i back = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 14, 15, 12, 13, 10, 11, 8, 9,  //
                                        14, 15, 12, 13, 10, 11, 8, 9, 14, 15, 12, 13, 10, 11, 8, 9);
  const __m256i foldSigns = _mm256_setr_epi16(1, 1, 1, 1, -1, -1, -1, -1, 1, 1, 1, 1, -1, -1, -1, -1);
  // Row pass, rows 2i and 2i + 1 together; then the (row 2j, row 2j + 1) pairs of the vertical pass.
  __m256i pairs[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; i++) {
    const __m256i rows = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 16 * i));
    const __m256i folded =
        _mm256_add_epi16(_mm256_shuffle_epi8(rows, front), _mm256_sign_epi16(_mm256_shuffle_epi8(rows, back), foldSigns));
    const __m256i lo = _mm256_hadd_epi32(_mm256_madd_epi16(folded, kDct.halves[0]), _mm256_madd_epi16(folded, kDct.halves[1]));
    const __m256i hi = _mm256_hadd_epi32(_mm256_madd_epi16(folded, kDct.halves[2]), _mm256_madd_epi16(folded, kDct.halves[3]));
    const __m256i spectra = _mm256_packs_epi32(RoundShift9(lo), RoundShift9(hi));
    const __m128i even = _mm256_castsi256_si128(spectra), odd = _mm256_extracti128_si256(spectra, 1);
    pairs[i] = _mm256_set_m128i(_mm_unpackhi_epi16(even, odd), _mm_unpacklo_epi16(even, odd));
  }
#pragma GCC unroll 4
  for (int v = 0; v < 8; v += 2) {
    __m256i a = _mm256_madd_epi16(pairs[0], kDct.pair[v][0]);
    __m256i b = _mm256_madd_epi16(pairs[0], kDct.pair[v + 1][0]);
#pragma GCC unroll 3
    for (int j = 1; j < 4; j++) {
      a = _mm256_add_epi32(a, _mm256_madd_epi16(pairs[j], kDct.pair[v][j]));
      b = _mm256_add_epi32(b, _mm256_madd_epi16(pairs[j], kDct.pair[v + 1][j]));
    }
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(Truncate15(a), Truncate15(b)), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + 8 * v), packed);
  }
}

// Two raster rows at a time; the same unsigned products as the SSSE3 weighting.
int WeightAndScanAvx2(const int16_t* raw, const WeightMultipliers& weights, int16_t* scan) {
  __m128i weighted[8];
  const __m256i round = _mm256_set1_epi32(1 << 19);
  const __m256i notDc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i largest = _mm256_setzero_si256();
  for (int r = 0; r < 8; r += 2) {
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + 8 * r));
    const __m256i a = _mm256_abs_epi16(y);  // 0..32768 as unsigned
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights.mMinus1 + 8 * r));
    const __m256i productLo = _mm256_mullo_epi16(a, m), productHi = _mm256_mulhi_epu16(a, m);
    // |Y| x M = |Y| x (M - 1) + |Y|, all unsigned 32-bit; unpacking and packing stay within 128-bit halves.
    __m256i p0 = _mm256_add_epi32(_mm256_unpacklo_epi16(productLo, productHi),
                                  _mm256_unpacklo_epi16(a, _mm256_setzero_si256()));
    __m256i p1 = _mm256_add_epi32(_mm256_unpackhi_epi16(productLo, productHi),
                                  _mm256_unpackhi_epi16(a, _mm256_setzero_si256()));
    p0 = _mm256_srli_epi32(_mm256_add_epi32(p0, round), 20);
    p1 = _mm256_srli_epi32(_mm256_add_epi32(p1, round), 20);
    __m256i magnitude = _mm256_packs_epi32(p0, p1);
    const __m256i withSign = _mm256_sign_epi16(magnitude, y);
    weighted[r] = _mm256_castsi256_si128(withSign);
    weighted[r + 1] = _mm256_extracti128_si256(withSign, 1);
    if (r == 0) magnitude = _mm256_and_si256(magnitude, notDc);
    largest = _mm256_max_epi16(largest, magnitude);
  }
  ScanRows(weighted, scan);
  __m128i m = _mm_max_epi16(_mm256_castsi256_si128(largest), _mm256_extracti128_si256(largest, 1));
  m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
  m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
  m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
  return static_cast<int16_t>(_mm_extract_epi16(m, 0));
}

// Two raster rows per register: rows 2r and 2r + 1. Blocks are only 16-byte aligned.
inline __m256i Rows(const int16_t* block, int pair) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * pair));
}

inline int HorizontalSum16(__m256i v) {
  __m128i x = _mm_madd_epi16(_mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)), _mm_set1_epi16(1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(x);
}

inline int HorizontalMax16(__m256i v) {
  __m128i x = _mm_max_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_max_epi16(x, _mm_srli_si128(x, 8));
  x = _mm_max_epi16(x, _mm_srli_si128(x, 4));
  x = _mm_max_epi16(x, _mm_srli_si128(x, 2));
  return static_cast<int16_t>(_mm_extract_epi16(x, 0));
}

// Two picture lines per register.
void GatherRowsAvx2(int16_t* block, const uint8_t* src, int stride) {
  const __m256i offset = _mm256_set1_epi16(512), lo = _mm256_set1_epi16(-508), hi = _mm256_set1_epi16(507);
  for (int r = 0; r < 8; r += 2) {
    const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + r * stride));
    const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + (r + 1) * stride));
    const __m256i s = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(upper, lower));
    const __m256i v = _mm256_min_epi16(_mm256_max_epi16(_mm256_sub_epi16(_mm256_slli_epi16(s, 2), offset), lo), hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * r), v);
  }
}

// The SSSE3 sums regrouped: with rows 2i and 2i + 1 in the two halves of a register, the sum of the four registers
// holds the even and the odd lines, and (0 - 1) + (2 - 3) the same-field differences of both fields.
int FieldActivityAvx2(const int16_t* upper, const int16_t* lower) {
  __m256i a[4], b[4];
  for (int i = 0; i < 4; i++) {
    a[i] = _mm256_srai_epi16(Rows(upper, i), 2);
    b[i] = _mm256_srai_epi16(Rows(lower, i), 2);
  }
  const __m256i lines = _mm256_add_epi16(_mm256_add_epi16(a[0], a[1]), _mm256_add_epi16(a[2], a[3]));
  const __m256i linesLower = _mm256_add_epi16(_mm256_add_epi16(b[0], b[1]), _mm256_add_epi16(b[2], b[3]));
  const __m256i even = _mm256_permute2x128_si256(lines, linesLower, 0x20);
  const __m256i odd = _mm256_permute2x128_si256(lines, linesLower, 0x31);
  const __m256i p = _mm256_abs_epi16(_mm256_sub_epi16(even, odd));  // |P| of upper, then of lower, per column
  const __m256i q = _mm256_abs_epi16(_mm256_add_epi16(
      _mm256_add_epi16(_mm256_sub_epi16(a[0], a[1]), _mm256_sub_epi16(a[2], a[3])),
      _mm256_add_epi16(_mm256_sub_epi16(b[0], b[1]), _mm256_sub_epi16(b[2], b[3]))));  // |Q0|, then |Q1|
  const __m256i d = _mm256_madd_epi16(_mm256_sub_epi16(p, q), _mm256_set1_epi16(1));
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(x);
}

void SampleRangeAvx2(const int16_t* samples, int* lowest, int* highest) {
  const __m256i r0 = Rows(samples, 0), r1 = Rows(samples, 1), r2 = Rows(samples, 2), r3 = Rows(samples, 3);
  const __m256i lo = _mm256_min_epi16(_mm256_min_epi16(r0, r1), _mm256_min_epi16(r2, r3));
  const __m256i hi = _mm256_max_epi16(_mm256_max_epi16(r0, r1), _mm256_max_epi16(r2, r3));
  *highest = HorizontalMax16(hi);
  // The lowest as the negated largest of the negated samples, exact for samples in [-508, 507].
  *lowest = -HorizontalMax16(_mm256_sub_epi16(_mm256_setzero_si256(), lo));
}

int CountAboveAvx2(const int16_t* samples, int threshold) {
  const __m256i t = _mm256_set1_epi16(static_cast<int16_t>(threshold));
  __m256i count = _mm256_setzero_si256();
  for (int r = 0; r < 4; r++) count = _mm256_sub_epi16(count, _mm256_cmpgt_epi16(Rows(samples, r), t));
  return HorizontalSum16(count);
}

// Lanes outside the texture mask (DC excluded) and inside it, two raster rows per register.
struct TextureLanes {
  __m256i outside[4];
  __m256i inside[4];
};

TextureLanes BuildTextureLanes() {
  TextureLanes t;
  alignas(32) int16_t outside[64], inside[64];
  for (int i = 0; i < 64; i++) {
    inside[i] = kTextureMask[i] ? -1 : 0;
    outside[i] = !kTextureMask[i] && i != 0 ? -1 : 0;
  }
  for (int r = 0; r < 4; r++) {
    t.outside[r] = Rows(outside, r);
    t.inside[r] = Rows(inside, r);
  }
  return t;
}

const TextureLanes& Texture() {
  static const TextureLanes t = BuildTextureLanes();
  return t;
}

void BlockStatsAvx2(const int16_t* y, int countThreshold, BlockStats* stats) {
  const TextureLanes& kTexture = Texture();
  const __m256i below = _mm256_set1_epi16(static_cast<int16_t>(countThreshold - 1));
  const __m256i noDc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i sum = _mm256_setzero_si256(), max = sum, outside = sum, inside = sum;
  for (int r = 0; r < 4; r++) {
    // |-32768| >> 7 is 256: the absolute value is taken as unsigned.
    __m256i a = _mm256_srli_epi16(_mm256_abs_epi16(Rows(y, r)), 7);
    if (r == 0) a = _mm256_and_si256(a, noDc);
    sum = _mm256_add_epi16(sum, a);
    max = _mm256_max_epi16(max, a);
    outside = _mm256_add_epi16(outside, _mm256_and_si256(a, kTexture.outside[r]));
    inside = _mm256_sub_epi16(inside, _mm256_and_si256(_mm256_cmpgt_epi16(a, below), kTexture.inside[r]));
  }
  *stats = {HorizontalSum16(sum), HorizontalMax16(max), HorizontalSum16(outside), HorizontalSum16(inside)};
}

// The packed quantiser steps in registers.
struct VectorStep {
  __m256i multiplier;
  __m128i shift;
  __m256i add[2];  // 0.25 and 0.375 of a step
};

struct VectorSteps {
  VectorStep step[31];
};

VectorSteps BuildVectorSteps() {
  VectorSteps v;
  for (int q = 0; q < 31; q++) {
    const PackedQuantizerStep s = PackedStepOf(q);
    v.step[q] = {_mm256_set1_epi32(s.multiplier), _mm_cvtsi32_si128(s.shift),
                 {_mm256_set1_epi32(int32_t(s.add[0])), _mm256_set1_epi32(int32_t(s.add[1]))}};
  }
  return v;
}

const VectorSteps& Steps() {
  static const VectorSteps v = BuildVectorSteps();
  return v;
}

// Magnitudes of the quantised block, two rows per register; the DC lane is not meaningful. qno 0 keeps the values.
inline void QuantizeMagnitudes(const int16_t* c, int qno, int blockClass, __m256i* q) {
  if (qno == 0) {
    for (int r = 0; r < 4; r++) q[r] = _mm256_abs_epi16(Rows(c, r));
    return;
  }
  const VectorStep& s = Steps().step[qno];
  const __m256i add = s.add[qno < kFineRoundingLimit[blockClass]];
  for (int r = 0; r < 4; r++) {
    const __m256i a = _mm256_abs_epi16(Rows(c, r));
    // Unpacking and packing stay within 128-bit halves, so the lanes come back in place.
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, _mm256_setzero_si256()), s.multiplier);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, _mm256_setzero_si256()), s.multiplier);
    q[r] = _mm256_packs_epi32(_mm256_srl_epi32(_mm256_add_epi32(lo, add), s.shift),
                              _mm256_srl_epi32(_mm256_add_epi32(hi, add), s.shift));
  }
}

inline int RangeShiftOf(const __m256i* q) {
  const __m256i noDc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i max = _mm256_max_epi16(_mm256_max_epi16(_mm256_and_si256(q[0], noDc), q[1]), _mm256_max_epi16(q[2], q[3]));
  // The magnitudes are not negative: one test tells the usual case, all below 256, and then each limit counts
  // when some lane passes it. Shorter than reducing the lanes to their largest.
  if (_mm256_testz_si256(max, _mm256_set1_epi16(static_cast<int16_t>(0xFF00)))) return 0;
  const auto passes = [&](int16_t limit) { return _mm256_movemask_epi8(_mm256_cmpgt_epi16(max, _mm256_set1_epi16(limit))) != 0; };
  return 1 + passes(511) + passes(1023);
}

// Bit i set when AC position i is nonzero.
inline uint64_t NonzeroLanes(const __m256i* q) {
  uint64_t mask = 0;
  for (int r = 0; r < 4; r += 2) {
    const __m256i zero = _mm256_packs_epi16(_mm256_cmpeq_epi16(q[r], _mm256_setzero_si256()),
                                            _mm256_cmpeq_epi16(q[r + 1], _mm256_setzero_si256()));
    // packs interleaves the 128-bit halves of its two sources; put the rows back in order.
    const __m256i ordered = _mm256_permute4x64_epi64(zero, _MM_SHUFFLE(3, 1, 2, 0));
    mask |= uint64_t(~uint32_t(_mm256_movemask_epi8(ordered))) << (16 * r);
  }
  return mask & ~uint64_t(1);
}

int QuantizeBlockAvx2(int16_t* c, int qno, int blockClass, int* groupCount) {
  __m256i q[4];
  QuantizeMagnitudes(c, qno, blockClass, q);
  const uint64_t nonzero = NonzeroLanes(q);
  *groupCount = nonzero ? (63 - __builtin_clzll(nonzero)) / 8 + 1 : 0;
  const int rangeShift = RangeShiftOf(q);
  const __m128i shift = _mm_cvtsi32_si128(rangeShift);
  const int16_t dc = c[0];
  for (int r = 0; r < 4; r++)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + 16 * r), _mm256_sign_epi16(_mm256_srl_epi16(q[r], shift), Rows(c, r)));
  c[0] = dc;
  return rangeShift;
}

// Lengths of the run-0 codes by amplitude: amplitudes 0-15 and 16-31 (limited to 23), in both 128-bit halves;
// and what a run adds to them, [24 min(run, 15) + min(amplitude, 23)].
struct RunZeroLengths {
  __m256i low;
  __m256i high;
  int8_t runExtra[16 * 24];
};

RunZeroLengths BuildRunZeroLengths() {
  alignas(16) uint8_t low[16], high[16];
  for (int a = 0; a < 16; a++) {
    low[a] = kVlcLengths[a];
    high[a] = kVlcLengths[16 + a < 23 ? 16 + a : 23];
  }
  RunZeroLengths t{_mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(low))),
                   _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(high))),
                   {}};
  for (int i = 0; i < 16 * 24; i++) t.runExtra[i] = static_cast<int8_t>(kVlcLengths[i] - kVlcLengths[i % 24]);
  return t;
}

const RunZeroLengths& RunZero() {
  static const RunZeroLengths t = BuildRunZeroLengths();
  return t;
}

// Sum of the run-0 code lengths of 32 magnitudes (bytes, 0 for no coefficient).
inline __m256i RunZeroLengthSums(const RunZeroLengths& kLengths, __m256i magnitudes) {
  const __m256i low = _mm256_shuffle_epi8(kLengths.low, magnitudes);
  const __m256i high = _mm256_shuffle_epi8(kLengths.high, _mm256_sub_epi8(magnitudes, _mm256_set1_epi8(16)));
  const __m256i lengths = _mm256_blendv_epi8(low, high, _mm256_cmpgt_epi8(magnitudes, _mm256_set1_epi8(15)));
  return _mm256_sad_epu8(lengths, _mm256_setzero_si256());
}

// Every coefficient is first counted with its run-0 length, in the vector registers; only the coefficients
// that follow a run of zeros are then looked at one by one, for the difference.
int CountBlockBitsAvx2(const int16_t* c, int qno, int blockClass) {
  const RunZeroLengths& kLengths = RunZero();
  __m256i q[4];
  QuantizeMagnitudes(c, qno, blockClass, q);
  const __m128i shift = _mm_cvtsi32_si128(RangeShiftOf(q));
  const __m256i cap = _mm256_set1_epi16(23);
  const __m256i noDc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i m[4];
  for (int r = 0; r < 4; r++) m[r] = _mm256_min_epi16(_mm256_srl_epi16(q[r], shift), cap);
  m[0] = _mm256_and_si256(m[0], noDc);
  // The magnitudes as bytes, rows 0, 2, 1, 3 from the packing: the sums do not mind the order, the positions do.
  const __m256i packed[2] = {_mm256_packus_epi16(m[0], m[1]), _mm256_packus_epi16(m[2], m[3])};
  const __m256i sums = _mm256_add_epi64(RunZeroLengthSums(kLengths, packed[0]), RunZeroLengthSums(kLengths, packed[1]));
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  int bits = 4 + _mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half)));  // with the end of block
  alignas(32) uint8_t magnitude[64];
  uint64_t nonzero = 0;
  for (int h = 0; h < 2; h++) {
    const __m256i ordered = _mm256_permute4x64_epi64(packed[h], _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_store_si256(reinterpret_cast<__m256i*>(magnitude + 32 * h), ordered);
    const uint32_t zero = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(ordered, _mm256_setzero_si256())));
    nonzero |= uint64_t(~zero) << (32 * h);  // the DC byte is zero
  }
  // Runs of zeros start after a nonzero position or the DC, and end before a nonzero position (the last may run
  // to the end of the block): the n-th end closes the n-th run.
  const uint64_t follows = (nonzero << 1) | 2;  // positions after a nonzero one or the DC
  uint64_t ends = nonzero & ~follows;
  uint64_t starts = ~nonzero & follows;
  while (ends) {
    const int i = __builtin_ctzll(ends);
    const int run = i - __builtin_ctzll(starts);
    ends &= ends - 1;
    starts &= starts - 1;
    bits += kLengths.runExtra[24 * (run < 15 ? run : 15) + magnitude[i]];
  }
  return bits;
}

uint64_t NonzeroMaskAvx2(const int16_t* c) {
  const __m256i rows[4] = {Rows(c, 0), Rows(c, 1), Rows(c, 2), Rows(c, 3)};
  return NonzeroLanes(rows);
}

DspFunctions MakeAvx2Dsp() {
  DspFunctions d = kSsse3Dsp;
  d.name = "avx2";
  d.conditionLine = ConditionLineAvx2;
  d.splitLine = SplitLineAvx2;
  d.gatherPixels = GatherPixelsAvx2;
  d.filterRow = FilterRowAvx2<false>;
  d.gatherRows = GatherRowsAvx2;
  d.fieldActivity = FieldActivityAvx2;
  d.sampleRange = SampleRangeAvx2;
  d.countAbove = CountAboveAvx2;
  d.forwardDct = ForwardDctAvx2;
  d.weightAndScan = WeightAndScanAvx2;
  d.blockStats = BlockStatsAvx2;
  d.quantizeBlock = QuantizeBlockAvx2;
  d.countBlockBits = CountBlockBitsAvx2;
  d.nonzeroMask = NonzeroMaskAvx2;
  return d;
}

}  // namespace

const DspFunctions* Avx2Dsp() {
  static const DspFunctions d = MakeAvx2Dsp();
  return &d;
}

const DspFunctions* AvxVnniDsp() {
  static const DspFunctions d = [] {
    DspFunctions t = *Avx2Dsp();
    t.name = "avx-vnni";
    t.filterRow = FilterRowAvxVnni;
    return t;
  }();
  return &d;
}

}  // namespace centcore
