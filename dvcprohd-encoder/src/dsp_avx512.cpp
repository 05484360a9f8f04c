// The AVX-512 table: the AVX2 table with a resampling filter that gives every output a 32-bit lane of its own.
// The horizontal filter of the narrower tables needs a sum across lanes for every output, and those shuffles,
// not the multiply-adds, bound it. Entered only on a processor with AVX512F, BW, VL and VNNI.
#include "dsp.h"

// GCC 12's AVX-512 headers start several conversions from a deliberately undefined register and warn about it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <utility>

namespace centcore {
namespace {

// Output k of a phase is centred on input step * k + centre, so the samples at one offset from the centres of
// 16 consecutive outputs lie `step` apart. The row is first dealt into `step` streams of sample pairs: entry k
// of stream r is (x[step k + r], x[step k + r + 1]), and its reversed stream swaps the two. Every multiply-add
// then takes 16 stream entries at a fixed distance from k. A symmetric phase adds each pair to its mirror image
// (a reversed pair) first and so needs half the multiply-adds; sums of two conditioned samples stay within 16
// bits.
constexpr int kLanes = 16;

constexpr int FloorDiv(int d, int step) { return d >= 0 ? d / step : -((-d + step - 1) / step); }

// One multiply-add of a phase: the pairs at offset `pair` from step * k, plus the reversed pairs at `mirror`
// when the phase is symmetric, against taps t0 and t0 + 1.
struct Term {
  int pair;
  int mirror;
  int t0;
};

// A phase's window: its first sample relative to step * k and its number of taps.
template <int kStart, int kLength, bool kSymmetric>
struct Phase {
  static constexpr int kStartOffset = kStart;
  static constexpr int kWindow = kLength;
  static constexpr bool kMirrored = kSymmetric;
  // Taps of the lower half, centre included, when symmetric.
  static constexpr int kHalf = (kLength + 1) / 2;
  static constexpr int kTerms = kSymmetric ? (kHalf + 1) / 2 : (kLength + 1) / 2;
  static_assert(!kSymmetric || kLength % 2 == 1 || kHalf % 2 == 0, "even windows pair whole halves");
  static constexpr Term At(int m) { return {kStart + 2 * m, kStart + kLength - 2 - 2 * m, 2 * m}; }
};

// Taps t0 and t0 + 1 of a term in every 32-bit lane. A tap past the window counts as 0; the centre tap of an odd
// symmetric window is halved, as both halves carry its sample.
template <typename P>
struct Taps {
  __m512i v[P::kTerms];
};

template <typename P>
Taps<P> LoadTaps(const int16_t* h) {
  Taps<P> taps;
  for (int m = 0; m < P::kTerms; m++) {
    const int t0 = P::At(m).t0, t1 = t0 + 1;
    int a = t0 < P::kWindow ? h[t0] : 0, b = t1 < P::kWindow ? h[t1] : 0;
    if (P::kMirrored && P::kWindow % 2 == 1) {
      const int centre = P::kWindow / 2;
      if (t0 == centre) a /= 2, b = 0;
      if (t1 == centre) b /= 2;
    }
    taps.v[m] = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a) | static_cast<uint32_t>(b) << 16));
  }
  return taps;
}

template <typename P>
bool Fits(const ResampleKernel& f, int phase) {
  const int16_t* h = f.taps[phase];
  for (int t = P::kWindow; t < 32; t++)
    if (h[t] != 0) return false;
  if (f.centre[phase] - f.half != P::kStartOffset) return false;
  if constexpr (P::kMirrored) {
    for (int t = 0; t < P::kWindow; t++)
      if (h[t] != h[P::kWindow - 1 - t]) return false;
    if (P::kWindow % 2 == 1 && h[P::kWindow / 2] % 2 != 0) return false;
  }
  return true;
}

// Bits of a 32-word load at word index `at` that lie in [lo, hi).
__mmask32 WordsInside(int at, int lo, int hi) {
  // Not std::max and std::min: their instantiations would have external linkage, shared with generic units.
  const int first = lo - at > 0 ? lo - at : 0, end = hi - at < 32 ? hi - at : 32;
  if (end <= first) return 0;
  return static_cast<__mmask32>(((uint64_t{1} << (end - first)) - 1) << first);
}

// Entries from -kMargin to outputs + kMargin of every stream, pairs and reversed pairs.
constexpr int kMargin = 16;
constexpr int kMaxEntries = 1920 / 3 + 2 * kMargin;

template <int kStep>
struct Streams {
  alignas(64) int32_t pairs[kStep][kMaxEntries];
  alignas(64) int32_t reversed[kStep][kMaxEntries];
};

template <int kStep>
void Deal(const int16_t* in, int n, int outputs, Streams<kStep>* s) {
  // Word 2j of stream r pairs sample step * j + r with the next. With a step of 4, streams 2 and 3 read a
  // window 2 words on, so that every index stays inside the two registers of a window.
  constexpr int kWindows = kStep > 3 ? 2 : 1;
  alignas(64) int16_t index[kStep][32];
  for (int r = 0; r < kStep; r++)
    for (int j = 0; j < kLanes; j++) {
      const int first = kStep * j + r - 2 * (r / 2) * (kWindows - 1);
      index[r][2 * j] = static_cast<int16_t>(first);
      index[r][2 * j + 1] = static_cast<int16_t>(first + 1);
    }
  __m512i indexes[kStep];
  for (int r = 0; r < kStep; r++) indexes[r] = _mm512_load_si512(index[r]);
  const int lo = -kRowPad, hi = n + kRowPad;
  for (int e = -kMargin; e < outputs + kMargin; e += kLanes) {
    __m512i window[kWindows][2];
    for (int w = 0; w < kWindows; w++) {
      // Masked loads keep to the row and its edge replicas; entries made from outside them are never used.
      const int at = kStep * e + 2 * w;
      const bool inside = at >= lo && at + 64 <= hi;
      window[w][0] = inside ? _mm512_loadu_si512(in + at) : _mm512_maskz_loadu_epi16(WordsInside(at, lo, hi), in + at);
      window[w][1] = inside ? _mm512_loadu_si512(in + at + 32)
                            : _mm512_maskz_loadu_epi16(WordsInside(at + 32, lo, hi), in + at + 32);
    }
    for (int r = 0; r < kStep; r++) {
      const int w = r / 2 * (kWindows - 1);
      const __m512i pairs = _mm512_permutex2var_epi16(window[w][0], indexes[r], window[w][1]);
      _mm512_store_si512(s->pairs[r] + e + kMargin, pairs);
      _mm512_store_si512(s->reversed[r] + e + kMargin, _mm512_rol_epi32(pairs, 16));
    }
  }
}

// Entries k + kOffset / step .. + 15 of stream kOffset mod step, k a multiple of 16. Runs that start after k
// are shifted out of two aligned blocks, the others loaded across lines: a load that crosses a line costs about
// as much as the shift, and the mix keeps both the loads and the shuffle unit busy.
template <int kStep, int kOffset>
__m512i StreamRun(const int32_t (&streams)[kStep][kMaxEntries], int k) {
  constexpr int r = kOffset - kStep * FloorDiv(kOffset, kStep);
  constexpr int shift = FloorDiv(kOffset, kStep);
  const int32_t* at = streams[r] + k + kMargin;
  if constexpr (shift > 0) return _mm512_alignr_epi32(_mm512_load_si512(at + kLanes), _mm512_load_si512(at), shift);
  return _mm512_loadu_si512(at + shift);
}

template <int kStep, typename P, int M>
__m512i TermSamples(const Streams<kStep>& s, int k) {
  constexpr Term t = P::At(M);
  const __m512i pairs = StreamRun<kStep, t.pair>(s.pairs, k);
  if constexpr (!P::kMirrored) return pairs;
  else return _mm512_add_epi16(pairs, StreamRun<kStep, t.mirror>(s.reversed, k));
}

// Sums for outputs k .. k + 15 of one phase, biased so that an arithmetic shift by 13 gives the output sample
// (see Rounded); two accumulators halve the chain of dependent multiply-adds.
template <int kStep, typename P, int... M>
__m512i PhaseSums(const Streams<kStep>& s, int k, const Taps<P>& taps, std::integer_sequence<int, M...>) {
  __m512i acc[2] = {_mm512_set1_epi32((128 << 13) + 4096), _mm512_setzero_si512()};
  ((acc[M % 2] = _mm512_dpwssd_epi32(acc[M % 2], TermSamples<kStep, P, M>(s, k), taps.v[M])), ...);
  return _mm512_add_epi32(acc[0], acc[1]);
}

template <int kStep, typename P>
__m512i PhaseSums(const Streams<kStep>& s, int k, const Taps<P>& taps) {
  return PhaseSums<kStep, P>(s, k, taps, std::make_integer_sequence<int, P::kTerms>());
}

// The sum / 8192 rounded half away from zero, plus 128, floored at 0; a saturating narrowing then caps it at
// 255. The bias carries the 4096 and the 128; a negative sum rounds with one less.
__m512i Rounded(__m512i acc) {
  const __mmask16 negative = _mm512_cmplt_epi32_mask(acc, _mm512_set1_epi32((128 << 13) + 4096));
  acc = _mm512_mask_sub_epi32(acc, negative, acc, _mm512_set1_epi32(1));
  return _mm512_max_epi32(_mm512_srai_epi32(acc, 13), _mm512_setzero_si512());
}

// 1920 to 1280: two phases, each symmetric.
using ThreeToTwo0 = Phase<-15, 31, true>;
using ThreeToTwo1 = Phase<-14, 32, true>;
// 4 to 3: the first phase is symmetric, the other two mirror each other.
using FourToThree0 = Phase<-10, 21, true>;
using FourToThree1 = Phase<-9, 21, false>;
using FourToThree2 = Phase<-7, 21, false>;

void FilterThreeToTwo(const int16_t* in, int n, uint8_t* out, int outputs, const ResampleKernel& f) {
  Streams<3> s;
  Deal(in, n, outputs, &s);
  const auto t0 = LoadTaps<ThreeToTwo0>(f.taps[0]);
  const auto t1 = LoadTaps<ThreeToTwo1>(f.taps[1]);
  for (int k = 0; k < outputs; k += kLanes) {
    const __m128i a = _mm512_cvtusepi32_epi8(Rounded(PhaseSums<3, ThreeToTwo0>(s, k, t0)));
    const __m128i c = _mm512_cvtusepi32_epi8(Rounded(PhaseSums<3, ThreeToTwo1>(s, k, t1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_unpacklo_epi8(a, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 16), _mm_unpackhi_epi8(a, c));
  }
}

void FilterFourToThree(const int16_t* in, int n, uint8_t* out, int outputs, const ResampleKernel& f) {
  const auto t0 = LoadTaps<FourToThree0>(f.taps[0]);
  const auto t1 = LoadTaps<FourToThree1>(f.taps[1]);
  const auto t2 = LoadTaps<FourToThree2>(f.taps[2]);
  // Words a0 b0 c0 a1 b1 c1 ... from a (words 0-15), b (16-31) and c (32-47).
  alignas(64) int16_t index[64];
  for (int i = 0; i < 48; i++) index[i] = static_cast<int16_t>(16 * (i % 3) + i / 3);
  const __m512i first = _mm512_load_si512(index), second = _mm512_load_si512(index + 32);
  Streams<4> s;
  Deal(in, n, outputs, &s);
  for (int k = 0; k < outputs; k += kLanes) {
    const __m512i ab =
        _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtusepi32_epi16(Rounded(PhaseSums<4, FourToThree0>(s, k, t0)))),
                           _mm512_cvtusepi32_epi16(Rounded(PhaseSums<4, FourToThree1>(s, k, t1))), 1);
    const __m512i c = _mm512_castsi256_si512(_mm512_cvtusepi32_epi16(Rounded(PhaseSums<4, FourToThree2>(s, k, t2))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * k),
                        _mm512_cvtusepi16_epi8(_mm512_permutex2var_epi16(ab, first, c)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 32),
                     _mm256_cvtusepi16_epi8(_mm512_castsi512_si256(_mm512_permutex2var_epi16(ab, second, c))));
  }
}

void FilterRowAvx512(const int16_t* in, int n, uint8_t* out, int outCount, const ResampleKernel& f) {
  const int outputs = f.phases ? outCount / f.phases : 0;
  const bool whole = outputs > 0 && outputs % kLanes == 0 && outputs * f.phases == outCount &&
                     n == f.step * outputs && outputs + 2 * kMargin <= kMaxEntries;
  if (whole && f.phases == 2 && f.step == 3 && Fits<ThreeToTwo0>(f, 0) && Fits<ThreeToTwo1>(f, 1))
    return FilterThreeToTwo(in, n, out, outputs, f);
  if (whole && f.phases == 3 && f.step == 4 && Fits<FourToThree0>(f, 0) && Fits<FourToThree1>(f, 1) &&
      Fits<FourToThree2>(f, 2))
    return FilterFourToThree(in, n, out, outputs, f);
  FilterRow(in, n, out, outCount, f);
}

}  // namespace

const DspFunctions* Avx512Dsp() {
  static const DspFunctions d = [] {
    DspFunctions t = *Avx2Dsp();
    t.name = "avx512";
    t.filterRow = FilterRowAvx512;
    return t;
  }();
  return &d;
}

}  // namespace centcore
