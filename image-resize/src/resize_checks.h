// Argument checks and written-size rule shared by the interpolating and the super-sampling resize.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image_resize/image_library.h"

namespace image_resize {

// Keeps a scaled extent that lies a hair below a whole number from losing that pixel.
constexpr double kSizeGuard = 0.0000001;

// Null pointers, source size, region, region origin inside the source, destination size and the two
// factors, in that order. A NaN factor fails like one not above 0.
inline ImageStatus CheckResizeArguments(const void* src, ImageSize srcSize, ImageRect roi, const void* dst,
                                        ImageSize dstSize, double xFactor, double yFactor) {
  if (!src || !dst) return kImageNullPointer;
  if (srcSize.width <= 0 || srcSize.height <= 0 || roi.x < 0 || roi.y < 0 || roi.width <= 0 || roi.height <= 0)
    return kImageSizeError;
  if (roi.x >= srcSize.width || roi.y >= srcSize.height) return kImageRegionOutside;
  if (dstSize.width <= 0 || dstSize.height <= 0) return kImageSizeError;
  if (!(xFactor > 0) || !(yFactor > 0)) return kImageFactorError;
  return kImageOk;
}

// The region never reaches past the source's right or bottom edge; its origin stays where it is.
inline ImageRect ClipRegion(ImageSize srcSize, ImageRect roi) {
  if (roi.width > srcSize.width - roi.x) roi.width = srcSize.width - roi.x;
  if (roi.height > srcSize.height - roi.y) roi.height = srcSize.height - roi.y;
  return roi;
}

// trunc(scaled + guard), never more than the destination allows; 1 for a scaled extent of half a pixel or
// more. False when the extent is below half a pixel.
inline bool WrittenExtent(double scaled, int32_t limit, int32_t* extent) {
  const double v = scaled + kSizeGuard;
  if (v >= limit) {
    *extent = limit;
  } else if (v >= 1.0) {
    *extent = static_cast<int32_t>(v);
  } else if (v >= 0.5) {
    *extent = 1;
  } else {
    return false;
  }
  return true;
}

// The written size for a clipped region, width before height.
inline ImageStatus WrittenSize(ImageRect roi, ImageSize dstSize, double xFactor, double yFactor, ImageSize* size) {
  if (!WrittenExtent(roi.width * xFactor, dstSize.width, &size->width)) return kImageTooSmall;
  if (!WrittenExtent(roi.height * yFactor, dstSize.height, &size->height)) return kImageTooSmall;
  return kImageOk;
}

// Byte offset of the region's first pixel.
inline ptrdiff_t RegionOffset(ImageRect roi, int32_t step, ptrdiff_t pixelBytes) {
  return static_cast<ptrdiff_t>(roi.y) * step + roi.x * pixelBytes;
}

// Planar pictures come as arrays of plane pointers: three planes for layout 3, four for any other. A missing
// plane is refused before anything is written.
inline int PlaneCount(int32_t layout) { return layout == 3 ? 3 : 4; }

inline bool PlanesPresent(const void* src, const void* dst, int planes) {
  for (int plane = 0; plane < planes; ++plane) {
    if (!static_cast<const void* const*>(src)[plane] || !static_cast<void* const*>(dst)[plane]) return false;
  }
  return true;
}

}  // namespace image_resize
