// The conversions of planar 4:2:2 that the decode layers need most, done without libswscale but with its
// bicubic kernel (B = 0, C = 0.6) and its siting, so that the results stay within rounding of its accurate ones:
// - studio-range 4:2:2 (8 or 10 bits) to packed 8-bit RGB at the same size, chroma interpolated to every pixel
//   from midway between each pair's luma;
// - 8-bit 4:2:2 widened by 3/2 or 4/3 (the coded widths of DVCPRO HD to its rasters) into packed Y0 Cb Y1 Cr.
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

// One row of 8-bit planar 4:2:2 in, one row of packed Y0 Cb Y1 Cr out at the wider width.
struct Yuv422YuyvRow {
  const uint8_t* luma;
  const uint8_t* blue;
  const uint8_t* red;
  uint8_t* out;
  int32_t width;      // of the source, even
  int32_t outWidth;
};

// A horizontal upscale by outPerGroup / inPerGroup (3/2 or 4/3): output P k + p is made of the four inputs from
// Q k + first[p] on (UpscaleFirstTap), weighted by taps[p] (in 1/16384, summing to 16384). Luma and chroma use the
// same phases.
struct Yuv422Upscale {
  int32_t outPerGroup;
  int32_t inPerGroup;
  int32_t first[4];
  int16_t taps[4][4];
};

// Per-row work space of one converter.
struct Yuv422Scratch {
  int32_t* padded;    // width / 2 + 4
  int16_t* u;         // width
  int16_t* v;         // width
  uint8_t* source;    // upscale: UpscaleSourceBytes(width)
  uint8_t* scaled;    // upscale: outWidth x 2 (luma, then both chroma rows)
};

// Samples repeated at each end of a row to be upscaled, so that the taps need no bounds tests, and room behind
// them for the vector kernels' 16-byte loads.
constexpr int32_t kUpscalePadding = 4;
constexpr int32_t kUpscaleLoadSlack = 16;
constexpr int32_t UpscaleSourceBytes(int32_t width) { return width + 2 * kUpscalePadding + kUpscaleLoadSlack; }

using Yuv422RowKernel = void (*)(const Yuv422Row&, const Yuv422Matrix&, AvPackedRgb, Yuv422Scratch&);
using Yuv422YuyvKernel = void (*)(const Yuv422YuyvRow&, const Yuv422Upscale&, Yuv422Scratch&);

// The kernels of one processor variant: to RGB from 8-bit and 10-bit sources, and upscales into YUYV.
struct Yuv422Kernels {
  const char* name;
  Yuv422RowKernel eightBit;
  Yuv422RowKernel tenBit;
  Yuv422YuyvKernel yuyvThreeHalves;
  Yuv422YuyvKernel yuyvFourThirds;
};

extern const Yuv422Kernels kYuv422Generic;
extern const Yuv422Kernels kYuv422Avx2;

// The variants this processor runs, the generic one first.
int Yuv422KernelVariants(const Yuv422Kernels** variants, int capacity);

// The offset of phase p's first tap from Q k: the input sample before the one at or left of the output's
// centre, (p + 1/2) Q / P - 1/2 (pixel centres line up at both ends of the row).
constexpr int32_t UpscaleFirstTap(int32_t P, int32_t Q, int32_t p) {
  const int32_t twiceCentre = (2 * p + 1) * Q - P;   // in 1/(2P)
  const int32_t floorCentre = twiceCentre >= 0 ? twiceCentre / (2 * P) : -((-twiceCentre + 2 * P - 1) / (2 * P));
  return floorCentre - 1;
}

// The phases of an upscale by 3/2 or 4/3; false for another ratio.
bool MakeYuv422Upscale(int32_t outPerGroup, int32_t inPerGroup, Yuv422Upscale* upscale);

}  // namespace av_yuv422
