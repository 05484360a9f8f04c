#include "metadata_joiner.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace engine {
namespace {

DEFINE_GUID(CLSID_MetadataJoiner, 0x6C1F0B2A, 0x93D4, 0x4E7B, 0xA1, 0x58, 0x2D, 0x7E, 0x40, 0xC9, 0x15, 0x6A);

constexpr DWORD kBlobTag = 0x61746F6D;   // 'atom', as the blob's first little-endian word
constexpr LONG kOutputBuffers = 3;
constexpr auto kBlobSpin = std::chrono::microseconds(50);
constexpr int kSpinPauses = 32;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

DWORD ReadLE32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

}  // namespace

class CJoinerVideoInput : public CBaseInputPin {
 public:
  CJoinerVideoInput(CMetadataJoiner* pJoiner, CCritSec* pLock, HRESULT* phr)
      : CBaseInputPin("CJoinerVideoInput", pJoiner, pLock, phr, u"Video"), m_pJoiner(pJoiner) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  STDMETHODIMP Receive(IMediaSample* pSample) override {
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    return hr == S_OK ? m_pJoiner->ReceiveVideo(pSample) : hr;
  }
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  // What the allocator upstream chose: the output's buffers hold such a sample and a blob.
  LONG BufferSize() const {
    ALLOCATOR_PROPERTIES props{};
    return m_pAllocator && SUCCEEDED(m_pAllocator->GetProperties(&props)) ? props.cbBuffer : 0;
  }

 private:
  CMetadataJoiner* m_pJoiner;
};

class CJoinerBlankInput : public CBaseInputPin {
 public:
  CJoinerBlankInput(CMetadataJoiner* pJoiner, CCritSec* pLock, HRESULT* phr)
      : CBaseInputPin("CJoinerBlankInput", pJoiner, pLock, phr, u"Blank"), m_pJoiner(pJoiner) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == MEDIATYPE_Blank ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  STDMETHODIMP Receive(IMediaSample* pSample) override {
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr == S_OK) m_pJoiner->ReceiveBlank(pSample);
    return hr;
  }
  STDMETHODIMP EndOfStream() override {
    m_pJoiner->EndBlank();
    return S_OK;
  }

 private:
  CMetadataJoiner* m_pJoiner;
};

// Offers the video input's media type unchanged.
class CJoinerOutput : public CBaseOutputPin {
 public:
  CJoinerOutput(CMetadataJoiner* pJoiner, CJoinerVideoInput* pInput, CCritSec* pLock, HRESULT* phr)
      : CBaseOutputPin("CJoinerOutput", pJoiner, pLock, phr, u"Video"), m_pInput(pInput) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return m_pInput->IsConnected() && *pmt == m_pInput->CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0 || !m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pInput->CurrentMediaType();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override {
    const LONG frame =
        std::max<LONG>(m_pInput->BufferSize(), static_cast<LONG>(m_pInput->CurrentMediaType().lSampleSize));
    if (frame <= 0) return E_FAIL;
    pRequest->cBuffers = std::max(pRequest->cBuffers, kOutputBuffers);
    pRequest->cbBuffer = frame + CMetadataJoiner::kMaxBlob;
    pRequest->cbAlign = std::max<LONG>(pRequest->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < pRequest->cbBuffer || actual.cBuffers < 1 ? E_FAIL : S_OK;
  }

 private:
  CJoinerVideoInput* m_pInput;
};

STDMETHODIMP CJoinerVideoInput::EndOfStream() {
  return static_cast<CJoinerOutput*>(m_pJoiner->GetPin(2))->DeliverEndOfStream();
}

STDMETHODIMP CJoinerVideoInput::BeginFlush() {
  const HRESULT hr = CBaseInputPin::BeginFlush();
  m_pJoiner->ReleaseWaiters(true);
  static_cast<CJoinerOutput*>(m_pJoiner->GetPin(2))->DeliverBeginFlush();
  return hr;
}

STDMETHODIMP CJoinerVideoInput::EndFlush() {
  m_pJoiner->ReleaseWaiters(false);
  static_cast<CJoinerOutput*>(m_pJoiner->GetPin(2))->DeliverEndFlush();
  return CBaseInputPin::EndFlush();
}

CMetadataJoiner::CMetadataJoiner(HRESULT* phr)
    : CBaseFilter("CMetadataJoiner", nullptr, &m_lock, CLSID_MetadataJoiner) {
  m_pVideoInput = new CJoinerVideoInput(this, &m_lock, phr);
  m_pBlankInput = new CJoinerBlankInput(this, &m_lock, phr);
  m_pOutput = new CJoinerOutput(this, m_pVideoInput, &m_lock, phr);
}

CMetadataJoiner::~CMetadataJoiner() {
  delete m_pOutput;
  delete m_pBlankInput;
  delete m_pVideoInput;
}

CBasePin* CMetadataJoiner::GetPin(int n) {
  switch (n) {
    case 0: return m_pVideoInput;
    case 1: return m_pBlankInput;
    case 2: return m_pOutput;
    default: return nullptr;
  }
}

IPin* CMetadataJoiner::VideoInput() { return m_pVideoInput; }
IPin* CMetadataJoiner::BlankInput() { return m_pBlankInput; }
IPin* CMetadataJoiner::Output() { return m_pOutput; }

STDMETHODIMP CMetadataJoiner::Stop() {
  ReleaseWaiters(true);
  return CBaseFilter::Stop();
}

STDMETHODIMP CMetadataJoiner::Pause() {
  if (m_State == State_Stopped) {
    m_previous.clear();
    m_frameCheck = CDirectFrameCheck(m_format);
    m_noStartingFrame.store(false);
    std::lock_guard<std::mutex> lock(m_blobLock);
    m_blobs.clear();
    m_blobCount.store(0);
    m_blankEnded = false;
    m_released = false;
  }
  return CBaseFilter::Pause();
}

void CMetadataJoiner::ReleaseWaiters(bool released) {
  std::lock_guard<std::mutex> lock(m_blobLock);
  m_released = released;
  m_blobArrived.notify_all();
}

void CMetadataJoiner::ReceiveBlank(IMediaSample* pSample) {
  // The blob lies in the buffer (the sample's data length is 0); its header says how long it is.
  BYTE* p = nullptr;
  std::vector<BYTE> blob;
  const LONG size = pSample->GetSize();
  if (SUCCEEDED(pSample->GetPointer(&p)) && p && size >= 8 && ReadLE32(p) == kBlobTag) {
    const DWORD total = ReadLE32(p + 4);
    if (total >= 8 && total <= static_cast<DWORD>(std::min(size, kMaxBlob))) blob.assign(p, p + total);
  }
  std::lock_guard<std::mutex> lock(m_blobLock);
  m_blobs.push_back(std::move(blob));
  m_blobCount.store(m_blobs.size(), std::memory_order_release);
  m_blobArrived.notify_all();
}

void CMetadataJoiner::EndBlank() {
  std::lock_guard<std::mutex> lock(m_blobLock);
  m_blankEnded = true;
  m_blobArrived.notify_all();
}

bool CMetadataJoiner::NextBlob(std::vector<BYTE>* pBlob) {
  // The Blank pin makes the frame's blob right after the frame was handed over: a short spin before sleeping
  // saves the video thread a wake-up per frame, and unlike yielding it costs no system call per look.
  if (m_pBlankInput->IsConnected()) {
    const auto until = std::chrono::steady_clock::now() + kBlobSpin;
    while (m_blobCount.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
      for (int i = 0; i < kSpinPauses; ++i) CpuRelax();
  }
  std::unique_lock<std::mutex> lock(m_blobLock);
  if (m_pBlankInput->IsConnected())
    m_blobArrived.wait(lock, [this] { return !m_blobs.empty() || m_blankEnded || m_released; });
  if (m_blobs.empty()) return false;
  *pBlob = std::move(m_blobs.front());
  m_blobs.pop_front();
  m_blobCount.store(m_blobs.size(), std::memory_order_release);
  return true;
}

// Puts the blob (or, without one, a zero word that no stale tag can be read from) behind the frame's actual
// bytes in a buffer of size bytes; false, with nothing written, when the blob does not fit. The writer looks
// for the blob behind the data only when more than its header fits after it.
bool CMetadataJoiner::PlaceBlob(BYTE* pData, LONG actual, LONG size, const std::vector<BYTE>& blob) {
  const LONG room = size - actual;
  if (!blob.empty()) {
    if (static_cast<LONG>(blob.size()) >= room) return false;
    std::memcpy(pData + actual, blob.data(), blob.size());
  } else if (room >= 4) {
    std::memset(pData + actual, 0, 4);
  }
  return true;
}

// With a kept timeline every frame is a slot of the movie; otherwise an empty sample is no picture and not
// counted.
HRESULT CMetadataJoiner::ReceiveVideo(IMediaSample* pSample) {
  std::vector<BYTE> blob;
  NextBlob(&blob);
  BYTE* pIn = nullptr;
  HRESULT hr = pSample->GetPointer(&pIn);
  if (FAILED(hr)) return hr;
  LONG actual = pSample->GetActualDataLength();
  if (actual < 0 || actual > pSample->GetSize()) return E_FAIL;
  const bool standIn = m_keepTimeline && !m_frameCheck.Take(pIn, static_cast<size_t>(actual));
  if (m_keepTimeline) m_noStartingFrame.store(m_frameCheck.NoStartingFrame());
  if (standIn) {
    if (actual > 0) ++m_foreign;
    // The source fills its buffer again for the next frame: its length may be changed.
    actual = 0;
    pSample->SetActualDataLength(0);
  }
  // An uncompressed frame that an empty one may have to repeat is kept; a repeat goes on from the copy.
  const bool repeat = m_repeatUncompressed && actual == 0 && !m_previous.empty();
  if (repeat) {
    pIn = m_previous.data();
    actual = static_cast<LONG>(m_previous.size());
  } else if (m_repeatUncompressed && actual > 0) {
    m_previous.assign(pIn, pIn + actual);
  }
  const bool counted = actual > 0 || m_keepTimeline;
  const auto delivered = [&] {
    ++m_frames;
    if (standIn || repeat) {
      ++m_standIns;
      if (m_pictures.load() == 0 || (standIn && m_frameCheck.RefusedBeforeFirstPicture())) ++m_leadingStandIns;
    } else {
      ++m_pictures;
    }
  };
  // The sources' buffers leave room behind the frame: the blob goes there and the sample itself goes on.
  if (!repeat && PlaceBlob(pIn, actual, pSample->GetSize(), blob)) {
    hr = m_pOutput->Deliver(pSample);
    if (hr == S_OK && counted) delivered();
    return hr;
  }
  IMediaSample* pOut = nullptr;
  hr = m_pOutput->GetDeliveryBuffer(&pOut, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* pData = nullptr;
  hr = pOut->GetPointer(&pData);
  if (SUCCEEDED(hr) && actual > pOut->GetSize()) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    std::memcpy(pData, pIn, static_cast<size_t>(actual));
    if (!PlaceBlob(pData, actual, pOut->GetSize(), blob)) PlaceBlob(pData, actual, pOut->GetSize(), {});
    pOut->SetActualDataLength(actual);
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT hrTime = pSample->GetTime(&start, &stop);
    if (SUCCEEDED(hrTime)) pOut->SetTime(&start, &stop);
    pOut->SetSyncPoint(pSample->IsSyncPoint() == S_OK);
    pOut->SetDiscontinuity(pSample->IsDiscontinuity() == S_OK);
    pOut->SetPreroll(pSample->IsPreroll() == S_OK);
    hr = m_pOutput->Deliver(pOut);
    if (hr == S_OK && counted) delivered();
  }
  pOut->Release();
  return hr;
}

}  // namespace engine
