/*
 * Gives source filters IMediaSeeking and IMediaPosition through two helper objects that only
 * report a duration and ignore requested positions. Both helpers use the filter's state lock and
 * answer through its outer unknown, and SetDuration gives both the same start, stop and duration.
 * The plugin interfaces get fixed E_NOTIMPL or S_FALSE results that derived filters override.
 */
#include "SourceFilterBase.h"

#include <new>

CSourceFilterSeeking::CSourceFilterSeeking(LPUNKNOWN pOwner, HRESULT* phr, CCritSec* pLock)
    : CSourceSeeking(NAME("CSourceFilterSeeking"), pOwner, phr, pLock) {
  // Advertises only the ability to report a duration.
  m_dwSeekingCaps = AM_SEEKING_CanGetDuration;
}

// Start goes back to 0 and stop to the duration, so a later query reports the full length.
void CSourceFilterSeeking::SetDuration(LONGLONG duration) {
  CAutoLock lock(m_pLock);
  m_rtDuration = duration;
  m_rtStop = duration;
  m_rtStart = 0;
}

STDMETHODIMP CSourceFilterSeeking::SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop,
                                                DWORD StopFlags) {
  CAutoLock lock(m_pLock);
  // Requested positions are never applied; only the current start and stop are written back, and
  // only when ReturnTime is requested.
  if ((CurrentFlags & AM_SEEKING_ReturnTime) && pCurrent) *pCurrent = m_rtStart;
  if ((StopFlags & AM_SEEKING_ReturnTime) && pStop) *pStop = m_rtStop;
  return S_OK;
}

CSourceFilterPosition::CSourceFilterPosition(LPUNKNOWN pOwner, HRESULT* phr, CCritSec* pLock)
    : CSourcePosition(NAME("CSourceFilterPosition"), pOwner, phr, pLock) {}

void CSourceFilterPosition::SetDuration(LONGLONG duration) {
  CAutoLock lock(m_pLock);
  m_Duration = duration;
  m_Stop = duration;
  m_Start = 0LL;
}

CSourceFilterBase::CSourceFilterBase(LPUNKNOWN pOwner, HRESULT* phr, REFCLSID clsid)
    : CSource(NAME("CSourceFilterBase"), pOwner, clsid) {
  // Both objects answer through the filter's outer unknown, so the filter holds them by their own side.
  HRESULT hr = S_OK;
  // Both helpers share hr, so a failure in either reaches the check below.
  m_pSeeking = new (std::nothrow) CSourceFilterSeeking(GetOwner(), &hr, pStateLock());
  if (m_pSeeking) m_pSeeking->NonDelegatingAddRef();
  m_pPosition = new (std::nothrow) CSourceFilterPosition(GetOwner(), &hr, pStateLock());
  if (m_pPosition) m_pPosition->NonDelegatingAddRef();
  // The filter is still built when a helper is missing; queries for that helper's interface then
  // return E_NOINTERFACE.
  if (phr && (!m_pSeeking || !m_pPosition || FAILED(hr))) *phr = E_FAIL;
}

CSourceFilterBase::~CSourceFilterBase() {
  // Balances the NonDelegatingAddRef taken in the constructor.
  if (m_pSeeking) m_pSeeking->NonDelegatingRelease();
  if (m_pPosition) m_pPosition->NonDelegatingRelease();
}

STDMETHODIMP CSourceFilterBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPluginSettings2) return GetInterface(static_cast<IPluginSettings2*>(this), ppv);
  if (riid == IID_IPluginLabel) return GetInterface(static_cast<IPluginLabel*>(this), ppv);
  if (riid == IID_IMediaSeeking) {
    if (!m_pSeeking) return E_NOINTERFACE;
    return m_pSeeking->NonDelegatingQueryInterface(riid, ppv);
  }
  if (riid == IID_IMediaPosition) {
    if (!m_pPosition) return E_NOINTERFACE;
    return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
  }
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

void CSourceFilterBase::SetDuration(LONGLONG duration) {
  if (m_pSeeking) m_pSeeking->SetDuration(duration);
  if (m_pPosition) m_pPosition->SetDuration(duration);
}

// Calls the filter does not support, for derived filters to override.
STDMETHODIMP CSourceFilterBase::SetSettings(IXMLDOMNode*) { return E_NOTIMPL; }
STDMETHODIMP CSourceFilterBase::GetDescription(IXMLDOMDocument*, IXMLDOMElement**) { return E_NOTIMPL; }
STDMETHODIMP CSourceFilterBase::SetStream(IXMLDOMNode*) { return E_NOTIMPL; }
STDMETHODIMP CSourceFilterBase::GetStreamDescription(IXMLDOMDocument*, IXMLDOMElement**) { return E_NOTIMPL; }
STDMETHODIMP CSourceFilterBase::Reserved7(void*, void*) { return E_NOTIMPL; }

// Accepted but do nothing.
STDMETHODIMP CSourceFilterBase::SetLabel(IXMLDOMNode*) { return S_FALSE; }
STDMETHODIMP CSourceFilterBase::Reserved4(void*, void*) { return S_FALSE; }
STDMETHODIMP CSourceFilterBase::Reserved5(void*) { return S_FALSE; }
STDMETHODIMP CSourceFilterBase::Reserved6(void*, void*) { return S_FALSE; }
