// 32-byte aligned work buffers and the bulk helpers of the image library.
#pragma once

#include <cstdint>

#include "image_resize/image_library.h"

// Null when the count is 0 or negative, when the byte count does not fit 32 bits, or when memory is exhausted.
// The heap block's address is kept just before the returned pointer; release only with AlignedFree.
uint8_t* AlignedAlloc8u(int32_t count);
uint16_t* AlignedAlloc16u(int32_t count);
float* AlignedAlloc32f(int32_t count);
void AlignedFree(void* p);

// Sets exactly count bytes to zero: -8 for a null pointer, -6 for a count not above 0.
ImageStatus ZeroFill(void* p, int32_t count);
// Copies count 4-byte elements; the ranges must not overlap. -8 for a null pointer, -6 for a count not above 0.
ImageStatus CopyFloats(const void* src, void* dst, int32_t count);
