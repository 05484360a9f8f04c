// Pixel forms and result conversion shared by the resize kernels.
#pragma once

#include <cstdint>
#include <type_traits>

#include "resize_kernels.h"

namespace image_resize {

// kThree: the first three of `channels` interleaved elements; kOne: one element per pixel (layout 1 or a
// plane); kFour: four interleaved elements, all resampled.
enum class PixelForm { kThree, kOne, kFour };

template <PixelForm F>
constexpr int kValuesPerPixel = F == PixelForm::kOne ? 1 : F == PixelForm::kFour ? 4 : 3;

// Elements from one pixel to the next, in source and destination alike.
template <PixelForm F>
inline ptrdiff_t PixelStride(const KernelArgs& a) {
  if constexpr (F == PixelForm::kOne) return 1;
  if constexpr (F == PixelForm::kFour) return 4;
  return a.channels;
}

// Integer results: trunc(v + 0.5000001) clamped to the element's range; floats stay unrounded.
template <typename T>
inline T StoreResult(float v) {
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else {
    constexpr float kMax = std::is_same_v<T, uint8_t> ? 255.0f : 65535.0f;
    float r = v + 0.5000001f;
    r = r > 0.0f ? r : 0.0f;
    r = r < kMax ? r : kMax;
    return static_cast<T>(static_cast<int32_t>(r));
  }
}

// The kernels come as templates over element type and pixel form; the interleaved entries pick the form
// from the layout.
template <template <typename, PixelForm> class K, typename T>
void InterleavedEntry(const KernelArgs& a) {
  if (a.layout == 4) {
    K<T, PixelForm::kFour>::Run(a);
  } else {
    K<T, PixelForm::kThree>::Run(a);
  }
}

template <template <typename, PixelForm> class K, typename T>
void OneElementEntry(const KernelArgs& a) {
  K<T, PixelForm::kOne>::Run(a);
}

// The six table entries of one interpolation: interleaved 8u, 16u, 32f, then one element per pixel.
#define ZARN_KERNEL_GROUP(K)                                                                          \
  {InterleavedEntry<K, uint8_t>, InterleavedEntry<K, uint16_t>, InterleavedEntry<K, float>,            \
   OneElementEntry<K, uint8_t>, OneElementEntry<K, uint16_t>, OneElementEntry<K, float>}

}  // namespace image_resize
