// Source seeking and position objects and the seeking pass-through.
#include "dshow/seeking.h"

#include <new>

namespace {

// A null format counts as media time, so ConvertTimeFormat treats a null pointer as the default
// format.
bool IsMediaTime(const GUID* pFormat) { return !pFormat || IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME); }

}  // namespace

// The capability set has no current-position or rate flags. This matches GetCurrentPosition
// returning E_NOTIMPL. The lock is shared with the owner and must outlive this object.
CSourceSeeking::CSourceSeeking(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock)
    : CUnknown(pName, pUnk, phr),
      m_rtDuration(),
      m_rtStart(),
      m_rtStop(),
      m_dRateSeeking(1.0),
      m_dwSeekingCaps(AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanSeekAbsolute |
                      AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration),
      m_pLock(pLock) {}

STDMETHODIMP CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Media time in 100-nanosecond units is the only format, so anything else is reported as
// unsupported.
STDMETHODIMP CSourceSeeking::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  // Any other format is refused with E_INVALIDARG, so the format never changes.
  return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CSourceSeeking::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pDuration = m_rtDuration;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pStop = m_rtStop;
  return S_OK;
}

// The graph answers the current position from its clock; a source cannot.
STDMETHODIMP CSourceSeeking::GetCurrentPosition(LONGLONG* /*pCurrent*/) { return E_NOTIMPL; }

STDMETHODIMP CSourceSeeking::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  *pCapabilities = m_dwSeekingCaps;
  return S_OK;
}

// The caller's value is narrowed in place. Asking forwards|backwards|CanGetCurrentPos leaves
// forwards|backwards, which is nonzero but different, so S_FALSE. Asking only CanGetCurrentPos
// leaves 0, so E_FAIL.
STDMETHODIMP CSourceSeeking::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  const DWORD asked = *pCapabilities;
  *pCapabilities &= m_dwSeekingCaps;
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP CSourceSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                               const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  // Both sides must be media time, so conversion just copies the value.
  if (!IsMediaTime(pTargetFormat) || !IsMediaTime(pSourceFormat)) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop, DWORD StopFlags) {
  // Only the positioning bits choose the mode, and the other flags such as ReturnTime are read
  // apart. A pointer is required only when its side asks for positioning.
  const DWORD startBits = CurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopBits = StopFlags & AM_SEEKING_PositioningBitsMask;
  if (startBits && !pCurrent) return E_POINTER;
  if (stopBits && !pStop) return E_POINTER;
  {
    CAutoLock lock(m_pLock);
    // Local copies let the stop be computed from the new start before either field changes.
    REFERENCE_TIME start = m_rtStart, stop = m_rtStop;
    if (startBits == AM_SEEKING_AbsolutePositioning)
      start = *pCurrent;
    else if (startBits == AM_SEEKING_RelativePositioning)
      start += *pCurrent;
    if (stopBits == AM_SEEKING_AbsolutePositioning)
      stop = *pStop;
    else if (stopBits == AM_SEEKING_RelativePositioning)
      stop += *pStop;
    else if (stopBits == AM_SEEKING_IncrementalPositioning)
      stop = start + *pStop;
    if (startBits) m_rtStart = start;
    if (stopBits) m_rtStop = stop;
    // ReturnTime writes back the stored value after the update.
    if ((CurrentFlags & AM_SEEKING_ReturnTime) && pCurrent) *pCurrent = m_rtStart;
    if ((StopFlags & AM_SEEKING_ReturnTime) && pStop) *pStop = m_rtStop;
  }
  HRESULT hr = S_OK;
  // The handlers run after the lock is released, start before stop. ChangeStop is skipped if
  // ChangeStart fails.
  if (startBits) hr = ChangeStart();
  if (stopBits && SUCCEEDED(hr)) hr = ChangeStop();
  return hr;
}

STDMETHODIMP CSourceSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  CAutoLock lock(m_pLock);
  if (pCurrent) *pCurrent = m_rtStart;
  if (pStop) *pStop = m_rtStop;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  CAutoLock lock(m_pLock);
  // The earliest point is 0 and the latest is the duration.
  if (pEarliest) *pEarliest = 0;
  if (pLatest) *pLatest = m_rtDuration;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::SetRate(double dRate) {
  // A zero rate is refused here. Negative rates are stored and left to ChangeRate.
  if (dRate == 0.0) return E_INVALIDARG;
  {
    CAutoLock lock(m_pLock);
    m_dRateSeeking = dRate;
  }
  return ChangeRate();
}

STDMETHODIMP CSourceSeeking::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pdRate = m_dRateSeeking;
  return S_OK;
}

STDMETHODIMP CSourceSeeking::GetPreroll(LONGLONG* pPreroll) {
  if (!pPreroll) return E_POINTER;
  *pPreroll = 0;
  return S_OK;
}

CMediaPosition::CMediaPosition(LPCSTR pName, LPUNKNOWN pUnk) : CUnknown(pName, pUnk) {}

CMediaPosition::CMediaPosition(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(pName, pUnk, phr) {}

STDMETHODIMP CMediaPosition::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IDispatch is answered with IMediaPosition, which derives from it. The type-info and Invoke
  // methods return E_NOTIMPL, so only direct calls work.
  if (riid == IID_IMediaPosition || riid == IID_IDispatch)
    return GetInterface(static_cast<IMediaPosition*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMediaPosition::GetTypeInfoCount(UINT* pctinfo) {
  // The count is set to zero, so a caller sees no type information.
  if (pctinfo) *pctinfo = 0;
  return E_NOTIMPL;
}

STDMETHODIMP CMediaPosition::GetTypeInfo(UINT, LCID, ITypeInfo** pptinfo) {
  if (pptinfo) *pptinfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CMediaPosition::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP CMediaPosition::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

CSourcePosition::CSourcePosition(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock)
    : CMediaPosition(pName, pUnk, phr), m_pLock(pLock), m_Rate(1.0) {}

STDMETHODIMP CSourcePosition::get_Duration(REFTIME* plength) {
  if (!plength) return E_POINTER;
  CAutoLock lock(m_pLock);
  *plength = m_Duration;
  return S_OK;
}

STDMETHODIMP CSourcePosition::put_CurrentPosition(REFTIME llTime) {
  {
    CAutoLock lock(m_pLock);
    // COARefTime turns seconds into 100-nanosecond units, so 1.5 becomes 15,000,000.
    m_Start = COARefTime(llTime);
  }
  return ChangeStart();
}

// As with seeking, the graph knows the current position, not the source.
STDMETHODIMP CSourcePosition::get_CurrentPosition(REFTIME* /*pllTime*/) { return E_NOTIMPL; }

STDMETHODIMP CSourcePosition::get_StopTime(REFTIME* pllTime) {
  if (!pllTime) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pllTime = m_Stop;
  return S_OK;
}

STDMETHODIMP CSourcePosition::put_StopTime(REFTIME llTime) {
  {
    CAutoLock lock(m_pLock);
    m_Stop = COARefTime(llTime);
  }
  return ChangeStop();
}

STDMETHODIMP CSourcePosition::get_PrerollTime(REFTIME* /*pllTime*/) { return E_NOTIMPL; }

STDMETHODIMP CSourcePosition::put_PrerollTime(REFTIME /*llTime*/) { return E_NOTIMPL; }

STDMETHODIMP CSourcePosition::put_Rate(double dRate) {
  {
    CAutoLock lock(m_pLock);
    // The rate is stored without the zero check that SetRate makes.
    m_Rate = dRate;
  }
  return ChangeRate();
}

STDMETHODIMP CSourcePosition::get_Rate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pdRate = m_Rate;
  return S_OK;
}

STDMETHODIMP CSourcePosition::CanSeekForward(LONG* pCanSeekForward) {
  if (!pCanSeekForward) return E_POINTER;
  *pCanSeekForward = OATRUE;
  return S_OK;
}

STDMETHODIMP CSourcePosition::CanSeekBackward(LONG* pCanSeekBackward) {
  if (!pCanSeekBackward) return E_POINTER;
  *pCanSeekBackward = OATRUE;
  return S_OK;
}

CPosPassThru::CPosPassThru(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CMediaPosition(pName, pUnk), m_pPin(pPin) {
  // A null pin is reported through phr while the object is still built. CreatePosPassThru then
  // deletes it.
  if (!pPin && phr) *phr = E_POINTER;
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CMediaPosition::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPosPassThru::SetPin(IPin* pPin) {
  // The pin is stored without AddRef, so it must outlive this object or be replaced through
  // SetPin.
  m_pPin = pPin;
  return S_OK;
}

// This always fails here, so GetCurrentPosition and get_CurrentPosition fall through to the peer.
HRESULT CPosPassThru::GetMediaTime(LONGLONG* /*pStartTime*/, LONGLONG* /*pEndTime*/) { return E_FAIL; }

HRESULT CPosPassThru::GetPeer(IMediaPosition** ppMP) {
  *ppMP = nullptr;
  IPin* pConnected = nullptr;
  // No pin, no connection or no interface all become E_NOTIMPL, so callers see the call as
  // unsupported rather than as a connection error.
  if (!m_pPin || FAILED(m_pPin->ConnectedTo(&pConnected)) || !pConnected) return E_NOTIMPL;
  HRESULT hr = pConnected->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(ppMP));
  pConnected->Release();
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
  *ppMS = nullptr;
  IPin* pConnected = nullptr;
  if (!m_pPin || FAILED(m_pPin->ConnectedTo(&pConnected)) || !pConnected) return E_NOTIMPL;
  HRESULT hr = pConnected->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppMS));
  pConnected->Release();
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

template <class Call>
HRESULT CPosPassThru::ForwardSeeking(Call call) {
  // The peer's interface is held only for the one forwarded call and released right after it.
  IMediaSeeking* pMS = nullptr;
  HRESULT hr = GetPeerSeeking(&pMS);
  if (FAILED(hr)) return hr;
  hr = call(pMS);
  pMS->Release();
  return hr;
}

template <class Call>
HRESULT CPosPassThru::ForwardPosition(Call call) {
  IMediaPosition* pMP = nullptr;
  HRESULT hr = GetPeer(&pMP);
  if (FAILED(hr)) return hr;
  hr = call(pMP);
  pMP->Release();
  return hr;
}

STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* p) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->GetCapabilities(p); });
}
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* p) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->CheckCapabilities(p); });
}
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* p) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->IsFormatSupported(p); });
}
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* p) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->QueryPreferredFormat(p); });
}
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* p) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->GetTimeFormat(p); });
}
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* p) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(p); });
}
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* p) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->SetTimeFormat(p); });
}
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* p) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->GetDuration(p); });
}
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* p) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->GetStopPosition(p); });
}
STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  LONGLONG stop = 0;
  // Only the start is taken from GetMediaTime. The stop goes into a local variable and is
  // discarded.
  if (SUCCEEDED(GetMediaTime(pCurrent, &stop))) return S_OK;
  return ForwardSeeking([&](IMediaSeeking* s) { return s->GetCurrentPosition(pCurrent); });
}
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
  return ForwardSeeking(
      [&](IMediaSeeking* s) { return s->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat); });
}
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop, DWORD StopFlags) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->SetPositions(pCurrent, CurrentFlags, pStop, StopFlags); });
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->GetPositions(pCurrent, pStop); });
}
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->GetAvailable(pEarliest, pLatest); });
}
STDMETHODIMP CPosPassThru::SetRate(double dRate) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->SetRate(dRate); });
}
STDMETHODIMP CPosPassThru::GetRate(double* pdRate) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->GetRate(pdRate); });
}
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* p) {
  return ForwardSeeking([&](IMediaSeeking* s) { return s->GetPreroll(p); });
}

STDMETHODIMP CPosPassThru::get_Duration(REFTIME* p) {
  return ForwardPosition([&](IMediaPosition* m) { return m->get_Duration(p); });
}
STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME t) {
  return ForwardPosition([&](IMediaPosition* m) { return m->put_CurrentPosition(t); });
}
STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* pllTime) {
  if (!pllTime) return E_POINTER;
  LONGLONG start = 0;
  if (SUCCEEDED(GetMediaTime(&start, nullptr))) {
    *pllTime = COARefTime(static_cast<REFERENCE_TIME>(start));
    return S_OK;
  }
  return ForwardPosition([&](IMediaPosition* m) { return m->get_CurrentPosition(pllTime); });
}
STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* p) {
  return ForwardPosition([&](IMediaPosition* m) { return m->get_StopTime(p); });
}
STDMETHODIMP CPosPassThru::put_StopTime(REFTIME t) {
  return ForwardPosition([&](IMediaPosition* m) { return m->put_StopTime(t); });
}
STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* p) {
  return ForwardPosition([&](IMediaPosition* m) { return m->get_PrerollTime(p); });
}
STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME t) {
  return ForwardPosition([&](IMediaPosition* m) { return m->put_PrerollTime(t); });
}
STDMETHODIMP CPosPassThru::put_Rate(double d) {
  return ForwardPosition([&](IMediaPosition* m) { return m->put_Rate(d); });
}
STDMETHODIMP CPosPassThru::get_Rate(double* p) {
  return ForwardPosition([&](IMediaPosition* m) { return m->get_Rate(p); });
}
STDMETHODIMP CPosPassThru::CanSeekForward(LONG* p) {
  return ForwardPosition([&](IMediaPosition* m) { return m->CanSeekForward(p); });
}
STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* p) {
  return ForwardPosition([&](IMediaPosition* m) { return m->CanSeekBackward(p); });
}

// bRenderer is ignored and pAgg becomes the outer unknown. The caller gets the non-delegating
// unknown with one added reference, which an aggregating owner uses to control lifetime.
HRESULT CreatePosPassThru(LPUNKNOWN pAgg, BOOL /*bRenderer*/, IPin* pPin, IUnknown** ppPassThru) {
  if (!ppPassThru) return E_POINTER;
  *ppPassThru = nullptr;
  HRESULT hr = S_OK;
  auto* pPassThru = new (std::nothrow) CPosPassThru(NAME("Seeking pass-through"), pAgg, &hr, pPin);
  if (!pPassThru) return E_OUTOFMEMORY;
  // A failure from the constructor, such as a null pin, deletes the object before returning.
  if (FAILED(hr)) {
    delete pPassThru;
    return hr;
  }
  *ppPassThru = pPassThru->NonDelegatingUnknown();
  (*ppPassThru)->AddRef();
  return S_OK;
}
