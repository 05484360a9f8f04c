#pragma once

#include <cstdint>

namespace centcore {

// Polyphase filters of the horizontal resampler; every phase sums to 2048.
// 4:3 (1280 to 960 and 1920 to 1440, luma and chroma): [phase][tap], centred on tap 10.
extern const int16_t kFilter4to3[3][21];
// 3:2 (1920 to 1280): [phase][tap], centred on tap 15.
extern const int16_t kLumaFilter3to2[2][32];
extern const int16_t kChromaFilter3to2[2][32];

}  // namespace centcore
