// 32-byte aligned heap blocks, zero-fill and float copy.
#include "image_resize/aligned_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "variants.h"

namespace {

constexpr uintptr_t kAlignment = 32;

// The heap block's address sits in the pointer-sized slot just before the aligned start.
void* AllocateAligned(int64_t bytes) {
  if (bytes <= 0 || bytes > std::numeric_limits<int32_t>::max() * int64_t{4}) return nullptr;
  void* block = std::malloc(static_cast<size_t>(bytes) + sizeof(void*) + kAlignment - 1);
  if (!block) return nullptr;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + kAlignment - 1) & ~(kAlignment - 1);
  void* p = reinterpret_cast<void*>(start);
  std::memcpy(static_cast<uint8_t*>(p) - sizeof(void*), &block, sizeof(void*));
  return p;
}

}  // namespace

uint8_t* AlignedAlloc8u(int32_t count) { return static_cast<uint8_t*>(AllocateAligned(count)); }

uint16_t* AlignedAlloc16u(int32_t count) { return static_cast<uint16_t*>(AllocateAligned(int64_t{2} * count)); }

float* AlignedAlloc32f(int32_t count) { return static_cast<float*>(AllocateAligned(int64_t{4} * count)); }

void AlignedFree(void* p) {
  if (!p) return;
  void* block;
  std::memcpy(&block, static_cast<uint8_t*>(p) - sizeof(void*), sizeof(void*));
  std::free(block);
}

namespace image_resize {

namespace {

ImageStatus CheckZeroFill(const void* p, int32_t count) {
  if (!p) return kImageNullPointer;
  return count <= 0 ? kImageSizeError : kImageOk;
}

// Clears single bytes up to the next multiple of `alignment`; returns where aligned stores may start.
uint8_t* ClearToBoundary(uint8_t* d, const uint8_t* end, uintptr_t alignment) {
  while (d < end && reinterpret_cast<uintptr_t>(d) % alignment != 0) *d++ = 0;
  return d;
}

}  // namespace

ImageStatus ZeroFillGeneric(void* p, int32_t count) {
  if (const ImageStatus status = CheckZeroFill(p, count); status != kImageOk) return status;
  std::memset(p, 0, static_cast<size_t>(count));
  return kImageOk;
}

#if defined(__x86_64__)
namespace {

// Stores of 8 bytes from the first 8-byte boundary; above 0x4FFF bytes they bypass the cache.
ImageStatus ZeroFill8(void* p, int32_t count) {
  if (const ImageStatus status = CheckZeroFill(p, count); status != kImageOk) return status;
  uint8_t* const end = static_cast<uint8_t*>(p) + count;
  uint8_t* d = ClearToBoundary(static_cast<uint8_t*>(p), end, 8);
  const bool stream = count > 0x4FFF;
  for (; end - d >= 8; d += 8) {
    if (stream) _mm_stream_si64(reinterpret_cast<long long*>(d), 0);
    else std::memset(d, 0, 8);
  }
  if (stream) _mm_sfence();
  while (d < end) *d++ = 0;
  return kImageOk;
}

// Stores of 16 bytes from the first 16-byte boundary, smaller ones at both ends; when more than 0x80000
// bytes remain past that boundary they bypass the cache.
ImageStatus ZeroFill16(void* p, int32_t count) {
  if (const ImageStatus status = CheckZeroFill(p, count); status != kImageOk) return status;
  uint8_t* const end = static_cast<uint8_t*>(p) + count;
  uint8_t* d = ClearToBoundary(static_cast<uint8_t*>(p), end, 16);
  const __m128i zero = _mm_setzero_si128();
  const bool stream = end - d > 0x80000;
  for (; end - d >= 16; d += 16) {
    if (stream) _mm_stream_si128(reinterpret_cast<__m128i*>(d), zero);
    else _mm_store_si128(reinterpret_cast<__m128i*>(d), zero);
  }
  if (stream) _mm_sfence();
  if (end - d >= 8) {
    std::memset(d, 0, 8);
    d += 8;
  }
  if (end - d >= 4) {
    std::memset(d, 0, 4);
    d += 4;
  }
  while (d < end) *d++ = 0;
  return kImageOk;
}

}  // namespace

const ZeroFillEntry kZeroFillVariants[kCpuVariantCount] = {ZeroFillGeneric, ZeroFill8, ZeroFill16, ZeroFill16};
#else
const ZeroFillEntry kZeroFillVariants[kCpuVariantCount] = {ZeroFillGeneric, ZeroFillGeneric, ZeroFillGeneric,
                                                           ZeroFillGeneric};
#endif

}  // namespace image_resize

ImageStatus ZeroFill(void* p, int32_t count) { return image_resize::ZeroFillGeneric(p, count); }

ImageStatus CopyFloats(const void* src, void* dst, int32_t count) {
  if (!src || !dst) return kImageNullPointer;
  if (count <= 0) return kImageSizeError;
  std::memcpy(dst, src, static_cast<size_t>(count) * 4);
  return kImageOk;
}
