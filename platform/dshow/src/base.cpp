// Counted objects, the delegating IUnknown, events and the request/reply worker thread.
#include "dshow/base.h"

namespace {
LONG volatile g_cActiveObjects = 0;
}

CBaseObject::CBaseObject(LPCSTR /*pName*/) { InterlockedIncrement(&g_cActiveObjects); }

CBaseObject::~CBaseObject() { InterlockedDecrement(&g_cActiveObjects); }

LONG CBaseObject::ObjectsActive() { return g_cActiveObjects; }

CUnknown::CUnknown(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/)
    : CBaseObject(pName),
      m_cRef(0),
      m_NonDelegating(this),
      m_pUnknown(pUnk ? pUnk : &m_NonDelegating) {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown) return GetInterface(NonDelegatingUnknown(), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  LONG lRef = InterlockedDecrement(&m_cRef);
  if (lRef == 0) {
    // Keeps a destructor that AddRefs and Releases itself from deleting the object twice.
    m_cRef = m_cRef + 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(lRef > 0 ? lRef : 1);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}

HRESULT CreateComObject(LPFNNewCOMObject create, IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object can only be handed out through its non-delegating IUnknown.
  if (pUnkOuter && riid != IID_IUnknown) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  CUnknown* pObj = create(pUnkOuter, &hr);
  if (!pObj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete pObj;
    return hr;
  }
  pObj->NonDelegatingAddRef();
  hr = pObj->NonDelegatingQueryInterface(riid, ppv);
  pObj->NonDelegatingRelease();
  return hr;
}

CAMEvent::CAMEvent(BOOL fManualReset, HRESULT* phr) : m_hEvent(CreateEventA(nullptr, fManualReset, FALSE, nullptr)) {
  if (!m_hEvent && phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
}

CAMEvent::~CAMEvent() {
  if (m_hEvent) CloseHandle(m_hEvent);
}

// The request event is manual-reset so that CheckRequest can see a request without taking it; Reply resets it.
CAMThread::CAMThread(HRESULT* phr) : m_hThread(nullptr), m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr),
                                     m_dwParam(0), m_dwReturnVal(0) {}

CAMThread::~CAMThread() { Close(); }

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) { return static_cast<CAMThread*>(pv)->ThreadProc(); }

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (ThreadExists()) return FALSE;
  DWORD threadId = 0;
  m_hThread = CreateThread(nullptr, 0, &CAMThread::InitialThreadProc, this, 0, &threadId);
  return m_hThread != nullptr;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
  m_dwParam = dwParam;
  m_EventSend.Set();
  // A worker that ends without replying must not leave the caller waiting for ever.
  HANDLE waits[2] = {m_EventComplete, m_hThread};
  DWORD result = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (result != WAIT_OBJECT_0) return static_cast<DWORD>(E_FAIL);
  return m_dwReturnVal;
}

void CAMThread::Close() {
  HANDLE hThread = InterlockedExchangePointer(&m_hThread, nullptr);
  if (hThread) {
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
  }
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
  if (!m_EventSend.Check()) return FALSE;
  if (pParam) *pParam = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD dw) {
  m_dwReturnVal = dw;
  m_EventSend.Reset();
  m_EventComplete.Set();
}
