#include "DNxHDDecoder.h"

#include "DNxHDDecoderFormats.h"

#include <dshow.h>

#include <tmmintrin.h>

#include <climits>
#include <cstring>
#include <new>

namespace {

// What the codec library is told of a decoding stream; the library reads them, the decoder does not.
constexpr int32_t kDecoderParams[13] = {2, 8, 4, 1, 64, 1, 0, 64, 1, 1, 1, 16, 1};

void CopyThreeOfFourPlain(const BYTE* pWork, BYTE* pDest, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    pDest[0] = pWork[0];
    pDest[1] = pWork[1];
    pDest[2] = pWork[2];
    pDest += 3;
    pWork += 4;
  }
}

// Sixteen pixels a step: four loads, each shuffled down to its 12 bytes, stored as three.
__attribute__((target("ssse3"))) void CopyThreeOfFourSsse3(const BYTE* pWork, BYTE* pDest, size_t pixels) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16, pWork += 64, pDest += 48) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pWork)), pack);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pWork + 16)), pack);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pWork + 32)), pack);
    const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pWork + 48)), pack);
    // a's 12 bytes and b's first 4; b's last 8 and c's first 8; c's last 4 and d's 12.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pDest), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pDest + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pDest + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  CopyThreeOfFourPlain(pWork, pDest, pixels - i);
}

// Bytes 0, 1 and 2 of every 4-byte pixel, one pixel after the other.
void CopyThreeOfFour(const BYTE* pWork, BYTE* pDest, size_t pixels) {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3)
    CopyThreeOfFourSsse3(pWork, pDest, pixels);
  else
    CopyThreeOfFourPlain(pWork, pDest, pixels);
}

}  // namespace

void DNxHDDecoder::DeleteCodec() {
  if (!m_pCodec) return;
  DeleteAvidOptimizedDNxHDCodec(m_pCodec);
  FinalAvidOptimizedDNxHDCleanUp();
  m_pCodec = nullptr;
}

HRESULT DNxHDDecoder::Configure(DWORD compressionId) {
  const DNxHDDecoderFormat* format = FindDNxHDDecoderFormat(compressionId);
  if (!format) {
    OutputDebugStringA("DNxHDDecoder::Init - Invalid Compression ID");
    return E_INVALIDARG;
  }
  OutputDebugStringA(format->message);

  m_pWork.reset();
  DeleteCodec();
  m_CompressionId = compressionId;
  m_FrameWidth = format->width;
  m_FrameHeight = format->height;
  m_pWork = win32::AllocateVirtualBytes(static_cast<size_t>(m_FrameWidth) * m_FrameHeight * 4);

  InitializeAvidOptimizedDNxHDCodec();
  m_pCodec = CreateAvidOptimizedDNxHDCodec();
  if (!m_pCodec || !m_pWork) {
    // The previous codec object is gone already; a half set-up decoder would decode nothing.
    Close();
    return E_OUTOFMEMORY;
  }
  std::memcpy(m_Params.values, kDecoderParams, sizeof kDecoderParams);
  // A codec that refuses part of the set-up would decode every frame wrongly, or not at all.
  if (m_pCodec->SetCompressionId(static_cast<int32_t>(compressionId)) != DNXHD_OK ||
      m_pCodec->SetParameterBlock(&m_Params, kDNxHDDecoderParameterBlock) != DNXHD_OK ||
      m_pCodec->SetDecodeStride(static_cast<int32_t>(m_FrameWidth * 4)) != DNXHD_OK) {
    Close();
    return E_FAIL;
  }
  m_pCodec->SetDecodeThreads(static_cast<int32_t>(m_CodecThreads));
  return S_OK;
}

HRESULT DNxHDDecoder::DecodeSample(BYTE* pData, DWORD cbData, BYTE* pDest, DWORD* pcbDest) {
  if (!m_pCodec || !pData || !pDest || !pcbDest) return E_POINTER;
  const size_t pixels = static_cast<size_t>(m_FrameWidth) * m_FrameHeight;
  // A destination sized for another stream's frames must not be written past its end.
  if (*pcbDest < pixels * 3) return VFW_E_BUFFER_OVERFLOW;
  // The codec counts in 32-bit signed lengths; a longer sample is no DNxHD frame.
  if (cbData > static_cast<DWORD>(INT32_MAX)) return E_INVALIDARG;

  BYTE* pWork = m_pWork.get();
  std::memset(pWork, 0, pixels * 4);
  if (m_pCodec->DecodeFrame(pData, pWork, static_cast<int32_t>(cbData), kDNxHDPixelFormatBgra) != DNXHD_OK)
    return E_FAIL;
  CopyThreeOfFour(pWork, pDest, pixels);
  return S_OK;
}

void DNxHDDecoder::Close() {
  DeleteCodec();
  m_pWork.reset();
  m_CompressionId = 0;
  m_FrameWidth = 0;
  m_FrameHeight = 0;
}
