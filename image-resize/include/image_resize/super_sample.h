// Downscaling by area averaging: the super-sampling branch of ResizeImage.
#pragma once

#include <cstdint>

#include "image_resize/image_library.h"

// Which of the two ratios (source pixels per destination pixel) are whole numbers.
enum SuperSampleMode : int32_t {
  kSuperSampleWholeXWholeY = 0,
  kSuperSampleWholeXPartY = 1,
  kSuperSamplePartXWholeY = 2,
  kSuperSamplePartXPartY = 3,
};

// Same arguments and checks as ResizeCore, with factors meant to lie in (0, 1]. channels: elements per
// interleaved pixel; layout 1 one channel, 4 four channels, any other the first three of `channels`;
// depth 0 8-bit, 1 16-bit, 2 float (any other does nothing); planar as for ResizeCore.
ImageStatus SuperSampleResize(const void* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi, void* dst,
                              int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor,
                              int32_t channels, int32_t layout, int32_t depth, int32_t planar);
ImageStatus SuperSampleResizeVariant(int32_t variant, const void* src, ImageSize srcSize, int32_t srcStep,
                                     ImageRect srcRoi, void* dst, int32_t dstStep, ImageSize dstSize,
                                     double xFactor, double yFactor, int32_t channels, int32_t layout,
                                     int32_t depth, int32_t planar);

// Workers, called by SuperSampleResize once the arguments are checked. src is the region's first pixel;
// srcCols source columns of every row and srcRows source rows are available; boxes reaching past them
// repeat the last available column or row. Steps in bytes.
#define ZARN_SUPER_SAMPLE_WORKER(name, T, ...)                                                              \
  ImageStatus name(const T* src, T* dst, int32_t srcStep, int32_t dstStep, int32_t srcCols, int32_t srcRows, \
                   int32_t dstWidth, int32_t dstHeight, double xRatio, double yRatio, double scale,           \
                   __VA_ARGS__ int32_t mode)
ZARN_SUPER_SAMPLE_WORKER(SuperSample8uC1, uint8_t, );
ZARN_SUPER_SAMPLE_WORKER(SuperSample8uC3, uint8_t, int32_t channels, );
ZARN_SUPER_SAMPLE_WORKER(SuperSample8uAC4, uint8_t, );
ZARN_SUPER_SAMPLE_WORKER(SuperSample16uC1, uint16_t, );
ZARN_SUPER_SAMPLE_WORKER(SuperSample16uC3, uint16_t, int32_t channels, );
ZARN_SUPER_SAMPLE_WORKER(SuperSample16uAC4, uint16_t, );
ZARN_SUPER_SAMPLE_WORKER(SuperSample32fC1, float, );
ZARN_SUPER_SAMPLE_WORKER(SuperSample32fC3, float, int32_t channels, );
ZARN_SUPER_SAMPLE_WORKER(SuperSample32fAC4, float, );
#undef ZARN_SUPER_SAMPLE_WORKER
