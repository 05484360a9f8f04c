#include "DNxHDDecoder.h"

#include "DNxHDDecoderFormats.h"

#include <dshow.h>

#include <climits>
#include <cstring>
#include <new>

namespace {

// What the codec library is told of a decoding stream; the library reads them, the decoder does not.
constexpr int32_t kDecoderParams[13] = {2, 8, 4, 1, 64, 1, 0, 64, 1, 1, 1, 16, 1};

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
  for (size_t i = 0; i < pixels; ++i) {
    pDest[0] = pWork[0];
    pDest[1] = pWork[1];
    pDest[2] = pWork[2];
    pDest += 3;
    pWork += 4;
  }
  return S_OK;
}

void DNxHDDecoder::Close() {
  DeleteCodec();
  m_pWork.reset();
  m_CompressionId = 0;
  m_FrameWidth = 0;
  m_FrameHeight = 0;
}
