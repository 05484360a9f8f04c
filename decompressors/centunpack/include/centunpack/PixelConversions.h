// The two 4:2:2 conversions the DV100 decoder applies to every decoded frame, each entered through a table of
// processor variants. Rows are taken in memory order, so a top-down source gives a top-down destination.
#pragma once

#include <cstdint>

using PixelConvStatus = int32_t;
constexpr PixelConvStatus kPixelConvOk = 0;
constexpr PixelConvStatus kPixelConvBadSize = -6;
constexpr PixelConvStatus kPixelConvNullPointer = -8;
// SetPixelConvVariant's answer for a processor type code it does not know.
constexpr int32_t kPixelConvUnknownProcessor = 21;

// Entry of both variant tables that every conversion runs: 0 generic, 1 and 2 SSE2, 3 and 4 SSSE3 (the byte
// reorder stays SSE2 there). Zero at load; only SetPixelConvVariant writes it.
extern int32_t PixelConvVariantIndex;
constexpr int32_t kPixelConvVariantCount = 5;

// YUY2 (Y0 Cb Y1 Cr) to UYVY (Cb Y0 Cr Y1), the width rounded down to even: an odd last pixel is not written.
// Steps are in bytes; source and destination must not overlap.
PixelConvStatus ConvertYuy2ToUyvy(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                  int32_t width, int32_t height);

// UYVY to 24-bit blue, green, red pixels, the luma taken without offset or scale. An odd last pixel of a row
// takes its red difference from the pair before it (from its own blue difference when the width is 1).
PixelConvStatus ConvertUyvyToBgr24(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                   int32_t width, int32_t height);

// Sets PixelConvVariantIndex from a processor type code; kPixelConvUnknownProcessor for a code not in the map,
// leaving the index as it was.
int32_t SetPixelConvVariant(int32_t processorType);
