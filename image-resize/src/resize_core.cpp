// The interpolating resize: checks, size rules, coordinate and weight tables, then one kernel.
#include "image_resize/resize_core.h"

#include <cmath>

#include "lanczos.h"
#include "resize_checks.h"
#include "resize_kernels.h"
#include "work_buffers.h"

namespace image_resize {
namespace {

constexpr int16_t kLinearOne = 16384;  // 14 fractional bits

bool IsKnownInterpolation(ResizeInterpolation interpolation) {
  return interpolation == kResizeNearest || interpolation == kResizeLinear || interpolation == kResizeCubic ||
         interpolation == kResizeLanczos;
}

// Small sources cannot feed the wider kernels; the whole source decides, not the region.
ResizeInterpolation LowerForSource(ResizeInterpolation interpolation, ImageSize src) {
  if (interpolation == kResizeLanczos && (src.width < 8 || src.height < 8)) interpolation = kResizeCubic;
  if (interpolation == kResizeCubic && (src.width < 4 || src.height < 4)) interpolation = kResizeLinear;
  if (src.width < 2 || src.height < 2) interpolation = kResizeNearest;
  return interpolation;
}

// Weights of the Lagrange cubic through nodes -1, 0, 1, 2 at t: exactly (0, 1, 0, 0) at t = 0 and
// (0, 0, 0, 1) at t = 2.
void CubicWeights(float t, float* w) {
  const double x = t;
  w[0] = static_cast<float>(-x * (x - 1) * (x - 2) / 6);
  w[1] = static_cast<float>((x + 1) * (x - 1) * (x - 2) / 2);
  w[2] = static_cast<float>(-(x + 1) * x * (x - 2) / 2);
  w[3] = static_cast<float>((x + 1) * x * (x - 1) / 6);
}

// One axis of the mapping from destination to source.
struct AxisSpec {
  int32_t count;         // destination pixels along the axis
  long double start;     // source position of the first, from the region origin
  long double step;      // source pixels per destination pixel
  int32_t origin;        // region origin in the source
  int32_t extent;        // source size along the axis
  bool columns;          // linear integer weights come in pairs for columns
};

// Stores k x unit per destination pixel, k being the source pixel the kernel starts from, and that
// interpolation's weights or positions. Positions accumulate step by step; k is kept inside the source
// (only a shift can push it out).
template <typename Offset>
void SetUpAxis(const AxisSpec& axis, ResizeInterpolation interpolation, int32_t depth, ptrdiff_t unit,
               Offset* offsets, void* weights) {
  const int32_t first = -axis.origin;
  const int32_t last = axis.extent - 1 - axis.origin;
  long double p = axis.start;
  for (int32_t i = 0; i < axis.count; ++i, p += axis.step) {
    const long double g = p + kSizeGuard;
    int32_t k = g <= first ? first : g >= last ? last : static_cast<int32_t>(g);
    if (interpolation == kResizeLinear) {
      long double f = 1.0L;
      if (k == last) {
        --k;
      } else {
        f = std::fmin(std::fmax(p - k, 0.0L), 1.0L);
      }
      if (depth == kDepth32f) {
        static_cast<float*>(weights)[i] = static_cast<float>(f);
      } else {
        const int16_t w = static_cast<int16_t>(f * kLinearOne + kSizeGuard);
        int16_t* table = static_cast<int16_t*>(weights);
        if (axis.columns) {
          table[2 * i] = static_cast<int16_t>(kLinearOne - w);
          table[2 * i + 1] = w;
        } else {
          table[i] = w;
        }
      }
    } else if (interpolation == kResizeCubic) {
      // Four source pixels k - 1 ... k + 2, all inside the source.
      const int32_t a = axis.origin + k;
      float t = 2.0f;
      if (a == axis.extent - 1) {
        k -= 2;
      } else {
        if (a == 0) ++k;
        else if (a == axis.extent - 2) --k;
        t = static_cast<float>(p - k);
      }
      CubicWeights(t, static_cast<float*>(weights) + 4 * i);
    } else if (interpolation == kResizeLanczos) {
      static_cast<float*>(weights)[i] = static_cast<float>(p - k);
    }
    offsets[i] = static_cast<Offset>(k * unit);
  }
}

// Variant 0 builds the weights in extended precision, 1 in single precision, 2 and 3 in vector registers.
LanczosWeightBuilder LanczosBuilderFor(int32_t variant) {
#if defined(__x86_64__)
  if (variant >= 2) return LanczosWeightsSse2;
#endif
  return variant == 0 ? LanczosWeights : LanczosWeightsSingle;
}

}  // namespace
}  // namespace image_resize

using namespace image_resize;

ImageStatus ResizeCoreVariant(int32_t variant, const void* src, ImageSize srcSize, int32_t srcStep, ImageRect roi,
                              void* dst, int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor,
                              double xShift, double yShift, int32_t channels, int32_t layout, int32_t depth,
                              int32_t planar, ResizeInterpolation interpolation) {
  ImageStatus status = CheckResizeArguments(src, srcSize, roi, dst, dstSize, xFactor, yFactor);
  if (status != kImageOk) return status;
  if (!IsKnownInterpolation(interpolation)) return kImageInterpolationError;
  if (depth < kDepth8u || depth > kDepth32f) return kImageSizeError;  // no element type of that code
  interpolation = LowerForSource(interpolation, srcSize);
  roi = ClipRegion(srcSize, roi);
  ImageSize size;
  status = WrittenSize(roi, dstSize, xFactor, yFactor, &size);
  if (status != kImageOk) return status;

  // Nearest samples the centre of every destination pixel; the others map the span from the first to the
  // last region pixel onto the span of the scaled region.
  const long double scaledX = static_cast<long double>(roi.width) * xFactor;
  const long double scaledY = static_cast<long double>(roi.height) * yFactor;
  AxisSpec cols{size.width, xShift, 0, roi.x, srcSize.width, true};
  AxisSpec rows{size.height, yShift, 0, roi.y, srcSize.height, false};
  if (interpolation == kResizeNearest) {
    cols.step = 1.0L / xFactor;
    rows.step = 1.0L / yFactor;
    cols.start += cols.step / 2;
    rows.start += rows.step / 2;
  } else {
    cols.step = scaledX > 1 ? (roi.width - 1) / (scaledX - 1) : 0;
    rows.step = scaledY > 1 ? (roi.height - 1) / (scaledY - 1) : 0;
  }

  const bool onePerPixel = planar != 0 || layout == 1;
  const bool integerLinear = interpolation == kResizeLinear && depth != kDepth32f;
  const int64_t rowLength = onePerPixel ? size.width + 4 : layout == 3 ? 3LL * size.width + 12 : 4LL * size.width + 16;
  const ptrdiff_t srcStepElements = srcStep >> depth;  // element steps, as an arithmetic shift
  const ptrdiff_t dstStepElements = dstStep >> depth;

  CWorkBuffers buffers;
  ptrdiff_t* rowTable = buffers.Take<ptrdiff_t>(size.height);
  int32_t* colTable = rowTable ? buffers.Take<int32_t>(size.width) : nullptr;
  if (!colTable) return kImageMemoryError;
  void* rowWeights = nullptr;
  void* colWeights = nullptr;
  float* lanczosRowPositions = nullptr;
  float* lanczosColPositions = nullptr;
  int bufferCount = 0;
  if (integerLinear) {
    rowWeights = buffers.Take<int16_t>(size.height);
    colWeights = rowWeights ? buffers.Take<int16_t>(2LL * size.width) : nullptr;
    bufferCount = 2;
  } else if (interpolation == kResizeLinear) {
    rowWeights = buffers.Take<float>(size.height);
    colWeights = rowWeights ? buffers.Take<float>(size.width) : nullptr;
    bufferCount = 2;
  } else if (interpolation == kResizeCubic) {
    rowWeights = buffers.Take<float>(4LL * size.height);
    colWeights = rowWeights ? buffers.Take<float>(4LL * size.width) : nullptr;
    bufferCount = 4;
  } else if (interpolation == kResizeLanczos) {
    lanczosRowPositions = buffers.Take<float>(size.height);
    lanczosColPositions = lanczosRowPositions ? buffers.Take<float>(size.width) : nullptr;
    colWeights = lanczosColPositions ? buffers.Take<float>(int64_t{kLanczosTaps} * size.width) : nullptr;
    rowWeights = colWeights ? buffers.Take<float>(int64_t{kLanczosTaps} * size.height) : nullptr;
    bufferCount = kLanczosTaps;
  }
  if (interpolation != kResizeNearest && (!rowWeights || !colWeights)) return kImageMemoryError;

  KernelArgs args{};
  for (int b = 0; b < bufferCount; ++b) {
    args.rowBuffers[b] = integerLinear ? static_cast<void*>(buffers.Take<uint16_t>(rowLength))
                                       : static_cast<void*>(buffers.Take<float>(rowLength));
    if (!args.rowBuffers[b]) return kImageMemoryError;
  }

  const int32_t pixelUnit = onePerPixel ? 1 : channels;
  float* rowTarget = lanczosRowPositions ? lanczosRowPositions : static_cast<float*>(rowWeights);
  float* colTarget = lanczosColPositions ? lanczosColPositions : static_cast<float*>(colWeights);
  SetUpAxis(rows, interpolation, depth, srcStepElements, rowTable, rowTarget);
  SetUpAxis(cols, interpolation, depth, pixelUnit, colTable, colTarget);
  if (interpolation == kResizeLanczos) {
    const LanczosWeightBuilder build = LanczosBuilderFor(variant);
    build(lanczosColPositions, size.width, static_cast<float*>(colWeights));
    build(lanczosRowPositions, size.height, static_cast<float*>(rowWeights));
  }

  args.srcStep = srcStepElements;
  args.dstStep = dstStepElements;
  args.width = size.width;
  args.height = size.height;
  args.rowTable = rowTable;
  args.colTable = colTable;
  args.rowWeights = rowWeights;
  args.colWeights = colWeights;
  args.regionX = roi.x;
  args.regionY = roi.y;
  args.colsAvailable = srcSize.width - roi.x;
  args.rowsAvailable = srcSize.height - roi.y;

  const int group = interpolation == kResizeNearest  ? kKernelNearest
                    : interpolation == kResizeLinear ? kKernelLinear
                    : interpolation == kResizeCubic  ? kKernelCubic
                                                     : kKernelLanczos;
  const int elementSize = 1 << depth;
  if (!planar) {
    int entry = group + depth;
    if (layout == 1) entry += kKernelOneElement;
    else if (interpolation == kResizeNearest && layout == 4) entry = kKernelNearestFour + depth;
    args.origin = static_cast<const uint8_t*>(src) + RegionOffset(roi, srcStep, ptrdiff_t{channels} * elementSize);
    args.dst = dst;
    args.channels = channels;
    args.layout = layout;
    KernelAt(entry)(args);
    return kImageOk;
  }
  // Planar: the one-element kernel once per plane.
  const ResizeKernel kernel = KernelAt(group + kKernelOneElement + depth);
  const auto* srcPlanes = static_cast<const void* const*>(src);
  void* const* dstPlanes = static_cast<void* const*>(dst);
  const int planes = PlaneCount(layout);
  if (!PlanesPresent(src, dst, planes)) return kImageNullPointer;
  const ptrdiff_t planeOffset = RegionOffset(roi, srcStep, elementSize);
  for (int plane = 0; plane < planes; ++plane) {
    args.origin = static_cast<const uint8_t*>(srcPlanes[plane]) + planeOffset;
    args.dst = dstPlanes[plane];
    kernel(args);
  }
  return kImageOk;
}

ImageStatus ResizeCore(const void* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi, void* dst,
                       int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor, double xShift,
                       double yShift, int32_t channels, int32_t layout, int32_t depth, int32_t planar,
                       ResizeInterpolation interpolation) {
  return ResizeCoreVariant(0, src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xFactor, yFactor, xShift, yShift,
                           channels, layout, depth, planar, interpolation);
}
