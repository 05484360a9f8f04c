// SSSE3 versions of the hot loops; each gives exactly the result of its scalar reference.
// Nothing here may run before the processor check: constants that take code to build are function-local
// statics, made on first use, and the file has no dynamic initialisers.
#include "coding.h"
#include "dsp.h"
#include "tables/quantizer_table.h"
#include "tables/transform_tables.h"
#include "zigzag_shuffles.h"

#include <tmmintrin.h>

#include <cstring>

namespace centcore {

namespace {

// Byte shuffles that separate four pixel pairs into Y (8 bytes), C (4) and C' (4), by byte order.
alignas(16) constexpr int8_t kSeparateBytes[2][16] = {
    {0, 2, 4, 6, 8, 10, 12, 14, 1, 5, 9, 13, 3, 7, 11, 15},
    {1, 3, 5, 7, 9, 11, 13, 15, 0, 4, 8, 12, 2, 6, 10, 14},
};

// byteOrder indexes the two-row shuffle table, so only 0 and 1 are valid. Order 0 takes luma from
// the even bytes and chroma from bytes 1, 5, 9, 13 and then 3, 7, 11, 15; order 1 swaps the even
// and odd roles.
inline __m128i SeparateShuffle(int byteOrder) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kSeparateBytes[byteOrder]));
}

// Only the low 8 bytes are used. A 0 byte is lifted to 1, so the result lies in [-508, 508] in
// steps of 4. For example, 0 and 1 both give -508, 128 gives 0, and 255 gives 508.
inline __m128i Condition(__m128i bytes8) {
  const __m128i lifted = _mm_max_epu8(bytes8, _mm_set1_epi8(1));
  const __m128i wide = _mm_unpacklo_epi8(lifted, _mm_setzero_si128());
  return _mm_slli_epi16(_mm_sub_epi16(wide, _mm_set1_epi16(128)), 2);
}

// Fills kRowPad words before the row with its first sample and kRowPad words after it with its
// last sample. Resampling windows reach past both ends of the row. n must be at least 1, and the
// row needs writable padding on both sides.
void PadEdges(int16_t* row, int n) {
  const __m128i first = _mm_set1_epi16(row[0]);
  const __m128i last = _mm_set1_epi16(row[n - 1]);
  for (int i = 0; i < kRowPad; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row - kRowPad + i), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + n + i), last);
  }
}

// Each 16 input bytes yield 8 luma samples and 4 samples of each chroma. For example, a width of
// 1920 gives 240 loads, 1920 luma samples and 960 samples in each of c and c2.
void ConditionLineSsse3(const uint8_t* in, int byteOrder, int width, int16_t* y, int16_t* c, int16_t* c2) {
  const __m128i separate = SeparateShuffle(byteOrder);
  // 16 bytes: 8 luma samples and 4 of each chroma.
  for (int i = 0; i < width / 8; i++) {
    // After the shuffle, the low 8 bytes are luma, bytes 8-11 go to c, and bytes 12-15 go to c2.
    const __m128i s = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), separate);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 8 * i), Condition(s));
    // Conditioning the high 8 bytes gives 8 words: the low four go to c and the high four go to
    // c2.
    const __m128i chroma = Condition(_mm_srli_si128(s, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c + 4 * i), chroma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c2 + 4 * i), _mm_srli_si128(chroma, 8));
  }
  // Padding comes last because it copies row[0] and row[n - 1], so those must already be written.
  PadEdges(y, width);
  PadEdges(c, width / 2);
  PadEdges(c2, width / 2);
}

// sign(acc) x ((|acc| + round) >> shift), four 32-bit lanes.
template <int kShift>
inline __m128i RoundShift(__m128i acc, __m128i round) {
  // Rounds half away from zero, and a zero acc stays zero. With kShift 13 and round 4096, acc =
  // -12288 gives (12288 + 4096) >> 13 = 2, so the result is -2.
  return _mm_sign_epi32(_mm_srli_epi32(_mm_add_epi32(_mm_abs_epi32(acc), round), kShift), acc);
}

// The dot product of one window with the phase's taps, as four partial sums.
template <int kVectors>
inline __m128i Window(const int16_t* in, const int16_t* taps) {
  // Each madd multiplies 8 samples by 8 taps and adds adjacent products into four 32-bit lanes.
  // The four lanes sum to the dot product of 8 * kVectors taps. The taps are loaded aligned, so
  // each phase's taps must be 16-byte aligned; the input may be unaligned.
  __m128i acc = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(taps)));
  for (int v = 1; v < kVectors; v++)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * v)),
                                            _mm_load_si128(reinterpret_cast<const __m128i*>(taps + 8 * v))));
  return acc;
}

// Output i uses centre i / phases and phase i % phases. The window starts at step * centre +
// centre[phase] - half. With 2 phases and step 3, outputs 2 and 3 both sit on centre 1, so their
// windows start 3 samples later than those of outputs 0 and 1. Outputs are written 8 at a time, so
// out needs room for outCount rounded up to a multiple of 8.
template <int kVectors>
void FilterRowVectors(const int16_t* in, uint8_t* out, int outCount, const ResampleKernel& f) {
  const __m128i round = _mm_set1_epi32(4096);
  int phase = 0, centre = 0;
  __m128i sums[8];
  for (int i = 0; i < outCount; i += 8) {
    for (int j = 0; j < 8; j++) {
      // The start can be negative or run past the row end; such reads land in the edge padding.
      sums[j] = Window<kVectors>(in + f.step * centre + f.centre[phase] - f.half, f.taps[phase]);
      if (++phase == f.phases) {
        phase = 0;
        centre++;
      }
    }
    // The first hadd level sums lanes within each window pair, and the second finishes the sums.
    // Lane j of lo is then the full sum for output i + j; hi holds outputs i + 4 to i + 7.
    const __m128i lo = _mm_hadd_epi32(_mm_hadd_epi32(sums[0], sums[1]), _mm_hadd_epi32(sums[2], sums[3]));
    const __m128i hi = _mm_hadd_epi32(_mm_hadd_epi32(sums[4], sums[5]), _mm_hadd_epi32(sums[6], sums[7]));
    // Each sum is divided by 8192 with rounding and then saturated to 16 bits.
    const __m128i r = _mm_packs_epi32(RoundShift<13>(lo, round), RoundShift<13>(hi, round));
    // The 128 re-centres the samples, and the unsigned pack clamps them to 0..255. Only the low 8
    // bytes are stored.
    const __m128i bytes = _mm_packus_epi16(_mm_add_epi16(r, _mm_set1_epi16(128)), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
  }
}

// The row length is not needed. A paddedTapCount of 32 uses four vectors (32 taps); any other
// count uses three (24 taps).
void FilterRowSsse3(const int16_t* in, int, uint8_t* out, int outCount, const ResampleKernel& f) {
  if (f.paddedTapCount == 32)
    FilterRowVectors<4>(in, out, outCount, f);
  else
    FilterRowVectors<3>(in, out, outCount, f);
}

// Separates the bytes the same way as ConditionLineSsse3 but keeps them raw, without conditioning
// or padding. The first four chroma bytes of each group go to c2 and the last four go to c1.
void SplitLineSsse3(const uint8_t* in, int byteOrder, int width, uint8_t* y, uint8_t* c1, uint8_t* c2) {
  const __m128i separate = SeparateShuffle(byteOrder);
  for (int i = 0; i < width / 8; i++) {
    const __m128i s = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), separate);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + 8 * i), s);
    const uint64_t chroma = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(s, 8)));
    const uint32_t c = static_cast<uint32_t>(chroma), cPrime = static_cast<uint32_t>(chroma >> 32);
    memcpy(c2 + 4 * i, &c, 4);
    memcpy(c1 + 4 * i, &cPrime, 4);
  }
}

// Maps each of 8 rows of 8 bytes to 4 * s - 512, clamped to [-508, 507]. For example, 0 gives
// -508, 128 gives 0 and 255 gives 507. block must be 16-byte aligned.
void GatherRowsSsse3(int16_t* block, const uint8_t* src, int stride) {
  const __m128i offset = _mm_set1_epi16(512), lo = _mm_set1_epi16(-508), hi = _mm_set1_epi16(507);
  for (int r = 0; r < 8; r++) {
    const __m128i s = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + r * stride)),
                                        _mm_setzero_si128());
    const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(_mm_slli_epi16(s, 2), offset), lo), hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * r), v);
  }
}

// The low 8 bytes as DCT input.
inline __m128i DctInput8(__m128i bytes) {
  // Uses the same mapping and clamp as GatherRowsSsse3.
  const __m128i v = _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), 2), _mm_set1_epi16(512));
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-508)), _mm_set1_epi16(507));
}

// Each row is 32 bytes, or 16 pixel pairs. The first 16 bytes give the y0 row and the next 16 give
// the y1 row. The chroma bytes of both halves are joined into one 8-sample row per plane: the
// first chroma bytes go to c2 and the others go to c1.
void GatherPixelsSsse3(const uint8_t* src, int stride, int byteOrder, int16_t* y0, int16_t* y1, int16_t* c1,
                       int16_t* c2) {
  const __m128i separate = SeparateShuffle(byteOrder);
  // C of both halves of the row, then C' of both.
  const __m128i chromaOrder = _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
  for (int r = 0; r < 8; r++) {
    const uint8_t* row = src + r * stride;
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), separate);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16)), separate);
    // unpackhi gives a's 4 C and 4 C' bytes followed by b's. chromaOrder reorders them to C of a,
    // C of b, C' of a, C' of b.
    const __m128i chroma = _mm_shuffle_epi8(_mm_unpackhi_epi64(a, b), chromaOrder);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + 8 * r), DctInput8(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + 8 * r), DctInput8(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c2 + 8 * r), DctInput8(chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c1 + 8 * r), DctInput8(_mm_srli_si128(chroma, 8)));
  }
}

// The load is aligned, so every block read through Row must be 16-byte aligned.
inline __m128i Row(const int16_t* block, int r) { return _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * r)); }

// Two swap-and-add steps leave the total in every lane, wrapping modulo 2^32.
inline int HorizontalSum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

// The madd with ones adds adjacent signed words into 32-bit lanes, so the 16-bit lanes do not
// overflow when summed.
inline int HorizontalSum16(__m128i v) { return HorizontalSum32(_mm_madd_epi16(v, _mm_set1_epi16(1))); }

// Zeros shifted in only reach the upper lanes. Lane 0 is compared only with real lanes, so the
// result is the exact signed maximum even when every lane is negative.
inline int HorizontalMax16(__m128i v) {
  v = _mm_max_epi16(v, _mm_srli_si128(v, 8));
  v = _mm_max_epi16(v, _mm_srli_si128(v, 4));
  v = _mm_max_epi16(v, _mm_srli_si128(v, 2));
  return static_cast<int16_t>(_mm_extract_epi16(v, 0));
}

// Each sample is first shifted right by 2. For each column, pa and pb are alternating sums over
// all eight rows of one block. q0 and q1 are alternating sums over rows two apart (the even rows
// and the odd rows), taken across both blocks. The result is the column total of |pa| + |pb| minus
// |q0| + |q1|.
int FieldActivitySsse3(const int16_t* upper, const int16_t* lower) {
  __m128i a[8], b[8];
  for (int i = 0; i < 8; i++) {
    a[i] = _mm_srai_epi16(Row(upper, i), 2);
    b[i] = _mm_srai_epi16(Row(lower, i), 2);
  }
  auto sub = _mm_sub_epi16;
  auto add = _mm_add_epi16;
  const __m128i pa = add(add(sub(a[0], a[1]), sub(a[2], a[3])), add(sub(a[4], a[5]), sub(a[6], a[7])));
  const __m128i pb = add(add(sub(b[0], b[1]), sub(b[2], b[3])), add(sub(b[4], b[5]), sub(b[6], b[7])));
  const __m128i q0 = add(add(sub(a[0], a[2]), sub(a[4], a[6])), add(sub(b[0], b[2]), sub(b[4], b[6])));
  const __m128i q1 = add(add(sub(a[1], a[3]), sub(a[5], a[7])), add(sub(b[1], b[3]), sub(b[5], b[7])));
  // Per column |P| and |Q| stay within 16 bits; the differences are summed in 32 bits.
  const __m128i p = add(_mm_abs_epi16(pa), _mm_abs_epi16(pb));
  const __m128i q = add(_mm_abs_epi16(q0), _mm_abs_epi16(q1));
  // Both sums are widened to 32 bits before subtracting, so a negative difference does not wrap.
  return HorizontalSum32(_mm_sub_epi32(_mm_madd_epi16(p, _mm_set1_epi16(1)), _mm_madd_epi16(q, _mm_set1_epi16(1))));
}

// Finds the minimum and maximum of all 64 samples. The shift reductions read only real lanes into
// lane 0, as in HorizontalMax16.
void SampleRangeSsse3(const int16_t* samples, int* lowest, int* highest) {
  __m128i lo = Row(samples, 0), hi = lo;
  for (int r = 1; r < 8; r++) {
    lo = _mm_min_epi16(lo, Row(samples, r));
    hi = _mm_max_epi16(hi, Row(samples, r));
  }
  lo = _mm_min_epi16(lo, _mm_srli_si128(lo, 8));
  hi = _mm_max_epi16(hi, _mm_srli_si128(hi, 8));
  lo = _mm_min_epi16(lo, _mm_srli_si128(lo, 4));
  hi = _mm_max_epi16(hi, _mm_srli_si128(hi, 4));
  lo = _mm_min_epi16(lo, _mm_srli_si128(lo, 2));
  hi = _mm_max_epi16(hi, _mm_srli_si128(hi, 2));
  *lowest = static_cast<int16_t>(_mm_extract_epi16(lo, 0));
  *highest = static_cast<int16_t>(_mm_extract_epi16(hi, 0));
}

// A true cmpgt lane is -1, so subtracting it adds 1. The function counts samples strictly above
// the threshold. With threshold 100, 101 counts and 100 does not. Each lane counts at most 8, so
// the total is at most 64.
int CountAboveSsse3(const int16_t* samples, int threshold) {
  const __m128i t = _mm_set1_epi16(static_cast<int16_t>(threshold));
  __m128i count = _mm_setzero_si128();
  for (int r = 0; r < 8; r++) count = _mm_sub_epi16(count, _mm_cmpgt_epi16(Row(samples, r), t));
  return HorizontalSum16(count);
}

// The basis is even (k even) or odd (k odd) about the middle of a row, so a row's sums need only the first four
// columns against X[n] + X[7 - n] and X[n] - X[7 - n]: halves[k / 2] holds C[k][0..3] and C[k + 1][0..3].
// pair[v][j] holds (C[v][2j], C[v][2j + 1]) in every 32-bit lane, for the vertical pass.
struct DctPairs {
  __m128i halves[4];
  __m128i pair[8][4];
};

// In each pair word, the even-indexed coefficient is zero-extended through uint16_t, so a negative
// value cannot set the high word that holds the odd coefficient.
DctPairs BuildDctPairs() {
  DctPairs d;
  for (int k = 0; k < 8; k += 2)
    d.halves[k / 2] = _mm_setr_epi16(kDctMatrix[k][0], kDctMatrix[k][1], kDctMatrix[k][2], kDctMatrix[k][3],
                                     kDctMatrix[k + 1][0], kDctMatrix[k + 1][1], kDctMatrix[k + 1][2],
                                     kDctMatrix[k + 1][3]);
  for (int v = 0; v < 8; v++)
    for (int j = 0; j < 4; j++)
      d.pair[v][j] = _mm_set1_epi32(int32_t(uint16_t(kDctMatrix[v][2 * j])) | int32_t(kDctMatrix[v][2 * j + 1]) << 16);
  return d;
}

// The constants are built on the first call. C++ makes the initialisation of a function-local
// static thread-safe.
const DctPairs& Dct() {
  static const DctPairs d = BuildDctPairs();
  return d;
}

// Samples lie in [-508, 507], so the folded sums of a row fit 16 bits.
void ForwardDctSsse3(int16_t* x) {
  const DctPairs& kDct = Dct();
  // Horizontal pass: r[i] holds T[k][i] for k = 0..7, the spectrum of row i.
  const __m128i round9 = _mm_set1_epi32(256);
  // front repeats words 0-3 and back gives words 7, 6, 5, 4. With foldSigns applied, the folded
  // row is x0+x7, x1+x6, x2+x5, x3+x4, x0-x7, x1-x6, x2-x5, x3-x4.
  const __m128i front = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i back = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 14, 15, 12, 13, 10, 11, 8, 9);
  const __m128i foldSigns = _mm_setr_epi16(1, 1, 1, 1, -1, -1, -1, -1);
  __m128i r[8];
  for (int i = 0; i < 8; i++) {
    const __m128i row = Row(x, i);
    // X[n] + X[7 - n] for n = 0..3, then X[n] - X[7 - n].
    const __m128i folded =
        _mm_add_epi16(_mm_shuffle_epi8(row, front), _mm_sign_epi16(_mm_shuffle_epi8(row, back), foldSigns));
    // The madd with halves[0] gives two partial sums of T0 from the folded sums and two of T1 from
    // the differences. The hadd completes each, so lo holds T0..T3 and hi holds T4..T7.
    const __m128i lo = _mm_hadd_epi32(_mm_madd_epi16(folded, kDct.halves[0]), _mm_madd_epi16(folded, kDct.halves[1]));
    const __m128i hi = _mm_hadd_epi32(_mm_madd_epi16(folded, kDct.halves[2]), _mm_madd_epi16(folded, kDct.halves[3]));
    r[i] = _mm_packs_epi32(RoundShift<9>(lo, round9), RoundShift<9>(hi, round9));
  }
  // Vertical pass: Y[v][u] = sum over i of C[v][i] T[u][i], for four u at a time from interleaved row pairs.
  __m128i pairsLo[4], pairsHi[4];
  for (int j = 0; j < 4; j++) {
    // Lane u of pairsLo[j] is (T[u][2j], T[u][2j+1]) for u 0-3; pairsHi holds u 4-7. A madd with
    // pair[v][j] then gives two terms of Y[v][u].
    pairsLo[j] = _mm_unpacklo_epi16(r[2 * j], r[2 * j + 1]);
    pairsHi[j] = _mm_unpackhi_epi16(r[2 * j], r[2 * j + 1]);
  }
  for (int v = 0; v < 8; v++) {
    __m128i lo = _mm_madd_epi16(pairsLo[0], kDct.pair[v][0]);
    __m128i hi = _mm_madd_epi16(pairsHi[0], kDct.pair[v][0]);
    for (int j = 1; j < 4; j++) {
      lo = _mm_add_epi32(lo, _mm_madd_epi16(pairsLo[j], kDct.pair[v][j]));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(pairsHi[j], kDct.pair[v][j]));
    }
    // Truncation towards zero.
    lo = _mm_sign_epi32(_mm_srli_epi32(_mm_abs_epi32(lo), 15), lo);
    hi = _mm_sign_epi32(_mm_srli_epi32(_mm_abs_epi32(hi), 15), hi);
    // Output row v holds Y[v][0..7], saturated to 16 bits.
    _mm_store_si128(reinterpret_cast<__m128i*>(x + 8 * v), _mm_packs_epi32(lo, hi));
  }
}

// Lanes outside the texture mask (DC excluded) and inside it, as 16-bit masks.
struct TextureLanes {
  __m128i outside[8];
  __m128i inside[8];
};

// inside marks every lane whose kTextureMask entry is set. outside marks every lane whose entry is
// clear, except lane 0.
TextureLanes BuildTextureLanes() {
  TextureLanes t;
  alignas(16) int16_t outside[64], inside[64];
  for (int i = 0; i < 64; i++) {
    inside[i] = kTextureMask[i] ? -1 : 0;
    outside[i] = !kTextureMask[i] && i != 0 ? -1 : 0;
  }
  for (int r = 0; r < 8; r++) {
    t.outside[r] = Row(outside, r);
    t.inside[r] = Row(inside, r);
  }
  return t;
}

const TextureLanes& Texture() {
  static const TextureLanes t = BuildTextureLanes();
  return t;
}

// Each coefficient's scaled magnitude is |y| >> 7, so -1000 gives 7; the DC is zeroed. The four
// results are the sum over all AC lanes, the largest value, the sum over lanes outside the mask,
// and the number of mask lanes at or above countThreshold, in that order. Each lane sums at most 8
// values of up to 256, so 16 bits suffice.
void BlockStatsSsse3(const int16_t* y, int countThreshold, BlockStats* stats) {
  const TextureLanes& kTexture = Texture();
  // A greater-than test against countThreshold - 1 counts values that are at least countThreshold.
  const __m128i below = _mm_set1_epi16(static_cast<int16_t>(countThreshold - 1));
  const __m128i noDc = _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1);
  __m128i sum = _mm_setzero_si128(), max = _mm_setzero_si128(), outside = sum, inside = sum;
  for (int r = 0; r < 8; r++) {
    // |-32768| >> 7 is 256: the absolute value is taken as unsigned.
    __m128i a = _mm_srli_epi16(_mm_abs_epi16(Row(y, r)), 7);
    if (r == 0) a = _mm_and_si128(a, noDc);
    sum = _mm_add_epi16(sum, a);
    max = _mm_max_epi16(max, a);
    outside = _mm_add_epi16(outside, _mm_and_si128(a, kTexture.outside[r]));
    inside = _mm_sub_epi16(inside, _mm_and_si128(_mm_cmpgt_epi16(a, below), kTexture.inside[r]));
  }
  max = _mm_max_epi16(max, _mm_srli_si128(max, 8));
  max = _mm_max_epi16(max, _mm_srli_si128(max, 4));
  max = _mm_max_epi16(max, _mm_srli_si128(max, 2));
  *stats = {HorizontalSum16(sum), _mm_extract_epi16(max, 0), HorizontalSum16(outside), HorizontalSum16(inside)};
}

// Computes magnitude = (|Y| * M + 2^19) >> 20, where weights.mMinus1 holds M - 1. For example, |Y|
// = 384 and M = 4096 give (1572864 + 524288) >> 20 = 2. The maximum, 32768 * 65536 + 2^19, still
// fits an unsigned 32-bit lane. The results are saturated to 32767, given the sign of Y, and
// reordered into scan by ScanRows. The function returns the largest AC magnitude.
int WeightAndScanSsse3(const int16_t* raw, const WeightMultipliers& weights, int16_t* scan) {
  __m128i weighted[8];
  __m128i largest = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(1 << 19);
  for (int r = 0; r < 8; r++) {
    const __m128i y = Row(raw, r);
    const __m128i a = _mm_abs_epi16(y);  // 0..32768 as unsigned
    const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(weights.mMinus1 + 8 * r));
    const __m128i productLo = _mm_mullo_epi16(a, m), productHi = _mm_mulhi_epu16(a, m);
    // |Y| x M = |Y| x (M - 1) + |Y|, all unsigned 32-bit.
    __m128i p0 = _mm_add_epi32(_mm_unpacklo_epi16(productLo, productHi), _mm_unpacklo_epi16(a, _mm_setzero_si128()));
    __m128i p1 = _mm_add_epi32(_mm_unpackhi_epi16(productLo, productHi), _mm_unpackhi_epi16(a, _mm_setzero_si128()));
    p0 = _mm_srli_epi32(_mm_add_epi32(p0, round), 20);
    p1 = _mm_srli_epi32(_mm_add_epi32(p1, round), 20);
    const __m128i magnitude = _mm_packs_epi32(p0, p1);
    // Lane 0 of row 0 is the DC, so it is excluded from the maximum.
    largest = _mm_max_epi16(largest, r == 0 ? _mm_insert_epi16(magnitude, 0, 0) : magnitude);
    weighted[r] = _mm_sign_epi16(magnitude, y);
  }
  ScanRows(weighted, scan);
  return HorizontalMax16(largest);
}

// The packed quantiser steps in registers.
struct VectorStep {
  __m128i multiplier;
  // The count is held in the low 64 bits, as _mm_srl_epi32 takes it.
  __m128i shift;
  __m128i add[2];  // 0.25 and 0.375 of a step
};

struct VectorSteps {
  // Indexed by qno from 0 to 30. QuantizeMagnitudes returns before reading entry 0.
  VectorStep step[31];
};

VectorSteps BuildVectorSteps() {
  VectorSteps v;
  for (int q = 0; q < 31; q++) {
    const PackedQuantizerStep s = PackedStepOf(q);
    v.step[q] = {_mm_set1_epi32(s.multiplier), _mm_cvtsi32_si128(s.shift),
                 {_mm_set1_epi32(int32_t(s.add[0])), _mm_set1_epi32(int32_t(s.add[1]))}};
  }
  return v;
}

const VectorSteps& Steps() {
  static const VectorSteps v = BuildVectorSteps();
  return v;
}

// Quantises the eight vectors of a block into q (magnitudes); the DC lane of vector 0 is not meaningful.
// qno 0 keeps the values.
inline void QuantizeMagnitudes(const int16_t* c, int qno, int blockClass, __m128i* q) {
  if (qno == 0) {
    for (int r = 0; r < 8; r++) q[r] = _mm_abs_epi16(Row(c, r));
    return;
  }
  const VectorStep& s = Steps().step[qno];
  const __m128i add = s.add[qno < kFineRoundingLimit[blockClass]];
  for (int r = 0; r < 8; r++) {
    const __m128i a = _mm_abs_epi16(Row(c, r));
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, _mm_setzero_si128()), s.multiplier);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, _mm_setzero_si128()), s.multiplier);
    q[r] = _mm_packs_epi32(_mm_srl_epi32(_mm_add_epi32(lo, add), s.shift),
                           _mm_srl_epi32(_mm_add_epi32(hi, add), s.shift));
  }
}

// Finds the largest AC magnitude, with the DC lane of the first vector zeroed, and hands it to
// RangeShiftOfLargest.
inline int RangeShiftOf(const __m128i* q) {
  __m128i max = q[0];
  max = _mm_insert_epi16(max, 0, 0);  // not the DC
  for (int r = 1; r < 8; r++) max = _mm_max_epi16(max, q[r]);
  max = _mm_max_epi16(max, _mm_srli_si128(max, 8));
  max = _mm_max_epi16(max, _mm_srli_si128(max, 4));
  max = _mm_max_epi16(max, _mm_srli_si128(max, 2));
  const int largest = _mm_extract_epi16(max, 0);
  return RangeShiftOfLargest(largest);
}

// Bit i set when AC position i is nonzero.
inline uint64_t NonzeroLanes(const __m128i* q) {
  uint64_t mask = 0;
  for (int r = 0; r < 8; r += 2) {
    const __m128i zero = _mm_packs_epi16(_mm_cmpeq_epi16(q[r], _mm_setzero_si128()),
                                         _mm_cmpeq_epi16(q[r + 1], _mm_setzero_si128()));
    // The compare gives -1 words for zero lanes. packs keeps -1 and 0 as bytes, so two rows fill
    // 16 bytes. The inverted movemask then sets their bits 8r..8r+15 for lanes that are nonzero.
    mask |= uint64_t(uint16_t(~_mm_movemask_epi8(zero))) << (8 * r);
  }
  return mask & ~uint64_t(1);
}

// Quantises the block in place and returns the range shift. groupCount is the number of 8-lane
// rows up to the last nonzero AC lane, counted before the range shift. For example, a highest set
// bit of 17 gives 17 / 8 + 1 = 3. All-zero AC gives 0.
int QuantizeBlockSsse3(int16_t* c, int qno, int blockClass, int* groupCount) {
  __m128i q[8];
  QuantizeMagnitudes(c, qno, blockClass, q);
  const uint64_t nonzero = NonzeroLanes(q);
  *groupCount = nonzero ? (63 - __builtin_clzll(nonzero)) / 8 + 1 : 0;
  const int rangeShift = RangeShiftOf(q);
  const __m128i shift = _mm_cvtsi32_si128(rangeShift);
  // The DC is saved because the loop overwrites lane 0 of row 0 with a quantised value.
  const int16_t dc = c[0];
  for (int r = 0; r < 8; r++) {
    const __m128i signs = Row(c, r);
    // Signs come from the original coefficients. A coefficient that was zero stays zero, whatever
    // its magnitude.
    _mm_store_si128(reinterpret_cast<__m128i*>(c + 8 * r), _mm_sign_epi16(_mm_srl_epi16(q[r], shift), signs));
  }
  c[0] = dc;
  return rangeShift;
}

// Runs the same quantisation and range shift as QuantizeBlockSsse3 but leaves c unchanged.
// Magnitudes are capped at 23, so CodeLengths sees only values 0 to 23.
int CountBlockBitsSsse3(const int16_t* c, int qno, int blockClass) {
  alignas(16) int16_t magnitude[64];
  __m128i q[8];
  QuantizeMagnitudes(c, qno, blockClass, q);
  const int rangeShift = RangeShiftOf(q);
  const __m128i shift = _mm_cvtsi32_si128(rangeShift);
  const __m128i cap = _mm_set1_epi16(23);
  for (int r = 0; r < 8; r++) {
    q[r] = _mm_srl_epi16(q[r], shift);
    _mm_store_si128(reinterpret_cast<__m128i*>(magnitude + 8 * r), _mm_min_epi16(q[r], cap));
  }
  // The nonzero mask is taken after the shift, so coefficients that the shift reduces to zero are
  // not counted.
  return 4 + CodeLengths(NonzeroLanes(q), magnitude);  // with the end of block
}

// Returns the mask of nonzero AC coefficients of a stored block, with the DC bit clear.
uint64_t NonzeroMaskSsse3(const int16_t* c) {
  __m128i rows[8];
  for (int r = 0; r < 8; r++) rows[r] = Row(c, r);
  return NonzeroLanes(rows);
}

}  // namespace

// This aggregate is positional, so its order must match the fields of DspFunctions. Its values are
// function addresses and a string literal, so it needs no dynamic initialiser.
const DspFunctions kSsse3Dsp = {
    "ssse3",            ConditionLineSsse3, FilterRowSsse3,     SplitLineSsse3,      GatherRowsSsse3,
    GatherPixelsSsse3,  FieldActivitySsse3, SampleRangeSsse3,   CountAboveSsse3,     ForwardDctSsse3,
    BlockStatsSsse3,    WeightAndScanSsse3, QuantizeBlockSsse3, CountBlockBitsSsse3, NonzeroMaskSsse3,
};

}  // namespace centcore
