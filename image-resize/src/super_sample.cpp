// Super-sampling entry: checks, clipping, destination reduction, ratios and the choice of worker.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "resize_checks.h"
#include "super_sample_internal.h"
#include "variants.h"

using namespace image_resize;

namespace {

// The named workers: variant 0 through the shared table shape.
template <int kDepth, int kForm>
ImageStatus CallGeneric(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t srcCols,
                        int32_t srcRows, int32_t dstWidth, int32_t dstHeight, double xRatio, double yRatio,
                        double scale, int32_t channels, int32_t mode) {
  // Always the variant 0 table, whatever this processor supports. No argument checks or region
  // clipping happen on this path.
  return kSuperSampleWorkers[0].workers[kDepth][kForm](src, dst, srcStep, dstStep, srcCols, srcRows, dstWidth,
                                                       dstHeight, xRatio, yRatio, scale, channels, mode);
}

}  // namespace

ImageStatus SuperSampleResizeVariant(int32_t variant, const void* src, ImageSize srcSize, int32_t srcStep,
                                     ImageRect srcRoi, void* dst, int32_t dstStep, ImageSize dstSize, double xFactor,
                                     double yFactor, int32_t channels, int32_t layout, int32_t depth, int32_t planar) {
  // Arguments are checked against the caller's region before it is clipped. Any failing status
  // returns before anything is written.
  ImageStatus status = CheckResizeArguments(src, srcSize, srcRoi, dst, dstSize, xFactor, yFactor);
  if (status != kImageOk) return status;
  const ImageRect roi = ClipRegion(srcSize, srcRoi);
  ImageSize size;
  // The written size comes from the clipped region and the requested destination size.
  status = WrittenSize(roi, dstSize, xFactor, yFactor, &size);
  if (status != kImageOk) return status;

  // Ratios are source pixels per destination pixel, and scale is one over a box's area. Factors
  // 0.5 and 0.25 give ratios 2 and 4 and scale 0.125, so an 8-pixel box sum times 0.125 is its
  // mean.
  const double xRatio = 1.0 / xFactor;
  const double yRatio = 1.0 / yFactor;
  const double scale = xFactor * yFactor;
  // Columns every row contributes: the boxes of the written width and one column more, within the region.
  const double wanted = std::trunc(xRatio * (size.width + 1.0)) + 1.0;
  // Capped at the region width: written width 10 and ratio 2 want trunc(22) + 1 = 23 columns, so a
  // 20-column region passes 20.
  const int32_t srcCols = wanted < roi.width ? static_cast<int32_t>(wanted) : roi.width;
  const bool xWhole = xRatio - std::trunc(xRatio) == 0.0;
  const bool yWhole = yRatio - std::trunc(yRatio) == 0.0;
  // Ratios 2 and 2.5 give kSuperSampleWholeXPartY: x boxes cover whole columns, y boxes cover rows
  // in part.
  const int32_t mode = xWhole ? (yWhole ? kSuperSampleWholeXWholeY : kSuperSampleWholeXPartY)
                              : (yWhole ? kSuperSamplePartXWholeY : kSuperSamplePartXPartY);
  // Keeps depth a valid first index of the three-by-three worker table.
  if (depth < 0 || depth > 2) return kImageOk;  // no element type of that code: nothing to do

  // A variant this processor cannot run falls back to the generic one.
  const bool runnable = variant >= 0 && variant < kCpuVariantCount && VariantSupported(variant);
  const SuperSampleWorkerTable& table = kSuperSampleWorkers[runnable ? variant : 0];
  // 1, 2 and 4 bytes for the uint8_t, uint16_t and float workers of depths 0, 1 and 2.
  const int32_t elementSize = 1 << depth;
  if (!planar) {
    // Every layout other than 1 and 4 takes the three-channel worker, which steps channels
    // elements per pixel.
    const int form = layout == 1 ? 0 : layout == 4 ? 2 : 1;
    // Interleaved pixels are channels × elementSize bytes wide.
    const auto* origin = static_cast<const uint8_t*>(src) + RegionOffset(roi, srcStep, ptrdiff_t{channels} * elementSize);
    return table.workers[depth][form](origin, dst, srcStep, dstStep, srcCols, roi.height, size.width, size.height,
                                      xRatio, yRatio, scale, channels, mode);
  }
  const auto* srcPlanes = static_cast<const void* const*>(src);
  void* const* dstPlanes = static_cast<void* const*>(dst);
  const int planes = PlaneCount(layout);
  if (!PlanesPresent(src, dst, planes)) return kImageNullPointer;
  // A plane holds one element per pixel and all planes share srcStep, so one offset serves each
  // plane.
  const ptrdiff_t offset = RegionOffset(roi, srcStep, elementSize);
  for (int plane = 0; plane < planes; ++plane) {
    status = table.workers[depth][0](static_cast<const uint8_t*>(srcPlanes[plane]) + offset, dstPlanes[plane], srcStep,
                                     dstStep, srcCols, roi.height, size.width, size.height, xRatio, yRatio, scale, 1,
                                     mode);
  }
  // Returns the status of the final plane's call; with zero planes it returns the kImageOk from
  // the size step.
  return status;
}

ImageStatus SuperSampleResize(const void* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi, void* dst,
                              int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor, int32_t channels,
                              int32_t layout, int32_t depth, int32_t planar) {
  // Always variant 0.
  return SuperSampleResizeVariant(0, src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xFactor, yFactor, channels,
                                  layout, depth, planar);
}

// One- and four-channel typed entries. The worker does not read the 0 passed as channels.
#define ZARN_NAMED_WORKER(name, T, kDepth, kForm)                                                                  \
  ImageStatus name(const T* src, T* dst, int32_t srcStep, int32_t dstStep, int32_t srcCols, int32_t srcRows,         \
                   int32_t dstWidth, int32_t dstHeight, double xRatio, double yRatio, double scale, int32_t mode) { \
    return CallGeneric<kDepth, kForm>(src, dst, srcStep, dstStep, srcCols, srcRows, dstWidth, dstHeight, xRatio,    \
                                      yRatio, scale, 0, mode);                                                      \
  }
// Here channels sets the pixel stride, so 1 or 2 gives kImageSizeError.
#define ZARN_NAMED_WORKER3(name, T, kDepth)                                                                        \
  ImageStatus name(const T* src, T* dst, int32_t srcStep, int32_t dstStep, int32_t srcCols, int32_t srcRows,         \
                   int32_t dstWidth, int32_t dstHeight, double xRatio, double yRatio, double scale, int32_t channels, \
                   int32_t mode) {                                                                                  \
    return CallGeneric<kDepth, 1>(src, dst, srcStep, dstStep, srcCols, srcRows, dstWidth, dstHeight, xRatio, yRatio, \
                                  scale, channels, mode);                                                           \
  }
// Forms 0, 1 and 2 are C1, C3 and AC4.
ZARN_NAMED_WORKER(SuperSample8uC1, uint8_t, 0, 0)
ZARN_NAMED_WORKER3(SuperSample8uC3, uint8_t, 0)
ZARN_NAMED_WORKER(SuperSample8uAC4, uint8_t, 0, 2)
ZARN_NAMED_WORKER(SuperSample16uC1, uint16_t, 1, 0)
ZARN_NAMED_WORKER3(SuperSample16uC3, uint16_t, 1)
ZARN_NAMED_WORKER(SuperSample16uAC4, uint16_t, 1, 2)
ZARN_NAMED_WORKER(SuperSample32fC1, float, 2, 0)
ZARN_NAMED_WORKER3(SuperSample32fC3, float, 2)
ZARN_NAMED_WORKER(SuperSample32fAC4, float, 2, 2)
#undef ZARN_NAMED_WORKER
#undef ZARN_NAMED_WORKER3
