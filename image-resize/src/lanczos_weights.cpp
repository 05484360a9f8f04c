// Weights of the three-lobe Lanczos window for the six source pixels around each position.
#include <cmath>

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

}  // namespace image_resize
