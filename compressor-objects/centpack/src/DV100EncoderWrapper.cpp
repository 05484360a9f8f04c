#include "DV100EncoderWrapper.h"

#include "Bgr24ToYuy2.h"
#include "ConversionBands.h"
#include "DvTypes.h"

#include <algorithm>
#include <new>
#include <thread>

namespace {

// Threads that convert a frame: the encoder thread and its helpers.
constexpr unsigned kMaxConversionThreads = 4;

}  // namespace

DV100EncoderWrapper::DV100EncoderWrapper() = default;

DV100EncoderWrapper::~DV100EncoderWrapper() {
  if (!m_pCodec) return;
  m_pCodec->EndDvVideoEncode();
  m_pCodec->Release();
}

HRESULT DV100EncoderWrapper::Open(LONG dvType, LONG width, LONG height, LONG bitRate, LONG /*threadIndex*/) {
  if (dvType < 0 || dvType > 3) return E_INVALIDARG;
  const DvTypeInfo& type = kDvTypes[dvType];
  if (width != type.width || height != type.height) return E_INVALIDARG;
  m_dvType = dvType;
  m_width = width;
  m_height = height;
  m_bitRate = bitRate;
  m_formatCode = type.formatCode;
  m_rowBytes = width * 3;
  m_frameBytes = width * height * 3;
  if (!m_work) {
    m_work.reset(new (std::nothrow) BYTE[static_cast<size_t>(m_frameBytes)]);
    if (!m_work) return E_OUTOFMEMORY;
  }
  if (!m_bands) {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxConversionThreads);
    m_bands.reset(new (std::nothrow) CConversionBands(static_cast<int>(threads) - 1));
    if (!m_bands) return E_OUTOFMEMORY;
  }
  if (m_pCodec) return S_OK;
  void* codec = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_DvVideoCodec, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_IDvVideoCodec, &codec);
  if (FAILED(hr)) return hr;
  m_pCodec = static_cast<IDvVideoCodec*>(codec);
  return m_pCodec->BeginDvVideoEncode();
}

LONG DV100EncoderWrapper::FrameSize() const { return kDvTypes[m_dvType > 2 ? 3 : m_dvType].frameBytes; }

HRESULT DV100EncoderWrapper::Encode(const BYTE* input, LONG inputSize, BYTE* output, LONG* outSize, DWORD fieldIndex) {
  if (!input || !output || !outSize) return E_POINTER;
  if (!m_pCodec || !m_work || !m_bands) return E_UNEXPECTED;
  if (inputSize != m_frameBytes) return E_INVALIDARG;
  // The frame is bottom-up: read from its last row upwards, the picture comes out top-down. Rows convert
  // independently, so the frame's bands are shared out among threads: on one thread the conversion of a full HD
  // raster held back the codec's workers.
  const int bands = m_bands->Bands();
  m_bands->Run([&](int band) {
    const int first = m_height * band / bands, last = m_height * (band + 1) / bands;
    ConvertBgr24ToYuy2(input + static_cast<size_t>(m_height - 1 - first) * m_rowBytes, -m_rowBytes,
                       m_work.get() + static_cast<size_t>(first) * m_width * 2, m_width * 2, m_width, last - first);
  });
  // The component's record; nothing of it is set here, so it goes out zeroed.
  DvEncodeParams record = {};
  const HRESULT hr = m_pCodec->DvVideoEncode(m_work.get(), output, m_formatCode, &record, fieldIndex);
  *outSize = FrameSize();
  return hr;
}
