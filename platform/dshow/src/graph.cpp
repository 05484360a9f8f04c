// The filter graph: filters, direct connections, state changes in order and the event queue.
#include "dshow/graph.h"

#include "dshow/filter.h"

#include <algorithm>
#include <functional>
#include <map>
#include <new>

namespace {

// QueryInterface for IUnknown returns one pointer per object. Filters reached through different
// interfaces therefore compare equal. If the query fails, p itself is used as the identity.
IUnknown* Identity(IUnknown* p) {
  IUnknown* identity = nullptr;
  if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return p;
  identity->Release();   // the filter itself keeps it alive
  return identity;
}

// Calls f for each pin of a filter.
void ForEachPin(IBaseFilter* pFilter, const std::function<void(IPin*)>& f) {
  // If the enumerator cannot be obtained, f is never called. Each pin is released right after f
  // returns, so f must AddRef any pin it keeps.
  IEnumPins* pEnum = nullptr;
  if (FAILED(pFilter->EnumPins(&pEnum)) || !pEnum) return;
  IPin* pPin = nullptr;
  ULONG fetched = 0;
  while (pEnum->Next(1, &pPin, &fetched) == S_OK && fetched == 1) {
    f(pPin);
    pPin->Release();
  }
  pEnum->Release();
}

PIN_DIRECTION Direction(IPin* pPin) {
  PIN_DIRECTION dir = PINDIR_INPUT;
  // If QueryDirection fails, the pin counts as an input.
  pPin->QueryDirection(&dir);
  return dir;
}

// The filter of the pin connected to this one, or null.
IUnknown* PeerFilter(IPin* pPin) {
  // The returned identity carries no reference of its own, so callers compare it but must not
  // Release it.
  IPin* pPeer = nullptr;
  if (FAILED(pPin->ConnectedTo(&pPeer)) || !pPeer) return nullptr;
  PIN_INFO info{};
  IUnknown* identity = nullptr;
  if (SUCCEEDED(pPeer->QueryPinInfo(&info)) && info.pFilter) {
    identity = Identity(info.pFilter);
    info.pFilter->Release();
  }
  pPeer->Release();
  return identity;
}

// Keeps its own copy of the filter list with a reference on each filter. Later AddFilter or
// RemoveFilter calls do not change an enumerator that already exists.
class CEnumFilterList : public CUnknownOf<IEnumFilters, &IID_IEnumFilters> {
 public:
  CEnumFilterList(std::vector<IBaseFilter*> filters, size_t position)
      : m_Filters(std::move(filters)), m_Position(position) {
    for (IBaseFilter* f : m_Filters) f->AddRef();
  }
  ~CEnumFilterList() override {
    for (IBaseFilter* f : m_Filters) f->Release();
  }
  // For example, with 3 filters, position 1 and cFilters 5, two filters are returned, *pcFetched
  // is 2 and the result is S_FALSE. A null pcFetched is allowed only when asking for at most one
  // filter.
  STDMETHODIMP Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
    if (!ppFilter) return E_POINTER;
    if (!pcFetched && cFilters > 1) return E_INVALIDARG;
    ULONG fetched = 0;
    while (fetched < cFilters && m_Position < m_Filters.size()) {
      ppFilter[fetched] = m_Filters[m_Position++];
      ppFilter[fetched++]->AddRef();
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cFilters ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cFilters) override {
    // The position never passes the list size, so the subtraction cannot wrap. A skip past the end
    // leaves the position at the end and returns S_FALSE.
    if (cFilters > m_Filters.size() - m_Position) {
      m_Position = m_Filters.size();
      return S_FALSE;
    }
    m_Position += cFilters;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    m_Position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumFilters** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumFilterList(m_Filters, m_Position);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<IBaseFilter*> m_Filters;
  size_t m_Position;
};

}  // namespace

// Both events are manual-reset and start unsignaled. A failure to create either one is reported
// through phr.
CFilterGraph::CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr)
    : CUnknown(NAME("CFilterGraph"), pUnk, phr),
      m_State(State_Stopped),
      m_hEventReady(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_hComplete(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_CompletionCode(0),
      m_bDefaultCompleteHandling(true),
      m_Renderers(0) {
  if ((!m_hEventReady || !m_hComplete) && phr) *phr = E_OUTOFMEMORY;
}

CFilterGraph::~CFilterGraph() {
  // Stop must come first, because RemoveFilter refuses to remove anything unless the graph is
  // stopped.
  Stop();
  // Filters leave the graph disconnected, so that no two of them keep each other alive.
  while (!m_Filters.empty()) RemoveFilter(m_Filters.back().filter);
  if (m_hEventReady) CloseHandle(m_hEventReady);
  if (m_hComplete) CloseHandle(m_hComplete);
}

CUnknown* CFilterGraph::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CUnknown* p = new (std::nothrow) CFilterGraph(pUnk, phr);
  if (!p && phr) *phr = E_OUTOFMEMORY;
  return p;
}

HRESULT CFilterGraph::CreateComObject(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  return ::CreateComObject(&CFilterGraph::CreateInstance, pUnkOuter, riid, ppv);
}

STDMETHODIMP CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
  // IDispatch is answered with the IMediaControl pointer.
  if (riid == IID_IMediaControl || riid == IID_IDispatch) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), ppv);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Linear search by identity. Returns -1 when the filter is absent.
int CFilterGraph::FindEntry(IUnknown* identity) {
  for (size_t i = 0; i < m_Filters.size(); ++i)
    if (m_Filters[i].identity == identity) return static_cast<int>(i);
  return -1;
}

STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  CAutoLock lock(&m_Lock);
  IUnknown* identity = Identity(pFilter);
  // The same filter object cannot be added twice, even through a different interface pointer.
  if (FindEntry(identity) >= 0) return E_INVALIDARG;

  // A null or empty name becomes "Filter".
  const std::u16string base = pName && *pName ? std::u16string(pName) : std::u16string(u"Filter");
  std::u16string name = base;
  HRESULT result = S_OK;
  auto taken = [this](const std::u16string& n) {
    return std::any_of(m_Filters.begin(), m_Filters.end(), [&](const Entry& e) { return e.name == n; });
  };
  // Suffixes are tried until a free name is found. If "Filter" is taken, "Filter 0001" is tried,
  // then "Filter 0002", and the call reports VFW_S_DUPLICATE_NAME.
  for (int i = 1; taken(name); ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, " %04d", i);
    name = base + win32::Utf8ToWide(suffix);
    result = VFW_S_DUPLICATE_NAME;
  }
  // If the filter refuses to join, the graph is left unchanged and takes no reference.
  HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
  if (FAILED(hr)) return hr;
  pFilter->AddRef();
  m_Filters.push_back({pFilter, identity, name});
  return result;
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (!pFilter) return E_POINTER;
  CAutoLock lock(&m_Lock);
  // A filter that is not in the graph is reported as not found before the stopped state is
  // checked.
  int index = FindEntry(Identity(pFilter));
  if (index < 0) return VFW_E_NOT_FOUND;
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  IBaseFilter* pEntry = m_Filters[index].filter;
  // Both ends of each connection are disconnected, so no peer stays linked to a removed filter.
  ForEachPin(pEntry, [](IPin* pPin) {
    IPin* pPeer = nullptr;
    if (SUCCEEDED(pPin->ConnectedTo(&pPeer)) && pPeer) {
      pPeer->Disconnect();
      pPeer->Release();
    }
    pPin->Disconnect();
  });
  // The filter leaves the graph before the graph drops its reference to it.
  pEntry->JoinFilterGraph(nullptr, nullptr);
  m_Filters.erase(m_Filters.begin() + index);
  pEntry->Release();
  return S_OK;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  CAutoLock lock(&m_Lock);
  std::vector<IBaseFilter*> filters;
  for (const Entry& e : m_Filters) filters.push_back(e.filter);
  *ppEnum = new (std::nothrow) CEnumFilterList(std::move(filters), 0);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!pName || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  CAutoLock lock(&m_Lock);
  for (const Entry& e : m_Filters) {
    // Names must match exactly. The returned filter carries a new reference.
    if (e.name == pName) {
      *ppFilter = e.filter;
      e.filter->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

bool CFilterGraph::InGraph(IPin* pPin) {
  PIN_INFO info{};
  // A pin belongs to the graph when its owning filter's identity is in the list.
  if (FAILED(pPin->QueryPinInfo(&info)) || !info.pFilter) return false;
  bool found = FindEntry(Identity(info.pFilter)) >= 0;
  info.pFilter->Release();
  return found;
}

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  CAutoLock lock(&m_Lock);
  // Checks run in this order: membership, then stopped state, then pin directions. Only then does
  // the output pin's own Connect negotiate with the input pin.
  if (!InGraph(ppinOut) || !InGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  if (Direction(ppinOut) != PINDIR_OUTPUT || Direction(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP CFilterGraph::Reconnect(IPin* /*ppin*/) { return E_NOTIMPL; }

STDMETHODIMP CFilterGraph::Disconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  CAutoLock lock(&m_Lock);
  // Only the given pin's Disconnect is called. Its peer is not touched here, unlike in
  // RemoveFilter.
  return ppin->Disconnect();
}

// The graph keeps no clock, so there is nothing to set.
STDMETHODIMP CFilterGraph::SetDefaultSyncSource() { return S_OK; }

// This is a post-order walk. For source S, decoder D and renderer R, visiting S reaches D, then R,
// giving the order R, D, S, so renderers change state first. The visited set ends any cycle. A
// peer that is not in the graph has no entry and is left out.
std::vector<IBaseFilter*> CFilterGraph::OrderedFilters() {
  // Depth first along the output pins: a filter is placed after everything downstream of it.
  std::map<IUnknown*, std::vector<IUnknown*>> downstream;
  for (const Entry& e : m_Filters) {
    std::vector<IUnknown*>& next = downstream[e.identity];
    ForEachPin(e.filter, [&](IPin* pPin) {
      if (Direction(pPin) != PINDIR_OUTPUT) return;
      if (IUnknown* peer = PeerFilter(pPin)) next.push_back(peer);
    });
  }
  std::vector<IBaseFilter*> order;
  std::set<IUnknown*> visited;
  std::function<void(IUnknown*)> visit = [&](IUnknown* identity) {
    if (!visited.insert(identity).second) return;
    for (IUnknown* next : downstream[identity]) visit(next);
    int index = FindEntry(identity);
    if (index >= 0) order.push_back(m_Filters[index].filter);
  };
  for (const Entry& e : m_Filters) visit(e.identity);
  return order;
}

// Every filter is told to stop even after a failure. The first failure is returned, and the graph
// is marked stopped either way.
HRESULT CFilterGraph::StopFilters(const std::vector<IBaseFilter*>& order) {
  HRESULT hr = S_OK;
  for (IBaseFilter* f : order) {
    HRESULT hrFilter = f->Stop();
    if (FAILED(hrFilter) && SUCCEEDED(hr)) hr = hrFilter;
  }
  m_State = State_Stopped;
  return hr;
}

void CFilterGraph::ResetCompletion() {
  // Renderers: filters that take a stream and pass none on.
  size_t renderers = 0;
  for (const Entry& e : m_Filters) {
    bool input = false, output = false;
    ForEachPin(e.filter, [&](IPin* pPin) {
      IPin* pPeer = nullptr;
      if (FAILED(pPin->ConnectedTo(&pPeer)) || !pPeer) return;
      pPeer->Release();
      (Direction(pPin) == PINDIR_INPUT ? input : output) = true;
    });
    if (input && !output) renderers++;
  }
  // The renderer count and completion state are reset under the event lock, because Notify reads
  // them from filter threads.
  CAutoLock lock(&m_EventLock);
  m_Renderers = renderers;
  m_Completed.clear();
  m_CompletionCode = 0;
  ResetEvent(m_hComplete);
}

STDMETHODIMP CFilterGraph::Pause() {
  CAutoLock lock(&m_Lock);
  if (m_State == State_Paused) return S_OK;
  // Completion tracking restarts only when leaving Stopped, not when pausing a running graph.
  if (m_State == State_Stopped) ResetCompletion();
  std::vector<IBaseFilter*> order = OrderedFilters();
  for (IBaseFilter* f : order) {
    HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      // If any filter fails to pause, all filters are stopped, so the graph returns to Stopped.
      StopFilters(order);
      return hr;
    }
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CFilterGraph::Run() {
  CAutoLock lock(&m_Lock);
  if (m_State == State_Running) return S_OK;
  if (m_State == State_Stopped) {
    // Running from Stopped passes through Paused first, which also resets completion.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  std::vector<IBaseFilter*> order = OrderedFilters();
  for (IBaseFilter* f : order) {
    // Without a clock every filter runs from stream time 0.
    HRESULT hr = f->Run(0);
    if (FAILED(hr)) {
      StopFilters(order);
      return hr;
    }
  }
  m_State = State_Running;
  return S_OK;
}

STDMETHODIMP CFilterGraph::Stop() {
  CAutoLock lock(&m_Lock);
  if (m_State == State_Stopped) return S_OK;
  std::vector<IBaseFilter*> order = OrderedFilters();
  if (m_State == State_Running) {
    // Filters go through Paused before Stop, and failures in that step are ignored.
    for (IBaseFilter* f : order) f->Pause();
  }
  return StopFilters(order);
}

// The timeout is ignored, and the current state is returned at once.
STDMETHODIMP CFilterGraph::GetState(LONG /*msTimeout*/, OAFilterState* pfs) {
  if (!pfs) return E_POINTER;
  CAutoLock lock(&m_Lock);
  *pfs = m_State;
  return S_OK;
}

STDMETHODIMP CFilterGraph::RenderFile(BSTR) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::AddSourceFilter(BSTR, IDispatch** ppUnk) {
  if (ppUnk) *ppUnk = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::get_FilterCollection(IDispatch** ppUnk) {
  if (ppUnk) *ppUnk = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::get_RegFilterCollection(IDispatch** ppUnk) {
  if (ppUnk) *ppUnk = nullptr;
  return E_NOTIMPL;
}
// Behaves exactly like Stop, with no wait.
STDMETHODIMP CFilterGraph::StopWhenReady() { return Stop(); }

// IDispatch is not implemented, and out pointers are cleared.
STDMETHODIMP CFilterGraph::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo) *pctinfo = 0;
  return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo) *ppTInfo = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// The caller must hold m_EventLock. The ready event stays signaled while the queue is non-empty.
// The first EC_COMPLETE, EC_ERRORABORT or EC_USERABORT since the last reset fixes the completion
// code. Later ones are queued but do not change it.
void CFilterGraph::QueueEventLocked(LONG code, LONG_PTR param1, LONG_PTR param2) {
  m_Events.push_back({code, param1, param2});
  SetEvent(m_hEventReady);
  if ((code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) && m_CompletionCode == 0) {
    m_CompletionCode = code;
    SetEvent(m_hComplete);
  }
}

// With default handling, EC_COMPLETE events are collected, not queued. With it cancelled, each
// EC_COMPLETE is queued as sent, and the first one fixes the completion code.
STDMETHODIMP CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  CAutoLock lock(&m_EventLock);
  if (EventCode == EC_COMPLETE && m_bDefaultCompleteHandling) {
    // One EC_COMPLETE for the graph once each renderer has sent its own.
    m_Completed.insert(EventParam2);
    if (m_Completed.size() == m_Renderers) QueueEventLocked(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }
  QueueEventLocked(EventCode, EventParam1, EventParam2);
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetEventHandle(OAEVENT* hEvent) {
  if (!hEvent) return E_POINTER;
  *hEvent = reinterpret_cast<OAEVENT>(m_hEventReady);
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
  if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
  // A negative timeout waits forever. Otherwise a deadline is fixed once, so wakeups that find the
  // queue already drained wait only for the time that remains.
  const DWORD timeout = msTimeout < 0 ? INFINITE : static_cast<DWORD>(msTimeout);
  const ULONGLONG deadline = GetTickCount64() + (msTimeout < 0 ? 0 : static_cast<ULONGLONG>(msTimeout));
  for (;;) {
    {
      CAutoLock lock(&m_EventLock);
      if (!m_Events.empty()) {
        const Event e = m_Events.front();
        m_Events.pop_front();
        // The event is reset when the last entry is taken, under the same lock Notify uses, so the
        // handle stays signaled exactly while events are pending.
        if (m_Events.empty()) ResetEvent(m_hEventReady);
        *lEventCode = e.code;
        *lParam1 = e.param1;
        *lParam2 = e.param2;
        return S_OK;
      }
    }
    DWORD wait = timeout;
    if (timeout != INFINITE) {
      const ULONGLONG now = GetTickCount64();
      // With a timeout of 0, an empty queue returns E_ABORT at once without waiting.
      if (now >= deadline) return E_ABORT;
      wait = static_cast<DWORD>(deadline - now);
    }
    // An infinite wait just loops on any result and checks the queue again.
    if (WaitForSingleObject(m_hEventReady, wait) != WAIT_OBJECT_0 && timeout != INFINITE) return E_ABORT;
  }
}

STDMETHODIMP CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  if (!pEvCode) return E_POINTER;
  *pEvCode = 0;
  const DWORD timeout = msTimeout < 0 ? INFINITE : static_cast<DWORD>(msTimeout);
  // m_hComplete is manual-reset and cleared only by ResetCompletion. Once completion is reached,
  // repeat calls return the same code at once until the graph is paused again from Stopped.
  if (WaitForSingleObject(m_hComplete, timeout) != WAIT_OBJECT_0) return E_ABORT;
  CAutoLock lock(&m_EventLock);
  *pEvCode = m_CompletionCode;
  return S_OK;
}

STDMETHODIMP CFilterGraph::CancelDefaultHandling(LONG lEvCode) {
  // Only EC_COMPLETE has default handling. Any other code returns S_FALSE and changes nothing.
  if (lEvCode != EC_COMPLETE) return S_FALSE;
  CAutoLock lock(&m_EventLock);
  m_bDefaultCompleteHandling = false;
  return S_OK;
}

STDMETHODIMP CFilterGraph::RestoreDefaultHandling(LONG lEvCode) {
  if (lEvCode != EC_COMPLETE) return S_FALSE;
  CAutoLock lock(&m_EventLock);
  m_bDefaultCompleteHandling = true;
  return S_OK;
}

// Event parameters are stored and returned as given, so there is nothing to free.
STDMETHODIMP CFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }
