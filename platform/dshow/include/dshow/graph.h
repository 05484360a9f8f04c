// A filter graph: filters added by name, pins connected directly, state changes from the renderers upstream,
// and the event queue the filters fill. There is no reference clock: samples flow as fast as the filters
// take them.
#pragma once

#include "dshow/base.h"

#include <deque>
#include <set>
#include <string>
#include <vector>

class CFilterGraph : public CUnknown,
                     public IFilterGraph,
                     public IMediaControl,
                     public IMediaEvent,
                     public IMediaEventSink {
 public:
  CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr);
  ~CFilterGraph() override;

  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  // The creation function of the class table that CoCreateInstance consults (CLSID_FilterGraph).
  static HRESULT CreateComObject(IUnknown* pUnkOuter, REFIID riid, void** ppv);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFilterGraph. A name already taken gets a number appended (VFW_S_DUPLICATE_NAME); filters are removed
  // only while the graph is stopped, disconnected on both sides of each pin.
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Reconnect(IPin* ppin) override;
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;

  // IDispatch of IMediaControl and IMediaEvent: no type libraries, E_NOTIMPL.
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
  STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // IMediaControl. A state change that fails on one filter stops every filter and returns that failure.
  STDMETHODIMP Run() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override;
  STDMETHODIMP RenderFile(BSTR strFilename) override;
  STDMETHODIMP AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) override;
  STDMETHODIMP get_FilterCollection(IDispatch** ppUnk) override;
  STDMETHODIMP get_RegFilterCollection(IDispatch** ppUnk) override;
  STDMETHODIMP StopWhenReady() override;

  // IMediaEvent. The filters' EC_COMPLETE events become one EC_COMPLETE once every rendering filter (a filter
  // with a connected input pin and no connected output pin) has sent one; WaitForCompletion returns on that,
  // on EC_ERRORABORT or on EC_USERABORT, without taking events from the queue. E_ABORT on time-out.
  STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override;
  STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
  STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
  STDMETHODIMP CancelDefaultHandling(LONG lEvCode) override;
  STDMETHODIMP RestoreDefaultHandling(LONG lEvCode) override;
  STDMETHODIMP FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;

  // IMediaEventSink: called by the filters, from any thread.
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

 private:
  struct Entry {
    IBaseFilter* filter;   // referenced
    IUnknown* identity;    // the filter's IUnknown, for comparisons (not referenced)
    std::u16string name;
  };
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  // Filters ordered from the renderers upstream: each filter comes before those feeding it.
  std::vector<IBaseFilter*> OrderedFilters();
  int FindEntry(IUnknown* identity);
  bool InGraph(IPin* pPin);
  HRESULT StopFilters(std::vector<IBaseFilter*> const& order);
  void ResetCompletion();
  void QueueEventLocked(LONG code, LONG_PTR param1, LONG_PTR param2);

  CCritSec m_Lock;   // filters and state
  std::vector<Entry> m_Filters;
  FILTER_STATE m_State;

  CCritSec m_EventLock;   // events; never held while calling a filter
  std::deque<Event> m_Events;
  HANDLE m_hEventReady;   // manual reset: set while events are queued
  HANDLE m_hComplete;     // manual reset: set once the graph has completed or aborted
  LONG m_CompletionCode;
  bool m_bDefaultCompleteHandling;
  size_t m_Renderers;
  std::set<LONG_PTR> m_Completed;
};
