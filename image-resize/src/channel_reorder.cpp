// Permutation of the three bytes of every pixel, into another buffer or in place.
#include <cstddef>
#include <cstring>
#include <utility>

#include "variants.h"

namespace image_resize {
namespace {

// Each entry must name source byte 0, 1 or 2; repeats are accepted, so {0, 0, 0} copies byte 0
// into all three destination bytes.
ImageStatus CheckOrder(const int32_t* order) {
  for (int c = 0; c < 3; ++c) {
    if (order[c] < 0 || order[c] > 2) return kImageChannelOrderError;
  }
  return kImageOk;
}

// Pointers, size, steps (source before destination), then the order.
ImageStatus CheckCopy(const uint8_t* src, int32_t srcStep, const uint8_t* dst, int32_t dstStep, ImageSize size,
                      const int32_t* order) {
  if (!src || !dst || !order) return kImageNullPointer;
  if (size.width <= 0 || size.height <= 0) return kImageSizeError;
  // Negative steps, which ResizeImage accepts, are refused here with kImageStepError.
  if (srcStep <= 0 || dstStep <= 0) return kImageStepError;
  return CheckOrder(order);
}

ImageStatus CheckInPlace(const uint8_t* image, int32_t step, ImageSize size, const int32_t* order) {
  if (!image || !order) return kImageNullPointer;
  // The one picture is passed as both source and destination, so the in-place form gives the same
  // checks and error codes as the copy.
  return CheckCopy(image, step, image, step, size, order);
}

// Row length in bytes and row count; a picture without row padding is one long row.
struct RowPlan {
  size_t bytes;
  int32_t rows;
};

// unpadded holds when the row step equals 3 * width, so rows lie back to back; for 4 by 2 pixels
// this gives one row of 24 bytes instead of two rows of 12.
RowPlan PlanRows(ImageSize size, bool unpadded) {
  const size_t length = 3 * static_cast<size_t>(size.width);
  if (unpadded) return {length * static_cast<size_t>(size.height), 1};
  return {length, size.height};
}

ImageStatus ReorderChannelsGeneric(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size,
                                   const int32_t* order) {
  if (const ImageStatus status = CheckCopy(src, srcStep, dst, dstStep, size, order); status != kImageOk) return status;
  const int32_t o0 = order[0], o1 = order[1], o2 = order[2];
  // Both steps must equal the unpadded row length to walk the pictures as one row; otherwise their
  // rows would drift apart.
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
  if (const ImageStatus status = CheckInPlace(image, step, size, order); status != kImageOk) return status;
  const int32_t o0 = order[0], o1 = order[1], o2 = order[2];
  const RowPlan plan = PlanRows(size, step == 3 * size.width);
  for (int32_t y = 0; y < plan.rows; ++y, image += step) {
    for (size_t x = 0; x < plan.bytes; x += 3) {
      uint8_t* p = image + x;
      // All three bytes are read before any is written because p[o0] may be a byte already
      // overwritten; with bytes A B C and order {1, 2, 0}, writing in turn would give B C B
      // instead of B C A.
      const uint8_t b0 = p[o0], b1 = p[o1], b2 = p[o2];
      p[0] = b0;
      p[1] = b1;
      p[2] = b2;
    }
  }
  return kImageOk;
}

// Four pixels as three 32-bit words once the destination is 4-byte aligned; single pixels around them.
void ReorderRowInWords(const uint8_t* src, uint8_t* dst, size_t pixels, const int32_t* order) {
  const int32_t o0 = order[0], o1 = order[1], o2 = order[2];
  auto one = [&](size_t x) {
    const uint8_t* s = src + 3 * x;
    const uint8_t b0 = s[o0], b1 = s[o1], b2 = s[o2];  // read first: the in-place routine shares this
    dst[3 * x] = b0;
    dst[3 * x + 1] = b1;
    dst[3 * x + 2] = b2;
  };
  size_t x = 0;
  // Single pixels run until dst + 3x is a multiple of 4; as 3 and 4 share no factor this takes at
  // most three pixels, e.g. one pixel when dst leaves remainder 1.
  for (; x < pixels && reinterpret_cast<uintptr_t>(dst + 3 * x) % 4 != 0; ++x) one(x);
  // Each group of four pixels is 12 bytes, so once the first group is aligned every later one
  // starts on a 4-byte boundary too.
  for (; x + 4 <= pixels; x += 4) {
    const uint8_t* s = src + 3 * x;
    uint8_t b[12];
    for (int q = 0; q < 4; ++q) {
      b[3 * q] = s[3 * q + o0];
      b[3 * q + 1] = s[3 * q + o1];
      b[3 * q + 2] = s[3 * q + o2];
    }
    std::memcpy(dst + 3 * x, b, sizeof b);  // three aligned 32-bit stores
  }
  // The last zero to three pixels go singly.
  for (; x < pixels; ++x) one(x);
}

ImageStatus ReorderChannelsWords(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size,
                                 const int32_t* order) {
  if (const ImageStatus status = CheckCopy(src, srcStep, dst, dstStep, size, order); status != kImageOk) return status;
  const RowPlan plan = PlanRows(size, srcStep == dstStep && srcStep == 3 * size.width);
  for (int32_t y = 0; y < plan.rows; ++y, src += srcStep, dst += dstStep) ReorderRowInWords(src, dst, plan.bytes / 3, order);
  return kImageOk;
}

// Swaps bytes 0 and 2 of every pixel, four pixels (three aligned words) at a time.
void SwapOuterBytes(uint8_t* row, size_t pixels) {
  auto one = [&](size_t x) { std::swap(row[3 * x], row[3 * x + 2]); };
  size_t x = 0;
  for (; x < pixels && reinterpret_cast<uintptr_t>(row + 3 * x) % 4 != 0; ++x) one(x);
  for (; x + 4 <= pixels; x += 4) {
    uint8_t b[12];
    std::memcpy(b, row + 3 * x, sizeof b);
    for (int q = 0; q < 4; ++q) std::swap(b[3 * q], b[3 * q + 2]);
    std::memcpy(row + 3 * x, b, sizeof b);
  }
  for (; x < pixels; ++x) one(x);
}

ImageStatus ReorderChannelsInPlaceWords(uint8_t* image, int32_t step, ImageSize size, const int32_t* order) {
  if (const ImageStatus status = CheckInPlace(image, step, size, order); status != kImageOk) return status;
  // Only order {2, 1, 0}, which exchanges the first and last byte, takes the swap path; any other
  // order goes through the word routine with the image as both source and destination.
  const bool swap = order[0] == 2 && order[1] == 1 && order[2] == 0;
  const RowPlan plan = PlanRows(size, step == 3 * size.width);
  for (int32_t y = 0; y < plan.rows; ++y, image += step) {
    if (swap) SwapOuterBytes(image, plan.bytes / 3);
    else ReorderRowInWords(image, image, plan.bytes / 3, order);
  }
  return kImageOk;
}

}  // namespace

// Variant 0 runs the byte-by-byte routines; variants 1 to 3 share the word routines.
const ReorderChannelsEntry kReorderChannelsVariants[kCpuVariantCount] = {
    ReorderChannelsGeneric, ReorderChannelsWords, ReorderChannelsWords, ReorderChannelsWords};
const ReorderChannelsInPlaceEntry kReorderChannelsInPlaceVariants[kCpuVariantCount] = {
    ReorderChannelsInPlaceGeneric, ReorderChannelsInPlaceWords, ReorderChannelsInPlaceWords,
    ReorderChannelsInPlaceWords};

}  // namespace image_resize
