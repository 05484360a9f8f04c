// The pin connection protocol, input pins, rendered input pins and output pins.
#include "dshow/filter.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A refusal of a type (rather than a failure of the connection itself) is reported as the type not accepted.
HRESULT TypeRefusal(HRESULT hr) {
  // This runs only after CheckMediaType returned something other than S_OK. A success code such as
  // S_FALSE is therefore still a refusal, and is mapped to VFW_E_TYPE_NOT_ACCEPTED like E_FAIL and
  // E_INVALIDARG.
  if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) return VFW_E_TYPE_NOT_ACCEPTED;
  return hr;
}

// These codes mean the type would not do, not that the connection broke. The search loops go on
// past them and keep only other failures to report.
bool IsTypeRefusal(HRESULT hr) {
  return hr == VFW_E_TYPE_NOT_ACCEPTED || hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_INVALIDMEDIATYPE ||
         hr == VFW_E_NO_ACCEPTABLE_TYPES;
}

}  // namespace

// phr is ignored, so construction reports no failure. The segment starts at zero up to MAX_TIME at
// rate 1.0 until NewSegment replaces it.
CBasePin::CBasePin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* /*phr*/, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_Name(pName ? pName : u""),
      m_Connected(nullptr),
      m_dir(dir),
      m_pLock(pLock),
      m_bRunTimeError(false),
      m_bCanReconnectWhenActive(false),
      m_bTryMyTypesFirst(false),
      m_pFilter(pFilter),
      m_pQSink(nullptr),
      m_TypeVersion(1),
      m_tStart(),
      m_tStop(MAX_TIME),
      m_dRate(1.0) {}

CBasePin::~CBasePin() {
  // A filter destroyed while connected leaves its peer without this pin.
  if (m_Connected) m_Connected->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin counts its references on the owning filter, so holding a pin keeps its filter alive.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  // Both checks run under the pin lock, and AgreeMediaType runs under it too. A second Connect
  // therefore sees m_Connected once the first has succeeded.
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  return AgreeMediaType(pReceivePin, static_cast<const CMediaType*>(pmt));
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  // A fully specified type is tried alone, with no enumeration. A partial type, or none at all,
  // only filters the candidates that TryMediaTypes enumerates.
  if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int i = 0; i < 2; ++i) {
    // The receiving pin's types first, unless this pin prefers its own.
    const bool mine = (i == 0) == m_bTryMyTypesFirst;
    IEnumMediaTypes* pEnum = nullptr;
    HRESULT hr = mine ? EnumMediaTypes(&pEnum) : pReceivePin->EnumMediaTypes(&pEnum);
    // A side that cannot enumerate is skipped rather than failing the connection.
    if (FAILED(hr) || !pEnum) continue;
    hr = TryMediaTypes(pReceivePin, pmt, pEnum);
    pEnum->Release();
    if (SUCCEEDED(hr)) return S_OK;
    // Plain refusals are not kept. If both lists only refuse, the result is
    // VFW_E_NO_ACCEPTABLE_TYPES. Another failure from a later pass overwrites one from an earlier
    // pass.
    if (!IsTypeRefusal(hr)) hrFailure = hr;
  }
  return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* pMediaType = nullptr;
    ULONG fetched = 0;
    // Anything but exactly one fetched type ends the search, including S_FALSE at the end of the
    // list.
    if (pEnum->Next(1, &pMediaType, &fetched) != S_OK || fetched != 1) break;
    const CMediaType* candidate = static_cast<const CMediaType*>(pMediaType);
    HRESULT hr = VFW_E_TYPE_NOT_ACCEPTED;
    // With no pmt every candidate is tried. Otherwise only candidates that MatchesPartial accepts
    // against pmt are tried.
    if (!pmt || candidate->MatchesPartial(pmt)) hr = AttemptConnection(pReceivePin, candidate);
    // The enumerator's copy is freed before the result is looked at, on every path.
    DeleteMediaType(pMediaType);
    if (SUCCEEDED(hr)) return S_OK;
    if (!IsTypeRefusal(hr)) hrFailure = hr;
  }
  return hrFailure;
}

// Steps run in a fixed order: direction and transport check, type check, record the peer and store
// the type, ask the peer, then complete. m_Connected is set and AddRef'd before the peer is asked,
// and every failure after that is released again at the bottom.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  if (hr == S_OK) {
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
      hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) return hr;
        // Completion failed after the peer had accepted, so the peer is told to disconnect and
        // neither side stays half connected.
        pReceivePin->Disconnect();
      }
    }
  } else {
    hr = TypeRefusal(hr);
  }
  // BreakConnect runs on every failure after CheckConnect. It undoes what CheckConnect or
  // SetMediaType set up, such as the IMemInputPin an output pin queried.
  BreakConnect();
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  return hr;
}

// This is the receiving side of AttemptConnection, with the same checks in the same order but no
// call back to the connector. A failed CompleteConnect releases the connector before BreakConnect.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  const CMediaType* pcmt = static_cast<const CMediaType*>(pmt);
  hr = CheckMediaType(pcmt);
  // Anything but S_OK refuses the type, including S_FALSE.
  if (hr != S_OK) {
    BreakConnect();
    return TypeRefusal(hr);
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(pcmt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  // Disconnecting is refused while paused or running. DisconnectInternal skips this state check
  // and takes no lock.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
  // S_FALSE means there was nothing to disconnect. If BreakConnect fails, the pin stays connected.
  if (!m_Connected) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

// *pPin is written before the check, so it is null when unconnected. A connected peer comes back
// with a reference the caller must release.
STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  IPin* pConnected = m_Connected;
  *pPin = pConnected;
  if (!pConnected) return VFW_E_NOT_CONNECTED;
  pConnected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_Connected) {
    // When unconnected, the caller's structure is zeroed so it holds no stale type data.
    std::memset(pmt, 0, sizeof *pmt);
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  // The filter is returned with a reference the caller must release.
  pInfo->pFilter = m_pFilter;
  m_pFilter->AddRef();
  // The name is cut to MAX_PIN_NAME - 1 characters so the terminator fits. With MAX_PIN_NAME at
  // 128, a 200-character name copies 127 characters and writes 0 at index 127.
  const size_t n = std::min<size_t>(m_Name.size(), MAX_PIN_NAME - 1);
  std::memcpy(pInfo->achName, m_Name.data(), n * sizeof(WCHAR));
  pInfo->achName[n] = 0;
  pInfo->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) { return AMGetWideString(m_Name.c_str(), Id); }

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  HRESULT hr = CheckMediaType(static_cast<const CMediaType*>(pmt));
  // Failures become S_FALSE, so the caller sees only accept or refuse. Success codes pass through
  // unchanged.
  return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  // *ppEnum is written on both paths, so it is null when the allocation fails.
  auto* pEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  *ppEnum = pEnum;
  return pEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

// The segment is stored for this pin only. Nothing is passed downstream here.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  m_pQSink = piqc;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION pd;
  HRESULT hr = pPin->QueryDirection(&pd);
  if (FAILED(hr)) return hr;
  // Two pins of the same direction are refused. A peer that cannot report its direction has its
  // own failure passed through.
  return pd == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) { return S_OK; }

HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) { return E_UNEXPECTED; }

// Clearing the run-time error on stop lets a pin that refused a type mid-stream take samples again
// in the next run.
HRESULT CBasePin::Inactive() {
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) { return S_OK; }

CBaseInputPin::CBaseInputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT),
      m_pAllocator(nullptr),
      m_bReadOnly(FALSE),
      m_bFlushing(FALSE),
      m_SampleProps() {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// A default allocator is created on first use and kept. Each call hands out that same allocator
// with an added reference.
STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_pAllocator) {
    HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
    if (FAILED(hr)) return hr;
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (!pAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // AddRef comes before Release, so passing the allocator already held does not free it in
  // between.
  pAllocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  m_bReadOnly = static_cast<BYTE>(bReadOnly);
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/) { return E_NOTIMPL; }

// The checks run in order: unconnected, stopped, flushing (S_FALSE), then an earlier run-time
// error. The first one that applies decides the result.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  // S_FALSE from flushing also returns here, so a sample that arrives during a flush is dropped
  // without being examined.
  if (hr != S_OK) return hr;

  AM_MEDIA_TYPE* pOwnedType = nullptr;   // a type this pin asked for and must free
  IMediaSample2* pSample2 = nullptr;
  if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&pSample2)))) {
    // IMediaSample2 fills m_SampleProps in one call, sized by the structure.
    hr = pSample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
    pSample2->Release();
    if (FAILED(hr)) return hr;
  } else {
    // A sample of another allocator: gather the same properties one by one.
    m_SampleProps = AM_SAMPLE2_PROPERTIES();
    m_SampleProps.cbData = sizeof(m_SampleProps);
    m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
    hr = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
    // GetTime can succeed with a code other than S_OK when only the start is valid. TIMEVALID is
    // therefore set on any success, but STOPVALID only on S_OK.
    if (SUCCEEDED(hr)) m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
    if (hr == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
    if (pSample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (pSample->IsPreroll() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (pSample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    // A type attached to the sample marks a change of type. The returned copy belongs to this pin
    // and is freed below.
    if (pSample->GetMediaType(&pOwnedType) == S_OK && pOwnedType) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
      m_SampleProps.pMediaType = pOwnedType;
    }
    m_SampleProps.lActual = pSample->GetActualDataLength();
    m_SampleProps.cbBuffer = pSample->GetSize();
    pSample->GetPointer(&m_SampleProps.pbBuffer);
  }

  hr = S_OK;
  // For an IMediaSample2, the type pointer belongs to the sample. Only the one-by-one path sets
  // pOwnedType.
  if (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    if (!m_SampleProps.pMediaType ||
        CheckMediaType(static_cast<const CMediaType*>(m_SampleProps.pMediaType)) != S_OK) {
      // A type this pin cannot take ends the stream: nothing more is accepted until a flush or a stop.
      m_bRunTimeError = true;
      EndOfStream();
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      hr = VFW_E_INVALIDMEDIATYPE;
    }
  }
  if (pOwnedType) {
    DeleteMediaType(pOwnedType);
    // The freed pointer is cleared from m_SampleProps so nothing later reads it.
    m_SampleProps.pMediaType = nullptr;
  }
  return hr;
}

// Samples go through Receive one at a time, and the first result other than S_OK stops the loop.
// For example, with 3 samples and a flush starting after the first, the result is S_FALSE with
// *nSamplesProcessed at 1.
STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (!pSamples || !nSamplesProcessed) return E_POINTER;
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  while (nSamples-- > 0) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) break;
    (*nSamplesProcessed)++;
  }
  return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
  // A filter without connected output pins renders and may block; otherwise it blocks if downstream does.
  int outputs = 0;
  // Only connected output pins count. A downstream pin that can block, or one without
  // IMemInputPin, makes the answer S_OK at once.
  for (int i = 0, n = m_pFilter->GetPinCount(); i < n; ++i) {
    CBasePin* pPin = m_pFilter->GetPin(i);
    PIN_DIRECTION dir;
    if (!pPin || FAILED(pPin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
    IPin* pConnected = nullptr;
    if (FAILED(pPin->ConnectedTo(&pConnected))) continue;
    outputs++;
    IMemInputPin* pInput = nullptr;
    HRESULT hr = pConnected->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInput));
    pConnected->Release();
    if (SUCCEEDED(hr)) {
      hr = pInput->ReceiveCanBlock();
      pInput->Release();
      if (hr != S_FALSE) return S_OK;
    } else {
      return S_OK;
    }
  }
  // S_FALSE is returned only when at least one output is connected and every downstream pin
  // answered S_FALSE.
  return outputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  // A flush also clears a run-time error, so streaming can resume after it.
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = false;
  // Without an allocator this returns early, before the flushing flag is reset.
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  m_bFlushing = FALSE;
  return m_pAllocator->Decommit();
}

// The allocator is decommitted and dropped, so the next connection settles one afresh.
HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::PassNotify(Quality& q) {
  // A sink set through SetSink takes the notice first. Otherwise it goes to the connected pin's
  // IQualityControl.
  if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
  if (!m_Connected) return VFW_E_NOT_FOUND;
  IQualityControl* pQC = nullptr;
  HRESULT hr = m_Connected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&pQC));
  if (FAILED(hr)) return hr;
  if (!pQC) return VFW_E_NOT_FOUND;
  hr = pQC->Notify(m_pFilter, q);
  pQC->Release();
  return hr;
}

CRenderedInputPin::CRenderedInputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                                     LPCWSTR pName)
    : CBaseInputPin(pObjectName, pFilter, pLock, phr, pName), m_bAtEndOfStream(FALSE), m_bCompleteNotified(FALSE) {}

// End of stream is recorded whenever streaming is allowed. EC_COMPLETE is sent now only while
// running; otherwise Run sends it later.
STDMETHODIMP CRenderedInputPin::EndOfStream() {
  CAutoLock lock(m_pLock);
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) {
    m_bAtEndOfStream = TRUE;
    FILTER_STATE fs = State_Stopped;
    m_pFilter->GetState(0, &fs);
    if (fs == State_Running) DoCompleteHandling();
  }
  return hr;
}

STDMETHODIMP CRenderedInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bAtEndOfStream = FALSE;
  m_bCompleteNotified = FALSE;
  return CBaseInputPin::EndFlush();
}

HRESULT CRenderedInputPin::Active() {
  m_bAtEndOfStream = FALSE;
  m_bCompleteNotified = FALSE;
  return CBaseInputPin::Active();
}

HRESULT CRenderedInputPin::Run(REFERENCE_TIME /*tStart*/) {
  m_bCompleteNotified = FALSE;
  // An end of stream that arrived while paused is reported once the graph runs.
  if (m_bAtEndOfStream) DoCompleteHandling();
  return S_OK;
}

// m_bCompleteNotified limits EC_COMPLETE to one event until Active, Run or EndFlush resets the
// flag.
void CRenderedInputPin::DoCompleteHandling() {
  if (!m_bCompleteNotified) {
    m_bCompleteNotified = TRUE;
    m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter)));
  }
}

CBaseOutputPin::CBaseOutputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT), m_pAllocator(nullptr), m_pInputPin(nullptr) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

// The allocator is settled with the IMemInputPin that CheckConnect queried. A failure here makes
// AttemptConnection undo the connection.
HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (!pPin || !ppAlloc) return E_POINTER;
  *ppAlloc = nullptr;
  ALLOCATOR_PROPERTIES prop{};
  pPin->GetAllocatorRequirements(&prop);
  // A requirement of zero alignment is treated as byte alignment.
  if (prop.cbAlign == 0) prop.cbAlign = 1;

  // The downstream pin's allocator first; when it will not do, one of this pin's own.
  HRESULT hr = S_OK;
  // Attempt 0 uses the downstream pin's allocator and attempt 1 uses InitAllocator. Each attempt
  // gets a fresh copy of the requirements, so changes DecideBufferSize made on the first do not
  // carry into the second.
  for (int attempt = 0; attempt < 2; ++attempt) {
    hr = attempt == 0 ? pPin->GetAllocator(ppAlloc) : InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
      ALLOCATOR_PROPERTIES request = prop;
      hr = DecideBufferSize(*ppAlloc, &request);
      // FALSE tells the downstream pin that samples are not read-only.
      if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
    if (*ppAlloc) {
      (*ppAlloc)->Release();
      *ppAlloc = nullptr;
    }
  }
  // Only the second attempt's failure is returned.
  return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  // There is no allocator until a connection has been completed.
  if (!m_pAllocator) return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) { return CreateMemoryAllocator(ppAlloc); }

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  // Output pins need a peer with IMemInputPin. Any reference left from an earlier attempt is
  // released first, and the new one is held until BreakConnect.
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  return FAILED(hr) ? VFW_E_NO_TRANSPORT : S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  // Committing before streaming lets GetDeliveryBuffer hand out samples.
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  // These forward straight to the connected pin without taking the pin lock.
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(tStart, tStop, dRate);
}
