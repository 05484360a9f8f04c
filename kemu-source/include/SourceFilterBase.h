// The framework of the system's source filters: a DirectShow source with the host plug-in interfaces and
// seeking and position objects that report a duration and cannot be moved.
#pragma once

#include "PluginInterfaces.h"

#include <streams.h>

// The filter's IMediaSeeking: it reports the duration and nothing else.
class CSourceFilterSeeking : public CSourceSeeking {
 public:
  CSourceFilterSeeking(LPUNKNOWN pOwner, HRESULT* phr, CCritSec* pLock);

  // Duration and stop position become the value (100 ns units), the start position 0.
  void SetDuration(LONGLONG duration);

  // Positions stay where they are; the times are reported when asked for.
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop, DWORD StopFlags) override;

 protected:
  HRESULT ChangeStart() override { return S_OK; }
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }
};

// The filter's IMediaPosition, at rate 1.0.
class CSourceFilterPosition : public CSourcePosition {
 public:
  CSourceFilterPosition(LPUNKNOWN pOwner, HRESULT* phr, CCritSec* pLock);

  // The same value the seeking object is given, in 100 ns units; reported in seconds.
  void SetDuration(LONGLONG duration);

 protected:
  HRESULT ChangeStart() override { return S_OK; }
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }
};

class CSourceFilterBase : public CSource, public IPluginSettings2, public IPluginLabel {
 public:
  CSourceFilterBase(LPUNKNOWN pOwner, HRESULT* phr, REFCLSID clsid);
  ~CSourceFilterBase() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPluginSettings2: nothing is implemented here.
  STDMETHODIMP SetSettings(IXMLDOMNode* pSettingsNode) override;
  STDMETHODIMP GetDescription(IXMLDOMDocument* pDocument, IXMLDOMElement** ppElement) override;
  STDMETHODIMP SetStream(IXMLDOMNode* pStreamNode) override;
  STDMETHODIMP GetStreamDescription(IXMLDOMDocument* pDocument, IXMLDOMElement** ppElement) override;
  STDMETHODIMP Reserved7(void* pArg1, void* pArg2) override;

  // IPluginLabel: labels do not concern a source (S_FALSE).
  STDMETHODIMP SetLabel(IXMLDOMNode* pLabelNode) override;
  STDMETHODIMP Reserved4(void* pArg1, void* pArg2) override;
  STDMETHODIMP Reserved5(void* pArg) override;
  STDMETHODIMP Reserved6(void* pArg1, void* pArg2) override;

 protected:
  void SetDuration(LONGLONG duration);

  CSourceFilterSeeking* m_pSeeking = nullptr;
  CSourceFilterPosition* m_pPosition = nullptr;
};
