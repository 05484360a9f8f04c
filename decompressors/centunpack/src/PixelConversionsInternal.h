// What the generic and the block variants of the conversions share.
#pragma once

#include "centunpack/PixelConversionVariants.h"

#include <cstddef>

namespace centunpack {

// Internal linkage: units built for other processors (the AVX2 rows) include this header too.
namespace {
inline const uint8_t* RowOf(const uint8_t* p, int32_t step, int32_t row) {
  return p + static_cast<ptrdiff_t>(step) * row;
}
inline uint8_t* RowOf(uint8_t* p, int32_t step, int32_t row) { return p + static_cast<ptrdiff_t>(step) * row; }
}  // namespace

// The generic conversion's coefficients, fractions of 65536: studio-range BT.709 to full-range RGB.
constexpr int32_t kLuma = 76309;     // 255 / 219
constexpr int32_t kRedV = 117489;    // 1.7927
constexpr int32_t kGreenU = 13975;   // 0.2132
constexpr int32_t kGreenV = 34925;   // 0.5329
constexpr int32_t kBlueU = 138438;   // 2.1124

// Converts the pixels of one UYVY row from `first` (even) to `width` with the generic formulas, the odd last
// pixel included.
void ConvertUyvyRowGeneric(const uint8_t* src, uint8_t* dst, int32_t first, int32_t width);

// Which variant a processor type code selects.
struct ProcessorTypeEntry {
  int32_t processorType;
  int32_t variant;
};
extern const ProcessorTypeEntry kProcessorTypeMap[28];

PixelConvStatus ConvertYuy2ToUyvyGeneric(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
PixelConvStatus ConvertUyvyToBgr24Generic(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
PixelConvStatus ConvertYuy2ToUyvySse2(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
PixelConvStatus ConvertYuy2ToUyvySse2Paired(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
PixelConvStatus ConvertUyvyToBgr24Sse2(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
PixelConvStatus ConvertUyvyToBgr24Ssse3(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);

}  // namespace centunpack
