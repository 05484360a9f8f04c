// The variant tables behind the conversions, for the harness that runs every entry against the generic one.
#pragma once

#include "centunpack/PixelConversions.h"

using PixelConvEntry = PixelConvStatus (*)(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                           int32_t width, int32_t height);

extern const PixelConvEntry kYuy2ToUyvyVariants[kPixelConvVariantCount];
extern const PixelConvEntry kUyvyToBgr24Variants[kPixelConvVariantCount];

// Whether this processor can run an entry (entries 3 and 4 of the colour conversion need SSSE3).
bool PixelConvVariantSupported(int32_t index);
