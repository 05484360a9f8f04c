// 32-byte aligned heap blocks, zero-fill and float copy.
#include "image_resize/aligned_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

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

ImageStatus ZeroFillGeneric(void* p, int32_t count) {
  if (!p) return kImageNullPointer;
  if (count <= 0) return kImageSizeError;
  std::memset(p, 0, static_cast<size_t>(count));
  return kImageOk;
}

const ZeroFillEntry kZeroFillVariants[kCpuVariantCount] = {ZeroFillGeneric, ZeroFillGeneric, ZeroFillGeneric,
                                                           ZeroFillGeneric};

}  // namespace image_resize

ImageStatus ZeroFill(void* p, int32_t count) { return image_resize::ZeroFillGeneric(p, count); }

ImageStatus CopyFloats(const void* src, void* dst, int32_t count) {
  if (!src || !dst) return kImageNullPointer;
  if (count <= 0) return kImageSizeError;
  std::memcpy(dst, src, static_cast<size_t>(count) * 4);
  return kImageOk;
}
