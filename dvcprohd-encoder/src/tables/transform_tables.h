#pragma once

#include <cstdint>

namespace centcore {

// Integer DCT basis [frequency k][sample n]: round(4096 a(k) cos((2n + 1) k pi / 16)), a(0) = 1, else sqrt 2.
extern const int16_t kDctMatrix[8][8];

// Weights w[v][u] in raster order (v vertical, u horizontal frequency), by line count and component.
extern const uint16_t kLumaWeights1080[64];
extern const uint16_t kChromaWeights1080[64];
extern const uint16_t kLumaWeights720[64];
extern const uint16_t kChromaWeights720[64];

// Raster index of every scan position of the 8-8 zigzag.
extern const uint8_t kZigzagScan[64];

// 1 at the raster positions (v, u) with u >= 1, v >= 1 and |u - v| >= 2.
extern const uint8_t kTextureMask[64];

}  // namespace centcore
