// The entries of the conversions, their generic variants and the processor-type map.
#include "PixelConversionRows.h"
#include "PixelConversionsInternal.h"

#include <algorithm>

using namespace centunpack;

int32_t PixelConvVariantIndex = 0;

namespace {

inline uint8_t Clamp255(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Studio-range BT.709 to full-range RGB in fixed point of 1/65536: luma 16..235 stretched to 0..255, chroma
// 16..240 to the full colour difference. A pair's chroma terms (with the 32768 that rounds to nearest) are shared
// by its two pixels; each pixel adds its own luma term before the shift.
struct ChromaTerms {
  int32_t blue, green, red;
};
inline ChromaTerms GenericChroma(int32_t u, int32_t v) {
  return {kBlueU * u + 32768, -kGreenU * u - kGreenV * v + 32768, kRedV * v + 32768};
}

inline void GenericPixel(int32_t y, const ChromaTerms& c, uint8_t* bgr) {
  const int32_t luma = (y - 16) * kLuma;
  bgr[0] = Clamp255((luma + c.blue) >> 16);
  bgr[1] = Clamp255((luma + c.green) >> 16);
  bgr[2] = Clamp255((luma + c.red) >> 16);
}

}  // namespace

namespace centunpack {

void ConvertUyvyRowGeneric(const uint8_t* src, uint8_t* dst, int32_t first, int32_t width) {
  const int32_t pairsEnd = width & ~1;
  int32_t x = first;
  for (; x < pairsEnd; x += 2) {
    const uint8_t* s = src + x * 2;
    uint8_t* d = dst + x * 3;
    const ChromaTerms c = GenericChroma(s[0] - 128, s[2] - 128);
    GenericPixel(s[1], c, d);
    GenericPixel(s[3], c, d + 3);
  }
  if (x < width) {
    // The half group Cb Y: red difference from the pair before, or from its own Cb when there is none.
    const uint8_t* s = src + x * 2;
    const int32_t u = s[0] - 128;
    const int32_t v = (x >= 2 ? s[-2] : s[0]) - 128;
    GenericPixel(s[1], GenericChroma(u, v), dst + x * 3);
  }
}

PixelConvStatus ConvertYuy2ToUyvyGeneric(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                         int32_t width, int32_t height) {
  if (!pSrc || !pDst) return kPixelConvNullPointer;
  if (height < 1 || width < 2) return kPixelConvBadSize;
  const int32_t rowBytes = (width & ~1) * 2;
  const PixelConvRowKernels& rows = BestPixelConvRows();
  for (int32_t r = 0; r < height; r++) rows.yuy2ToUyvy(RowOf(pSrc, srcStep, r), RowOf(pDst, dstStep, r), rowBytes);
  return kPixelConvOk;
}

PixelConvStatus ConvertUyvyToBgr24Generic(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                          int32_t width, int32_t height) {
  if (!pSrc || !pDst) return kPixelConvNullPointer;
  if (width < 1 || height < 1) return kPixelConvBadSize;
  const PixelConvRowKernels& rows = BestPixelConvRows();
  for (int32_t r = 0; r < height; r++) rows.uyvyToBgr24(RowOf(pSrc, srcStep, r), RowOf(pDst, dstStep, r), width);
  return kPixelConvOk;
}

namespace {

void UyvyToBgr24RowScalar(const uint8_t* src, uint8_t* dst, int32_t width) {
  ConvertUyvyRowGeneric(src, dst, 0, width);
}

void Yuy2ToUyvyRowScalar(const uint8_t* s, uint8_t* d, int32_t bytes) {
  for (int32_t i = 0; i < bytes; i += 4) {
    d[i] = s[i + 1];
    d[i + 1] = s[i];
    d[i + 2] = s[i + 3];
    d[i + 3] = s[i + 2];
  }
}

}  // namespace

const PixelConvRowKernels kPixelConvRowsScalar = {
    .name = "scalar", .uyvyToBgr24 = UyvyToBgr24RowScalar, .yuy2ToUyvy = Yuy2ToUyvyRowScalar};

int PixelConvRowVariants(const PixelConvRowKernels** variants, int capacity) {
  int count = 0;
  if (count < capacity) variants[count++] = &kPixelConvRowsScalar;
  if (__builtin_cpu_supports("avx2") && count < capacity) variants[count++] = &kPixelConvRowsAvx2;
  return count;
}

const PixelConvRowKernels& BestPixelConvRows() {
  static const PixelConvRowKernels* best = [] {
    const PixelConvRowKernels* variants[2] = {};
    return variants[PixelConvRowVariants(variants, 2) - 1];
  }();
  return *best;
}

}  // namespace centunpack

// Entries 1 and 2 are one routine, as are 3 and 4.
const PixelConvEntry kYuy2ToUyvyVariants[kPixelConvVariantCount] = {
    ConvertYuy2ToUyvyGeneric, ConvertYuy2ToUyvySse2, ConvertYuy2ToUyvySse2, ConvertYuy2ToUyvySse2Paired,
    ConvertYuy2ToUyvySse2Paired};
const PixelConvEntry kUyvyToBgr24Variants[kPixelConvVariantCount] = {
    ConvertUyvyToBgr24Generic, ConvertUyvyToBgr24Sse2, ConvertUyvyToBgr24Sse2, ConvertUyvyToBgr24Ssse3,
    ConvertUyvyToBgr24Ssse3};

bool PixelConvVariantSupported(int32_t index) {
  if (index < 0 || index >= kPixelConvVariantCount) return false;
  if (index >= 3) return __builtin_cpu_supports("ssse3");
  return true;   // SSE2 is part of x86-64
}

namespace {

// An index this processor cannot run falls back to the generic entry rather than fault.
int32_t ActiveEntry() {
  const int32_t index = PixelConvVariantIndex;
  return PixelConvVariantSupported(index) ? index : 0;
}

}  // namespace

PixelConvStatus ConvertYuy2ToUyvy(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                  int32_t width, int32_t height) {
  return kYuy2ToUyvyVariants[ActiveEntry()](pSrc, srcStep, pDst, dstStep, width, height);
}

PixelConvStatus ConvertUyvyToBgr24(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                   int32_t width, int32_t height) {
  return kUyvyToBgr24Variants[ActiveEntry()](pSrc, srcStep, pDst, dstStep, width, height);
}

int32_t SetPixelConvVariant(int32_t processorType) {
  for (const ProcessorTypeEntry& entry : kProcessorTypeMap) {
    if (entry.processorType == processorType) {
      PixelConvVariantIndex = entry.variant;
      return 0;
    }
  }
  return kPixelConvUnknownProcessor;
}
