// Three-lobe Lanczos window: table, weight builders and the kernels' tap count.
#pragma once

#include <cstdint>

namespace image_resize {

constexpr int kLanczosTaps = 6;          // source pixels k - 2 ... k + 3
constexpr int kLanczosTableSize = 302;   // 301 samples at steps of 1/100, then a 0
extern const float LanczosTable[kLanczosTableSize];

// Six normalised weights per position t (the fraction of the source position over its pixel k).
using LanczosWeightBuilder = void (*)(const float* positions, int32_t count, float* weights);
void LanczosWeights(const float* positions, int32_t count, float* weights);        // extended precision
void LanczosWeightsSingle(const float* positions, int32_t count, float* weights);  // single precision
void LanczosWeightsSse2(const float* positions, int32_t count, float* weights);    // four lanes, clamped

}  // namespace image_resize
