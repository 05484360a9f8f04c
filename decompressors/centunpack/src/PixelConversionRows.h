// The row loops behind the generic entries of both conversions, one set per processor feature: the scalar set
// always, and a set that works 16 pixels a step where the processor has AVX2. Every set gives the generic
// entries' exact bytes; the harness runs each against the scalar one.
#pragma once

#include <cstdint>

namespace centunpack {

struct PixelConvRowKernels {
  const char* name;
  // UYVY to BGR24 with the generic formulas, the odd last pixel included.
  void (*uyvyToBgr24)(const uint8_t* src, uint8_t* dst, int32_t width);
  // YUY2 to UYVY over `bytes` (a multiple of 4) of one row.
  void (*yuy2ToUyvy)(const uint8_t* src, uint8_t* dst, int32_t bytes);
};

extern const PixelConvRowKernels kPixelConvRowsScalar;
extern const PixelConvRowKernels kPixelConvRowsAvx2;

// The sets this processor runs, the scalar one first.
int PixelConvRowVariants(const PixelConvRowKernels** variants, int capacity);

// The fastest set this processor runs, chosen once.
const PixelConvRowKernels& BestPixelConvRows();

}  // namespace centunpack
