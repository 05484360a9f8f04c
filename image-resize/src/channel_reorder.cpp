// Permutation of the three bytes of every pixel, into another buffer or in place.
#include <cstddef>

#include "variants.h"

namespace image_resize {
namespace {

ImageStatus CheckOrder(const int32_t* order) {
  for (int c = 0; c < 3; ++c) {
    if (order[c] < 0 || order[c] > 2) return kImageChannelOrderError;
  }
  return kImageOk;
}

// Row length in bytes and row count; a picture without row padding is one long row.
struct RowPlan {
  size_t bytes;
  int32_t rows;
};

RowPlan PlanRows(ImageSize size, bool unpadded) {
  const size_t length = 3 * static_cast<size_t>(size.width);
  if (unpadded) return {length * static_cast<size_t>(size.height), 1};
  return {length, size.height};
}

ImageStatus ReorderChannelsGeneric(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size,
                                   const int32_t* order) {
  if (!src || !dst || !order) return kImageNullPointer;
  if (size.width <= 0 || size.height <= 0) return kImageSizeError;
  if (srcStep <= 0 || dstStep <= 0) return kImageStepError;
  if (const ImageStatus status = CheckOrder(order); status != kImageOk) return status;
  const int32_t o0 = order[0], o1 = order[1], o2 = order[2];
  const RowPlan plan = PlanRows(size, srcStep == dstStep && srcStep == 3 * size.width);
  for (int32_t y = 0; y < plan.rows; ++y, src += srcStep, dst += dstStep) {
    for (size_t x = 0; x < plan.bytes; x += 3) {
      dst[x] = src[x + o0];
      dst[x + 1] = src[x + o1];
      dst[x + 2] = src[x + o2];
    }
  }
  return kImageOk;
}

ImageStatus ReorderChannelsInPlaceGeneric(uint8_t* image, int32_t step, ImageSize size, const int32_t* order) {
  if (!image || !order) return kImageNullPointer;
  if (size.width <= 0 || size.height <= 0) return kImageSizeError;
  if (step <= 0) return kImageStepError;
  if (const ImageStatus status = CheckOrder(order); status != kImageOk) return status;
  const int32_t o0 = order[0], o1 = order[1], o2 = order[2];
  const RowPlan plan = PlanRows(size, step == 3 * size.width);
  for (int32_t y = 0; y < plan.rows; ++y, image += step) {
    for (size_t x = 0; x < plan.bytes; x += 3) {
      uint8_t* p = image + x;
      const uint8_t b0 = p[o0], b1 = p[o1], b2 = p[o2];
      p[0] = b0;
      p[1] = b1;
      p[2] = b2;
    }
  }
  return kImageOk;
}

}  // namespace

const ReorderChannelsEntry kReorderChannelsVariants[kCpuVariantCount] = {
    ReorderChannelsGeneric, ReorderChannelsGeneric, ReorderChannelsGeneric, ReorderChannelsGeneric};
const ReorderChannelsInPlaceEntry kReorderChannelsInPlaceVariants[kCpuVariantCount] = {
    ReorderChannelsInPlaceGeneric, ReorderChannelsInPlaceGeneric, ReorderChannelsInPlaceGeneric,
    ReorderChannelsInPlaceGeneric};

}  // namespace image_resize
