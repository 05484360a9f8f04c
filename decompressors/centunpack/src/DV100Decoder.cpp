#include "centunpack/DV100Decoder.h"

#include "DecompressorFilter.h"   // DebugPrint
#include "centunpack/PixelConversions.h"

#include <new>

CDV100Decoder::CDV100Decoder()
    : m_pCodec(nullptr),
      m_DVType(0),
      m_Width(0),
      m_Height(0),
      m_FormatCodeA(0),
      m_FormatCodeB(0),
      m_FrameBytes(0),
      m_InputBytes(0) {
  Init(0);
}

CDV100Decoder::~CDV100Decoder() = default;

HRESULT CDV100Decoder::Init(DWORD dvType) {
  m_DVType = dvType;
  if (dvType >= kDV100TypeCount) {
    DebugPrint("CDV100Decoder::Init() : unrecognized DV Type = %d\n", dvType);
    return E_INVALIDARG;
  }
  const DV100TypeInfo& type = kDV100Types[dvType];
  m_Width = type.width;
  m_Height = type.height;
  m_InputBytes = type.inputBytes;
  m_FormatCodeA = type.formatCodeA;
  m_FormatCodeB = type.formatCodeB;
  m_FrameBytes = m_Width * m_Height * 3;

  // Sized once, from the type in force: 2 x its BGR24 frame holds any type's 4:2:2 frame (at most
  // 1920 x 1080 x 2 bytes).
  if (!m_p422) m_p422 = win32::AllocateVirtualBytes(static_cast<size_t>(m_FrameBytes) * 2);
  if (!m_pUyvy) m_pUyvy = win32::AllocateVirtualBytes(static_cast<size_t>(m_FrameBytes) * 2);
  if (!m_p422 || !m_pUyvy) return E_OUTOFMEMORY;

  if (m_pCodec) return S_OK;
  // Left initialised: the codec object outlives this call and is used from the decoder thread.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT hr = CoCreateInstance(CLSID_DvVideoCodec, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_IDvVideoCodec, reinterpret_cast<void**>(&m_pCodec));
  if (FAILED(hr)) {
    m_pCodec = nullptr;
    DebugPrint("CDV100Decoder::Init() : CoCreateInstance() failed\n");
    return hr;
  }
  hr = m_pCodec->BeginDvVideoDecode();
  if (FAILED(hr)) DebugPrint("CDV100Decoder::Init() : BeginDvVideoDecode() failed\n");
  return hr;
}

HRESULT CDV100Decoder::DecodeSample(BYTE* pData, DWORD cbData, BYTE* pDest, DWORD* pcbDest) {
  if (!pData || !pDest || !pcbDest) return E_POINTER;
  if (cbData != m_InputBytes || *pcbDest < m_FrameBytes) return E_INVALIDARG;
  if (m_DVType >= kDV100TypeCount) {
    DebugPrint("CDV100Decoder::DecodeSample() : unrecognized DV Type = %d\n", m_DVType);
    return E_INVALIDARG;
  }
  // No codec object (it could not be created) or no work buffers: the frame fails.
  if (!m_pCodec || !m_p422 || !m_pUyvy) return E_UNEXPECTED;

  // 720-line frames name their header's FSC/FSP bits through the code.
  const DWORD formatCode = (m_FormatCodeB != 0 && !(pData[1] & 0x0C)) ? m_FormatCodeB : m_FormatCodeA;
  DvDecodeParams params;
  for (DWORD& word : params.words) word = 0;
  params.words[0] = m_Width * 2;
  const HRESULT hr = m_pCodec->DvVideoDecode(pData, m_p422.get(), formatCode, &params);
  ConvertToBGR24(m_p422.get(), pDest, m_Width, m_Height);
  *pcbDest = m_FrameBytes;
  return hr;
}

HRESULT CDV100Decoder::ConvertToBGR24(const BYTE* p422, BYTE* pDest, DWORD width, DWORD height) {
  const int32_t w = static_cast<int32_t>(width);
  const int32_t h = static_cast<int32_t>(height);
  ConvertYuy2ToUyvy(p422, w * 2, m_pUyvy.get(), w * 2, w, h);
  ConvertUyvyToBgr24(m_pUyvy.get(), w * 2, pDest, w * 3, w, h);
  return S_OK;
}

void CDV100Decoder::Close() {
  if (!m_pCodec) return;
  m_pCodec->EndDvVideoDecode();
  m_pCodec->Release();
  m_pCodec = nullptr;
}
