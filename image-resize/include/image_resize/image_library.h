// Image resampling library: resize and channel reorder of 8-bit three-channel pictures.
// Plain functions without state; every entry returns an ImageStatus and writes nothing when a check fails.
#pragma once

#include <cstdint>

struct ImageSize {
  int32_t width;
  int32_t height;
};

// A region of interest of a source picture; (x, y) is its top-left pixel.
struct ImageRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// 0 success, negative an error, positive a warning.
using ImageStatus = int32_t;
constexpr ImageStatus kImageOk = 0;
constexpr ImageStatus kImageSizeError = -6;            // size, count or region value out of range
constexpr ImageStatus kImageNullPointer = -8;
constexpr ImageStatus kImageMemoryError = -9;          // a work buffer could not be allocated
constexpr ImageStatus kImageStepError = -14;           // row step not above 0
constexpr ImageStatus kImageInterpolationError = -22;
constexpr ImageStatus kImageFactorError = -23;         // scale factor not above 0
constexpr ImageStatus kImageChannelOrderError = -60;
constexpr ImageStatus kImageTooSmall = -201;           // the scaled region is below half a pixel
constexpr ImageStatus kImageRegionOutside = 29;        // region origin outside the source: nothing done

using ResizeInterpolation = int32_t;
constexpr ResizeInterpolation kResizeNearest = 1;
constexpr ResizeInterpolation kResizeLinear = 2;
constexpr ResizeInterpolation kResizeCubic = 4;
constexpr ResizeInterpolation kResizeSuperSample = 8;
constexpr ResizeInterpolation kResizeLanczos = 16;

// Processor variant run by every entry: 0 generic, 1 SSE and MMX, 2 SSE2, 3 SSE2 and SSE3. Zero at load.
extern int32_t CpuVariantIndex;
constexpr int32_t kCpuVariantCount = 4;

// Scales a region of an interleaved 8-bit three-channel picture by the two factors (destination pixels per
// source pixel). Steps are in bytes and may be negative (rows going upwards in memory). The destination size
// is the most that is written.
ImageStatus ResizeImage(const uint8_t* src, ImageSize srcSize, int32_t srcStep, ImageRect srcRoi, uint8_t* dst,
                        int32_t dstStep, ImageSize dstSize, double xFactor, double yFactor,
                        ResizeInterpolation interpolation);

// Destination channel c = source channel order[c], for every pixel. Source and destination must not overlap.
ImageStatus ReorderChannels(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size,
                            const int32_t* order);

// The same permutation within one picture; every pixel's bytes are read before any of them is written.
ImageStatus ReorderChannelsInPlace(uint8_t* image, int32_t step, ImageSize size, const int32_t* order);
