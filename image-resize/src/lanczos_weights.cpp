// Weights of the three-lobe Lanczos window for the six source pixels around each position.
#include <cmath>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "lanczos.h"

namespace image_resize {

namespace {

// Table lookup with linear interpolation between entries; 0 outside the three lobes.
template <typename Real>
void BuildWeights(const float* positions, int32_t count, float* weights) {
  for (int32_t i = 0; i < count; ++i) {
    const Real t = positions[i];
    Real w[kLanczosTaps];
    Real sum = 0;
    for (int m = 0; m < kLanczosTaps; ++m) {
      const Real x = Real(m - 2) - t;
      if (x <= Real(-3) || x >= Real(3)) {
        w[m] = 0;
      } else {
        const Real d = Real(100) * std::fabs(x);
        const int u = static_cast<int>(d);
        const Real f = d - Real(u);
        w[m] = Real(LanczosTable[u]) + f * (Real(LanczosTable[u + 1]) - Real(LanczosTable[u]));
      }
      sum += w[m];
    }
    for (int m = 0; m < kLanczosTaps; ++m) weights[kLanczosTaps * i + m] = static_cast<float>(w[m] / sum);
  }
}

}  // namespace

void LanczosWeights(const float* positions, int32_t count, float* weights) {
  BuildWeights<long double>(positions, count, weights);
}

void LanczosWeightsSingle(const float* positions, int32_t count, float* weights) {
  BuildWeights<float>(positions, count, weights);
}

#if defined(__x86_64__)
// Six distances in two registers (four lanes and two), |x| clamped to 3 so that no lane needs a test: the
// last lobe reads the two zeros at the table's end.
void LanczosWeightsSse2(const float* positions, int32_t count, float* weights) {
  const __m128 offsetsLow = _mm_setr_ps(-2.0f, -1.0f, 0.0f, 1.0f);
  const __m128 offsetsHigh = _mm_setr_ps(2.0f, 3.0f, 3.0f, 3.0f);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 three = _mm_set1_ps(3.0f);
  const __m128 hundred = _mm_set1_ps(100.0f);
  for (int32_t i = 0; i < count; ++i) {
    const __m128 t = _mm_set1_ps(positions[i]);
    float w[8];
    for (int half = 0; half < 2; ++half) {
      const __m128 x = _mm_sub_ps(half ? offsetsHigh : offsetsLow, t);
      const __m128 d = _mm_mul_ps(_mm_min_ps(_mm_and_ps(x, absMask), three), hundred);
      const __m128i u = _mm_cvttps_epi32(d);
      const __m128 f = _mm_sub_ps(d, _mm_cvtepi32_ps(u));
      alignas(16) int32_t index[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(index), u);
      const __m128 lo = _mm_setr_ps(LanczosTable[index[0]], LanczosTable[index[1]], LanczosTable[index[2]],
                                    LanczosTable[index[3]]);
      const __m128 hi = _mm_setr_ps(LanczosTable[index[0] + 1], LanczosTable[index[1] + 1], LanczosTable[index[2] + 1],
                                    LanczosTable[index[3] + 1]);
      _mm_storeu_ps(w + 4 * half, _mm_add_ps(lo, _mm_mul_ps(f, _mm_sub_ps(hi, lo))));
    }
    const float sum = ((w[0] + w[1]) + (w[2] + w[3])) + (w[4] + w[5]);
    for (int m = 0; m < kLanczosTaps; ++m) weights[kLanczosTaps * i + m] = w[m] / sum;
  }
}
#endif

}  // namespace image_resize
