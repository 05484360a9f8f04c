// The general interpolating resize behind ResizeImage, for one, three or four elements per pixel of 8-bit,
// 16-bit or float type, interleaved or planar.
#pragma once

#include <cstdint>

#include "image_resize/image_library.h"

// Element type of a picture.
constexpr int32_t kDepth8u = 0;
constexpr int32_t kDepth16u = 1;
constexpr int32_t kDepth32f = 2;

// layout 1: one element per pixel; 3: the first three of `channels` elements are resampled; 4: all four.
// planar: src and dst are arrays of plane pointers (three planes for layout 3, else four), each plane one
// element per pixel with the given steps. Steps are in bytes and may be negative. The shifts are added to
// the first source position of every column and row.
ImageStatus ResizeCore(const void* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi, void* dst,
                       int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor, double xShift,
                       double yShift, int32_t channels, int32_t layout, int32_t depth, int32_t planar,
                       ResizeInterpolation interpolation);

// The same, run by processor variant `variant` (0 to 3).
ImageStatus ResizeCoreVariant(int32_t variant, const void* src, ImageSize srcSize, int32_t srcStep,
                              ImageRect srcRoi, void* dst, int32_t dstStep, ImageSize dstSize, double xFactor,
                              double yFactor, double xShift, double yShift, int32_t channels, int32_t layout,
                              int32_t depth, int32_t planar, ResizeInterpolation interpolation);
