// Studio-range 4:2:2 (8 or 10 bits, planar) to packed 8-bit RGB at the same size: the conversion the decode
// layers need most, done without libswscale. Chroma is interpolated to every pixel with libswscale's bicubic
// kernel, sited midway between each pair's luma as libswscale sites it, so the result stays within rounding of
// libswscale's full-chroma conversion.
#pragma once

#include <cstdint>
#include <vector>

enum class AvPackedRgb { Bgra, Rgb24, Bgr24 };

namespace av_yuv422 {

// Q16 per 8-bit code for luma (its coefficient for the source's bit depth), Q16 per 1/64 code for chroma.
struct Yuv422Matrix {
  int32_t luma, redV, greenU, greenV, blueU;
};

// One row: planes of the source's sample type, width even and at least 2.
struct Yuv422Row {
  const void* luma;
  const void* blue;
  const void* red;
  uint8_t* out;
  int32_t width;
};

// Per-row work space of one converter.
struct Yuv422Scratch {
  int32_t* padded;   // width / 2 + 4
  int16_t* u;        // width
  int16_t* v;        // width
};

using Yuv422RowKernel = void (*)(const Yuv422Row&, const Yuv422Matrix&, AvPackedRgb, Yuv422Scratch&);

// The kernels of one processor variant: 8-bit and 10-bit sources.
struct Yuv422Kernels {
  const char* name;
  Yuv422RowKernel eightBit;
  Yuv422RowKernel tenBit;
};

extern const Yuv422Kernels kYuv422Generic;
extern const Yuv422Kernels kYuv422Avx2;

// The variants this processor runs, the generic one first.
int Yuv422KernelVariants(const Yuv422Kernels** variants, int capacity);

}  // namespace av_yuv422
