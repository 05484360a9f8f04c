#include "EncoderPins.h"

#include "EncoderFilter.h"
#include "MetadataAtomList.h"
#include "WriterTrace.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// A time whose upper half is this counts as 0.
constexpr uint32_t kNullTimeHigh = 0xFF800000;

DWORD ReadWord(const BYTE* p) {
  DWORD value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The picture header of a video format block, or null when the block is missing or too short for its type.
const BITMAPINFOHEADER* PictureHeader(const CMediaType* pmt, REFERENCE_TIME* pAvgTimePerFrame) {
  if (!pmt->Format()) return nullptr;
  if (*pmt->FormatType() == FORMAT_VideoInfo) {
    if (pmt->FormatLength() < sizeof(VIDEOINFOHEADER)) return nullptr;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
    *pAvgTimePerFrame = info->AvgTimePerFrame;
    return &info->bmiHeader;
  }
  // An MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2.
  if (*pmt->FormatType() == FORMAT_VideoInfo2 || *pmt->FormatType() == FORMAT_MPEG2Video) {
    if (pmt->FormatLength() < sizeof(VIDEOINFOHEADER2)) return nullptr;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->Format());
    *pAvgTimePerFrame = info->AvgTimePerFrame;
    return &info->bmiHeader;
  }
  return nullptr;
}

}  // namespace

double SnapInputFrameRate(double rate) {
  static constexpr double kNtscRates[][2] = {
      {23.976, 24000.0 / 1001}, {29.97, 30000.0 / 1001}, {59.94, 60000.0 / 1001}};
  for (const auto& entry : kNtscRates)
    if (std::fabs(rate - entry[0]) <= 0.01) return entry[1];
  return rate;
}

void CReceiveGate::Open() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_open = true;
  m_changed.notify_all();
}

void CReceiveGate::Release(bool released) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_released = released;
  m_changed.notify_all();
}

bool CReceiveGate::Wait() {
  std::unique_lock<std::mutex> lock(m_lock);
  m_changed.wait(lock, [this] { return m_open || m_released; });
  return m_open;
}

CEncoderInputPin::CEncoderInputPin(LPCSTR pObjectName, CEncoderEx* pEncoder, CCritSec* pLock, HRESULT* phr,
                                   LPCWSTR pName)
    : CRenderedInputPin(pObjectName, pEncoder, pLock, phr, pName), m_pPinLock(pLock), m_pEncoder(pEncoder) {}

CEncoderInputPin::~CEncoderInputPin() {
  m_gate.Open();
  delete[] m_pMetadata;
}

STDMETHODIMP CEncoderInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  if (!m_gate.Wait()) {
    const HRESULT hr = CheckStreaming();
    return hr == S_OK ? VFW_E_WRONG_STATE : hr;
  }
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT hr = pSample->GetTime(&start, &stop);
  if (hr == VFW_E_SAMPLE_TIME_NOT_SET) {
    start = m_tRebasedStart;
    stop = m_tRebasedStop;
  } else if (FAILED(hr)) {
    return hr;
  } else {
    if (static_cast<uint32_t>(static_cast<uint64_t>(start) >> 32) == kNullTimeHigh) start = 0;
    if (static_cast<uint32_t>(static_cast<uint64_t>(stop) >> 32) == kNullTimeHigh) stop = 0;
    if (m_tRebasedStop == 0) m_tBase = start;
    start -= m_tBase;
    stop -= m_tBase;
    m_tRebasedStart = start;
    m_tRebasedStop = stop;
  }
  hr = pSample->SetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  hr = CBaseInputPin::Receive(pSample);
  return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CEncoderInputPin::EndOfStream() {
  // An end that comes while the graph is paused would reach a writer that has not started, and the movie would
  // never be finished: it waits at the gate as the samples do. A stop or a flush releases it unheard.
  if (!m_gate.Wait()) return S_OK;
  EndOfProcessing();
  return m_pEncoder->EndOfStream(this);
}

STDMETHODIMP CEncoderInputPin::BeginFlush() {
  m_gate.Release(true);
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CEncoderInputPin::EndFlush() {
  m_gate.Release(false);
  return CRenderedInputPin::EndFlush();
}

HRESULT CEncoderInputPin::Active() {
  m_gate.Release(false);
  return CRenderedInputPin::Active();
}

HRESULT CEncoderInputPin::Inactive() {
  m_gate.Release(true);
  return CRenderedInputPin::Inactive();
}

void CEncoderInputPin::CurrentTimes(REFERENCE_TIME* ptStart, REFERENCE_TIME* ptStop) const {
  if (ptStart) *ptStart = m_tRebasedStart;
  if (ptStop) *ptStop = m_tRebasedStop;
}

CEncoderVideoPin::CEncoderVideoPin(LPCSTR pObjectName, CEncoderEx* pEncoder, CCritSec* pLock, HRESULT* phr,
                                   LPCWSTR pName)
    : CEncoderInputPin(pObjectName, pEncoder, pLock, phr, pName), m_inputFrameRate(SnapInputFrameRate(29.97)) {}

STDMETHODIMP CEncoderVideoPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CEncoderInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  if (m_pEncoder->m_bMetadataWanted) {
    if (!m_pMetadata) {
      m_pMetadata = new (std::nothrow) BYTE[kEncoderMetadataBufferSize]();
      if (!m_pMetadata) return E_OUTOFMEMORY;
    }
    if (FAILED(SendMetadata(pSample))) WriterTrace("CEncoderVideoPin::Receive() : SendMetadata() failed\n");
  }
  return m_pEncoder->ReceiveVideo(pSample);
}

HRESULT CEncoderVideoPin::SendMetadata(IMediaSample* pSample) {
  if (!pSample || !m_pMetadata) return E_POINTER;
  BYTE* pData = nullptr;
  HRESULT hr = pSample->GetPointer(&pData);
  if (FAILED(hr)) return hr;
  const LONGLONG actual = pSample->GetActualDataLength();
  const LONGLONG size = pSample->GetSize();
  // The blob, when there is one, sits right behind the actual data.
  if (pData && actual >= 0 && actual + 8 < size && ReadWord(pData + actual) == kMetadataBlobTag) {
    const DWORD total = ReadWord(pData + actual + 4);
    if (total > size - actual || total > kEncoderMetadataBufferSize) {
      WriterTrace("CEncoderVideoPin::SendMetadata() : Atom Size (%d) exceeds buffer size\n", static_cast<int>(total));
      return E_INVALIDARG;
    }
    std::memset(m_pMetadata, 0, kEncoderMetadataBufferSize);
    std::memcpy(m_pMetadata, pData + actual, total);
    return m_pEncoder->ReceiveMetadata(m_pMetadata, m_tRebasedStart, m_tRebasedStop);
  }
  hr = m_pEncoder->ReceiveMetadata(nullptr, 0, 0);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CEncoderVideoPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CEncoderInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  REFERENCE_TIME avgTimePerFrame = 0;
  const BITMAPINFOHEADER* pHeader = PictureHeader(pmt, &avgTimePerFrame);
  if (!pHeader) return E_INVALIDARG;
  m_inputWidth = pHeader->biWidth;
  m_inputHeight = pHeader->biHeight;
  m_inputFrameRate = SnapInputFrameRate(avgTimePerFrame > 0 ? 1.0 / (avgTimePerFrame * 1e-7) : 30.0);
  return S_OK;
}

HRESULT CEncoderVideoPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CEncoderInputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  // The video pin's stream is the one whose position the filter reports.
  delete m_pEncoder->m_pPosition;
  m_pEncoder->m_pPosition = nullptr;
  hr = S_OK;
  auto* pPosition = new (std::nothrow) CEncoderPosPassThru(m_pEncoder->GetOwner(), &hr, this);
  if (!pPosition) return E_OUTOFMEMORY;
  m_pEncoder->m_pPosition = pPosition;
  return hr;
}

HRESULT CEncoderVideoPin::EndOfProcessing() { return m_pEncoder->EndOfVideoStream(); }

CEncoderAudioPin::CEncoderAudioPin(LPCSTR pObjectName, CEncoderEx* pEncoder, CCritSec* pLock, HRESULT* phr,
                                   LPCWSTR pName)
    : CEncoderInputPin(pObjectName, pEncoder, pLock, phr, pName) {}

STDMETHODIMP CEncoderAudioPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = CEncoderInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return m_pEncoder->ReceiveAudio(pSample);
}

HRESULT CEncoderAudioPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CEncoderInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  if (!pmt->Format() || pmt->FormatLength() < sizeof(WAVEFORMATEX)) return E_INVALIDARG;
  std::memcpy(&m_inputFormat, pmt->Format(), sizeof m_inputFormat);
  return S_OK;
}

HRESULT CEncoderAudioPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CEncoderInputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr) || m_pEncoder->m_pPosition) return hr;
  hr = S_OK;
  auto* pPosition = new (std::nothrow) CEncoderPosPassThru(m_pEncoder->GetOwner(), &hr, this);
  if (!pPosition) return E_OUTOFMEMORY;
  m_pEncoder->m_pPosition = pPosition;
  return hr;
}

HRESULT CEncoderAudioPin::EndOfProcessing() { return m_pEncoder->EndOfAudioStream(); }

CEncoderPosPassThru::CEncoderPosPassThru(LPUNKNOWN pUnk, HRESULT* phr, CEncoderInputPin* pPin)
    : CPosPassThru("CEncoderPosPassThru", pUnk, phr, pPin), m_pEncoderPin(pPin) {}

HRESULT CEncoderPosPassThru::GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) {
  if (!m_pEncoderPin) return E_FAIL;
  m_pEncoderPin->CurrentTimes(pStartTime, pEndTime);
  return S_OK;
}
