// Kernels of the interpolating resize: what the core prepares for them and the table that selects one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace image_resize {

// Everything a kernel needs; offsets and steps count elements, relative to the region origin.
struct KernelArgs {
  const void* origin;         // region pixel (0, 0), first element
  void* dst;                  // destination pixel (0, 0)
  ptrdiff_t srcStep;
  ptrdiff_t dstStep;
  int32_t width;              // written size
  int32_t height;
  const ptrdiff_t* rowTable;  // per destination row: source row offset (row index x source step)
  const int32_t* colTable;    // per destination column: element offset of the source pixel
  // Linear, 8-bit and 16-bit: int16 row weights (lower row) and pairs per column (left, right), 16384 = 1.0.
  // Linear, float: one float per row (lower row) and per column (right pixel).
  // Cubic: four Lagrange weights per row and per column, for rows or pixels k - 1 ... k + 2.
  // Lanczos: six weights per row and per column, for rows or pixels k - 2 ... k + 3.
  const void* rowWeights;
  const void* colWeights;
  void* rowBuffers[6];        // horizontally interpolated source rows
  int32_t regionX;            // Lanczos: where the region lies in the source, for edge clamping
  int32_t regionY;
  int32_t colsAvailable;      // source width - region x
  int32_t rowsAvailable;      // source height - region y
  int32_t channels;           // elements from one interleaved pixel to the next (0 for one element per pixel)
  int32_t layout;
};

using ResizeKernel = void (*)(const KernelArgs&);

// 27 entries: nearest interleaved (0), one element (3), four elements (6); linear interleaved (9), one
// element (12); cubic interleaved (15), one element (18); Lanczos interleaved (21), one element (24).
// Within each group of three: 8-bit, 16-bit, float.
constexpr int kKernelNearest = 0;
constexpr int kKernelNearestFour = 6;
constexpr int kKernelLinear = 9;
constexpr int kKernelCubic = 15;
constexpr int kKernelLanczos = 21;
constexpr int kKernelOneElement = 3;
ResizeKernel KernelAt(int entry);  // 0 ... 26

// The groups of the table, defined next to their arithmetic.
extern const ResizeKernel kNearestKernels[9];
extern const ResizeKernel kLinearKernels[6];
extern const ResizeKernel kCubicKernels[6];
extern const ResizeKernel kLanczosKernels[6];

}  // namespace image_resize
