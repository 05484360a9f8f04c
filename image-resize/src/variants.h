// Processor variants: which one runs, and the variant tables of the entries.
#pragma once

#include <cstdint>

#include "image_resize/image_library.h"

namespace image_resize {

// Whether this processor can run variant `index` (1 SSE and MMX, 2 SSE2, 3 SSE2 and SSE3).
bool VariantSupported(int32_t index);

// CpuVariantIndex when this processor can run that variant, else the generic variant 0.
int32_t ActiveVariant();

using ReorderChannelsEntry = ImageStatus (*)(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                             ImageSize size, const int32_t* order);
using ReorderChannelsInPlaceEntry = ImageStatus (*)(uint8_t* image, int32_t step, ImageSize size,
                                                    const int32_t* order);
extern const ReorderChannelsEntry kReorderChannelsVariants[kCpuVariantCount];
extern const ReorderChannelsInPlaceEntry kReorderChannelsInPlaceVariants[kCpuVariantCount];

using ZeroFillEntry = ImageStatus (*)(void* p, int32_t count);
extern const ZeroFillEntry kZeroFillVariants[kCpuVariantCount];

}  // namespace image_resize
