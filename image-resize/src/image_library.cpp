// Entry points of the image library: each jumps through its table of processor variants.
#include "image_resize/image_library.h"

#include "image_resize/resize_core.h"
#include "image_resize/super_sample.h"
#include "variants.h"

int32_t CpuVariantIndex = 0;

namespace image_resize {

int32_t ActiveVariant() {
  const int32_t index = CpuVariantIndex;
  return index >= 0 && index < kCpuVariantCount && VariantSupported(index) ? index : 0;
}

namespace {

// Variant k hands interpolation 8 with both factors at most 1 (NaN is not) to the super-sampling resize of
// the same variant, everything else to its interpolating resize with three interleaved 8-bit channels.
template <int32_t kVariant>
ImageStatus ResizeImageVariant(const uint8_t* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi, uint8_t* dst,
                               int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor,
                               ResizeInterpolation interpolation) {
  if (interpolation == kResizeSuperSample && xFactor <= 1.0 && yFactor <= 1.0) {
    return SuperSampleResizeVariant(kVariant, src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xFactor, yFactor,
                                    3, 3, 0, 0);
  }
  return ResizeCoreVariant(kVariant, src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xFactor, yFactor, 0.0, 0.0,
                           3, 3, 0, 0, interpolation);
}

using ResizeImageEntry = decltype(&ResizeImageVariant<0>);
const ResizeImageEntry kResizeImageVariants[kCpuVariantCount] = {
    ResizeImageVariant<0>, ResizeImageVariant<1>, ResizeImageVariant<2>, ResizeImageVariant<3>};

}  // namespace
}  // namespace image_resize

using namespace image_resize;

ImageStatus ResizeImage(const uint8_t* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi, uint8_t* dst,
                        int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor,
                        ResizeInterpolation interpolation) {
  return kResizeImageVariants[ActiveVariant()](src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xFactor, yFactor,
                                               interpolation);
}

ImageStatus ReorderChannels(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size,
                            const int32_t* order) {
  return kReorderChannelsVariants[ActiveVariant()](src, srcStep, dst, dstStep, size, order);
}

ImageStatus ReorderChannelsInPlace(uint8_t* image, int32_t step, ImageSize size, const int32_t* order) {
  return kReorderChannelsInPlaceVariants[ActiveVariant()](image, step, size, order);
}
