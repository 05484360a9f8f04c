// The block variants: the colour conversion 8 pixels at a time in 16-bit arithmetic, at the price of the
// generic rounding, and the byte reorder 32 pixels at a time.
#include "PixelConversionsInternal.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstdint>

namespace centunpack {

namespace {

#define ZARN_INLINE inline __attribute__((always_inline))

// B, G and R of 8 pixels as 16-bit lanes, from 16 bytes of UYVY. With y' = (Y - 16) x 128 and u' = (Cb - 128)
// x 128 the coefficients are fractions of 65536 x 16 (luma of 65536 x 16 / 128), and the results are in
// sixteenths until the final shift (8 rounds them).
ZARN_INLINE void ConvertBlock8(const uint8_t* src, __m128i& b, __m128i& g, __m128i& r) {
  const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i luma16 = _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(_mm_srli_epi16(group, 8), _mm_set1_epi16(16)), 7),
                                         _mm_set1_epi16(9539));
  const __m128i chroma =
      _mm_slli_epi16(_mm_sub_epi16(_mm_and_si128(group, _mm_set1_epi16(0x00FF)), _mm_set1_epi16(128)), 7);
  // Lanes hold Cb0 Cr0 Cb1 Cr1 ...; each pair's Cb and Cr go to both of its pixels.
  const __m128i u = _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i round = _mm_set1_epi16(8);
  b = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(luma16, _mm_mulhi_epi16(u, _mm_set1_epi16(17305))), round), 4);
  g = _mm_adds_epi16(luma16, _mm_mulhi_epi16(u, _mm_set1_epi16(-1747)));
  g = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(g, _mm_mulhi_epi16(v, _mm_set1_epi16(-4366))), round), 4);
  r = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(luma16, _mm_mulhi_epi16(v, _mm_set1_epi16(14686))), round), 4);
}

template <void (*StoreBlock)(__m128i, __m128i, __m128i, uint8_t*)>
ZARN_INLINE PixelConvStatus ConvertUyvyToBgr24Blocks(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst,
                                                     int32_t dstStep, int32_t width, int32_t height) {
  if (!pSrc || !pDst) return kPixelConvNullPointer;
  if (width < 1 || height < 1) return kPixelConvBadSize;
  const int32_t blockEnd = width & ~7;
  for (int32_t row = 0; row < height; row++) {
    const uint8_t* s = RowOf(pSrc, srcStep, row);
    uint8_t* d = RowOf(pDst, dstStep, row);
    for (int32_t x = 0; x < blockEnd; x += 8) {
      __m128i b, g, r;
      ConvertBlock8(s + x * 2, b, g, r);
      StoreBlock(b, g, r, d + x * 3);
    }
    ConvertUyvyRowGeneric(s, d, blockEnd, width);
  }
  return kPixelConvOk;
}

// SSE2 has no byte shuffle: the packed planes are interleaved through memory.
void StoreBlockSse2(__m128i b, __m128i g, __m128i r, uint8_t* dst) {
  alignas(16) uint8_t bg[16];
  alignas(16) uint8_t rr[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bg), _mm_packus_epi16(b, g));
  _mm_store_si128(reinterpret_cast<__m128i*>(rr), _mm_packus_epi16(r, r));
  for (int i = 0; i < 8; i++) {
    dst[i * 3] = bg[i];
    dst[i * 3 + 1] = bg[8 + i];
    dst[i * 3 + 2] = rr[i];
  }
}

__attribute__((target("ssse3"))) void StoreBlockSsse3(__m128i b, __m128i g, __m128i r, uint8_t* dst) {
  const __m128i bg = _mm_packus_epi16(b, g);   // B0..B7 G0..G7
  const __m128i rr = _mm_packus_epi16(r, r);   // R0..R7 twice
  const __m128i first = _mm_or_si128(
      _mm_shuffle_epi8(bg, _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5)),
      _mm_shuffle_epi8(rr, _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1)));
  const __m128i last = _mm_or_si128(
      _mm_shuffle_epi8(bg, _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
      _mm_shuffle_epi8(rr, _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), first);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), last);
}

ZARN_INLINE __m128i SwapBytes(__m128i x) { return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)); }

// One 64-byte block: each vector loaded, swapped and stored in turn.
template <bool kStream>
ZARN_INLINE void ReorderBlockInTurn(const uint8_t* s, uint8_t* d) {
  for (int i = 0; i < 4; i++) {
    const __m128i x = SwapBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 16)));
    if constexpr (kStream) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + i * 16), x);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 16), x);
    }
  }
}

// The same block with the four loads issued before any store.
template <bool kStream>
ZARN_INLINE void ReorderBlockPaired(const uint8_t* s, uint8_t* d) {
  __m128i x[4];
  for (int i = 0; i < 4; i++) x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 16));
  for (int i = 0; i < 4; i++) {
    if constexpr (kStream) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + i * 16), SwapBytes(x[i]));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 16), SwapBytes(x[i]));
    }
  }
}

template <void (*StreamBlock)(const uint8_t*, uint8_t*), void (*StoreBlock)(const uint8_t*, uint8_t*)>
ZARN_INLINE PixelConvStatus ConvertYuy2ToUyvyBlocks(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst,
                                                    int32_t dstStep, int32_t width, int32_t height) {
  if (!pSrc || !pDst) return kPixelConvNullPointer;
  if (height < 1 || width < 2) return kPixelConvBadSize;
  const int32_t rowBytes = (width & ~1) * 2;
  const int32_t blockBytes = rowBytes & ~63;
  // Large pictures bypass the cache when every row of the destination starts on a 16-byte boundary.
  const bool stream = (static_cast<int64_t>(srcStep) + dstStep) * height > 524288 &&
                      reinterpret_cast<uintptr_t>(pDst) % 16 == 0 && dstStep % 16 == 0;
  for (int32_t row = 0; row < height; row++) {
    const uint8_t* s = RowOf(pSrc, srcStep, row);
    uint8_t* d = RowOf(pDst, dstStep, row);
    for (int32_t i = 0; i < blockBytes; i += 64) {
      if (stream) {
        StreamBlock(s + i, d + i);
      } else {
        StoreBlock(s + i, d + i);
      }
    }
    for (int32_t i = blockBytes; i < rowBytes; i += 4) {
      d[i] = s[i + 1];
      d[i + 1] = s[i];
      d[i + 2] = s[i + 3];
      d[i + 3] = s[i + 2];
    }
  }
  if (stream) _mm_sfence();
  return kPixelConvOk;
}

}  // namespace

PixelConvStatus ConvertUyvyToBgr24Sse2(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                       int32_t width, int32_t height) {
  return ConvertUyvyToBgr24Blocks<StoreBlockSse2>(pSrc, srcStep, pDst, dstStep, width, height);
}

__attribute__((target("ssse3"))) PixelConvStatus ConvertUyvyToBgr24Ssse3(const uint8_t* pSrc, int32_t srcStep,
                                                                          uint8_t* pDst, int32_t dstStep,
                                                                          int32_t width, int32_t height) {
  return ConvertUyvyToBgr24Blocks<StoreBlockSsse3>(pSrc, srcStep, pDst, dstStep, width, height);
}

PixelConvStatus ConvertYuy2ToUyvySse2(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                      int32_t width, int32_t height) {
  return ConvertYuy2ToUyvyBlocks<ReorderBlockInTurn<true>, ReorderBlockInTurn<false>>(pSrc, srcStep, pDst,
                                                                                     dstStep, width, height);
}

PixelConvStatus ConvertYuy2ToUyvySse2Paired(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                            int32_t width, int32_t height) {
  return ConvertYuy2ToUyvyBlocks<ReorderBlockPaired<true>, ReorderBlockPaired<false>>(pSrc, srcStep, pDst,
                                                                                     dstStep, width, height);
}

}  // namespace centunpack
