// The zigzag as byte shuffles, for the vector tables: each compiles it with its own instruction set (the AVX2
// table gets the three-operand forms), so everything here has internal linkage.
#pragma once

#include "tables/transform_tables.h"

#include <tmmintrin.h>

#include <cstdint>

namespace centcore {
namespace {

// The zigzag as byte shuffles: scan vector j (positions 8j..8j+7) is the OR of shuffles of the raster rows
// that hold its positions. The rows of each scan vector are written out in ScanRows below; the shuffles are
// made from kZigzagScan in the same order.
constexpr int kZigzagParts = 36;

struct ZigzagShuffles {
  __m128i shuffle[kZigzagParts];
};

ZigzagShuffles BuildZigzagShuffles() {
  ZigzagShuffles z{};
  int n = 0;
  for (int j = 0; j < 8; j++)
    for (int row = 0; row < 8; row++) {
      alignas(16) int8_t bytes[16];
      bool used = false;
      for (int lane = 0; lane < 8; lane++) {
        const int raster = kZigzagScan[8 * j + lane];
        const bool here = raster / 8 == row;
        used |= here;
        bytes[2 * lane] = here ? int8_t(2 * (raster % 8)) : int8_t(-128);
        bytes[2 * lane + 1] = here ? int8_t(2 * (raster % 8) + 1) : int8_t(-128);
      }
      if (used) z.shuffle[n++] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    }
  return z;
}

const ZigzagShuffles& Zigzag() {
  static const ZigzagShuffles z = BuildZigzagShuffles();
  return z;
}

inline void ScanRows(const __m128i* w, int16_t* scan) {
  const __m128i* m = Zigzag().shuffle;
  _mm_store_si128(reinterpret_cast<__m128i*>(scan + 0), _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(w[0], m[0]), _mm_shuffle_epi8(w[1], m[1])), _mm_shuffle_epi8(w[2], m[2])));
  _mm_store_si128(reinterpret_cast<__m128i*>(scan + 8), _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(w[0], m[3]), _mm_shuffle_epi8(w[1], m[4])), _mm_shuffle_epi8(w[2], m[5])), _mm_shuffle_epi8(w[3], m[6])), _mm_shuffle_epi8(w[4], m[7])));
  _mm_store_si128(reinterpret_cast<__m128i*>(scan + 16), _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(w[1], m[8]), _mm_shuffle_epi8(w[2], m[9])), _mm_shuffle_epi8(w[3], m[10])), _mm_shuffle_epi8(w[4], m[11])), _mm_shuffle_epi8(w[5], m[12])), _mm_shuffle_epi8(w[6], m[13])));
  _mm_store_si128(reinterpret_cast<__m128i*>(scan + 24), _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(w[0], m[14]), _mm_shuffle_epi8(w[1], m[15])), _mm_shuffle_epi8(w[2], m[16])), _mm_shuffle_epi8(w[3], m[17])));
  _mm_store_si128(reinterpret_cast<__m128i*>(scan + 32), _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(w[4], m[18]), _mm_shuffle_epi8(w[5], m[19])), _mm_shuffle_epi8(w[6], m[20])), _mm_shuffle_epi8(w[7], m[21])));
  _mm_store_si128(reinterpret_cast<__m128i*>(scan + 40), _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(w[1], m[22]), _mm_shuffle_epi8(w[2], m[23])), _mm_shuffle_epi8(w[3], m[24])), _mm_shuffle_epi8(w[4], m[25])), _mm_shuffle_epi8(w[5], m[26])), _mm_shuffle_epi8(w[6], m[27])));
  _mm_store_si128(reinterpret_cast<__m128i*>(scan + 48), _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(w[3], m[28]), _mm_shuffle_epi8(w[4], m[29])), _mm_shuffle_epi8(w[5], m[30])), _mm_shuffle_epi8(w[6], m[31])), _mm_shuffle_epi8(w[7], m[32])));
  _mm_store_si128(reinterpret_cast<__m128i*>(scan + 56), _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(w[5], m[33]), _mm_shuffle_epi8(w[6], m[34])), _mm_shuffle_epi8(w[7], m[35])));
}

}  // namespace
}  // namespace centcore
