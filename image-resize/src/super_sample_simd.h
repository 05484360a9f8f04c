// The arithmetic of the super-sampling workers per processor variant. Variant 0: every addition into a row
// sum is done in double and rounded once; a box is combined in double and rounded once. Variants 1 to 3:
// every weighted term and every step of a combination is rounded to float; one-channel runs of 11 or more
// whole slots are summed in four interleaved partial sums; float one- and four-channel rows use a
// single-precision weight over their 16-byte aligned groups of eight; variants 2 and 3 sum the last
// (width mod 16) columns of a one-channel float row over all rows in double.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <emmintrin.h>
#include <pmmintrin.h>
#endif

namespace image_resize {

// Elements before the first 16-byte boundary at or after p, a run of 4-byte values.
inline int64_t ElementsTo16(const void* p) {
  return static_cast<int64_t>((16 - reinterpret_cast<uintptr_t>(p) % 16) % 16 / 4);
}

#if defined(__x86_64__)
// Slot i of the aligned part goes to partial sum i mod 4, the first partial starting from the running value.
// Variants 1 and 2 combine (first + third) + (second + fourth), variant 3 (first + second) + (third + fourth).
template <int V>
__attribute__((target("sse3"))) float SumRunInPartials(float running, const float* slots, int64_t count) {
  int64_t i = 0;
  for (const int64_t head = ElementsTo16(slots); i < head && i < count; ++i) running += slots[i];
  __m128 partial = _mm_setr_ps(running, 0.0f, 0.0f, 0.0f);
  for (; count - i >= 8; i += 8) {
    partial = _mm_add_ps(partial, _mm_load_ps(slots + i));
    partial = _mm_add_ps(partial, _mm_load_ps(slots + i + 4));
  }
  float total;
  if constexpr (V == 3) {
    const __m128 pairs = _mm_hadd_ps(partial, partial);
    total = _mm_cvtss_f32(_mm_hadd_ps(pairs, pairs));
  } else {
    const __m128 pairs = _mm_add_ps(partial, _mm_movehl_ps(partial, partial));
    total = _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
  }
  for (; i < count; ++i) total += slots[i];
  return total;
}

// n 8-bit or 16-bit elements added into 32-bit sums, four lanes at a time.
template <typename T>
void AddElementsToSums(const T* row, int64_t n, uint32_t* sums) {
  int64_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  if constexpr (std::is_same_v<T, uint8_t>) {
    for (; n - i >= 16; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
      const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
      const __m128i words[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
      for (int q = 0; q < 4; ++q) {
        __m128i* s = reinterpret_cast<__m128i*>(sums + i + 4 * q);
        _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), words[q]));
      }
    }
  } else {
    for (; n - i >= 8; i += 8) {
      const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
      const __m128i words[2] = {_mm_unpacklo_epi16(values, zero), _mm_unpackhi_epi16(values, zero)};
      for (int q = 0; q < 2; ++q) {
        __m128i* s = reinterpret_cast<__m128i*>(sums + i + 4 * q);
        _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), words[q]));
      }
    }
  }
  for (; i < n; ++i) sums[i] += row[i];
}
#endif

template <typename T, int P, int V>
struct CSuperSampleMath {
  int32_t stride;  // elements from one source pixel to the next (and slots per pixel)
  int32_t cols;    // source columns accumulated per row

  using Accumulator = std::conditional_t<V == 0, double, float>;
  static constexpr bool kFloat = std::is_same_v<T, float>;
  using Sum = std::conditional_t<kFloat, float, uint32_t>;

  // Mode 0: `rows` whole rows into the sums (32-bit integers, or floats rounded after every row).
  void AddRows(const T* src, int32_t srcStep, int64_t rows, void* sumsArg) const {
    Sum* sums = static_cast<Sum*>(sumsArg);
    auto rowAt = [&](int64_t r) {
      return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(src) + r * srcStep);
    };
#if defined(__x86_64__)
    if constexpr (V > 0 && !kFloat) {
      if (stride == P) {  // every element of the row is processed: one flat run
        for (int64_t r = 0; r < rows; ++r) AddElementsToSums(rowAt(r), int64_t{cols} * P, sums);
        return;
      }
    }
    if constexpr (V >= 2 && kFloat && P == 1) {
      const int64_t vectorCols = cols / 16 * 16;
      for (int64_t r = 0; r < rows; ++r) {
        const float* row = rowAt(r);
        for (int64_t x = 0; x < vectorCols; ++x) sums[x] += row[x];
      }
      for (int64_t x = vectorCols; x < cols && rows > 0; ++x) {
        double total = sums[x];
        for (int64_t r = 0; r < rows; ++r) total += rowAt(r)[x];
        sums[x] = static_cast<float>(total);
      }
      return;
    }
#endif
    for (int64_t r = 0; r < rows; ++r) {
      const T* row = rowAt(r);
      for (int64_t x = 0; x < cols; ++x) {
        for (int c = 0; c < P; ++c) {
          const int64_t slot = x * stride + c;
          if constexpr (kFloat) sums[slot] = static_cast<float>(static_cast<double>(sums[slot]) + row[slot]);
          else sums[slot] += row[slot];
        }
      }
    }
  }

  // A source row times a weight (1 for a whole row) into float sums.
  void AddWeightedRow(const T* row, double w, float* sums) const {
    int64_t begin = 0, end = 0;  // elements done in single precision with a float weight
#if defined(__x86_64__)
    if constexpr (V > 0 && kFloat && P != 3) {
      const int64_t n = int64_t{cols} * P;
      const uintptr_t rowStart = reinterpret_cast<uintptr_t>(row), sumStart = reinterpret_cast<uintptr_t>(sums);
      const bool apart = rowStart + 4 * n <= sumStart || sumStart + 4 * n <= rowStart;
      if (n >= 11 && apart) {
        begin = ElementsTo16(sums);
        end = begin + (n - begin) / 8 * 8;
        const __m128 weight = _mm_set1_ps(static_cast<float>(w));
        for (int64_t e = begin; e < end; e += 4) {
          const __m128 term = _mm_mul_ps(_mm_loadu_ps(row + e), weight);
          _mm_store_ps(sums + e, _mm_add_ps(_mm_load_ps(sums + e), term));
        }
      }
    }
#endif
    for (int64_t x = 0; x < cols; ++x) {
      for (int c = 0; c < P; ++c) {
        const int64_t slot = x * stride + c;
        if (slot >= begin && slot < end) continue;
        const double product = static_cast<double>(row[slot]) * w;
        if constexpr (V == 0) sums[slot] = static_cast<float>(static_cast<double>(sums[slot]) + product);
        else sums[slot] = sums[slot] + static_cast<float>(product);
      }
    }
  }

  void AddTerm(Accumulator& acc, float slot, double w) const {
    const double product = static_cast<double>(slot) * w;
    acc += static_cast<Accumulator>(product);
  }

  void AddSlot(Accumulator& acc, float slot) const { acc += slot; }

  // Whole slots first, first + stride, ... of one box.
  void AddRun(Accumulator& acc, const float* slots, int64_t count) const {
#if defined(__x86_64__)
    if constexpr (V > 0 && P == 1) {
      if (count >= 11) {
        acc = SumRunInPartials<V>(acc, slots, count);
        return;
      }
    }
#endif
    for (int64_t i = 0; i < count; ++i) acc += slots[i * stride];
  }
};

// How a combined value is scaled and stored. Float rows of one or four channels in variants 1 to 3 multiply
// their 16-byte aligned groups of eight by the scale rounded to float.
template <typename T, int P, int V>
class CStoreRule {
 public:
  CStoreRule(const T* row, int32_t width, double scale) : m_row(row), m_scale(scale) {
    if constexpr (V > 0 && std::is_same_v<T, float> && P != 3) {
      const int64_t n = int64_t{width} * P;
      if (n >= 11 && reinterpret_cast<uintptr_t>(row) % 4 == 0) {
        m_begin = ElementsTo16(row);
        m_end = m_begin + (n - m_begin) / 8 * 8;
      }
    }
  }

  // Integers: value x scale + 0.5 truncated, low bits kept; a value out of range (only from a factor outside
  // (0, 1]) saturates instead of overflowing the conversion. Floats: rounded once.
  T Apply(const T* at, double value) const {
    if constexpr (std::is_same_v<T, float>) {
      const int64_t e = at - m_row;
      if (e >= m_begin && e < m_end) return static_cast<float>(value) * static_cast<float>(m_scale);
      return static_cast<float>(value * m_scale);
    } else {
      const double r = value * m_scale + 0.5;
      uint32_t u = 0;
      if (r >= 4294967295.0) u = 0xFFFFFFFFu;
      else if (r > 0) u = static_cast<uint32_t>(r);
      return static_cast<T>(u);
    }
  }

 private:
  const T* m_row;
  double m_scale;
  int64_t m_begin = 0;
  int64_t m_end = 0;
};

}  // namespace image_resize
