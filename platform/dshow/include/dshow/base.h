// Foundations of the media base classes: counted objects, the delegating IUnknown of aggregatable objects,
// locks, events, the request/reply worker thread and reference times.
#pragma once

#include <dshow.h>

#define NAME(x) (x)
#ifndef UNREFERENCED_PARAMETER
#define UNREFERENCED_PARAMETER(p) (void)(p)
#endif

// Every object of the base classes; the count of live ones keeps the module loaded.
class CBaseObject {
 public:
  // The name is for debugging on Windows; it is not kept here.
  explicit CBaseObject(LPCSTR pName);
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  virtual ~CBaseObject();
  static LONG ObjectsActive();
};

// The IUnknown of an object that may be aggregated.
struct INonDelegatingUnknown {
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) PURE;
  STDMETHOD_(ULONG, NonDelegatingAddRef)() PURE;
  STDMETHOD_(ULONG, NonDelegatingRelease)() PURE;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCSTR pName, LPUNKNOWN pUnk, HRESULT* phr = nullptr);
  ~CUnknown() override = default;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // The outer unknown when aggregated, else this object's own non-delegating side.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // The non-delegating side as an IUnknown: what an aggregating owner holds, and the identity of an object
  // without owner.
  LPUNKNOWN NonDelegatingUnknown() { return &m_NonDelegating; }

 protected:
  LONG volatile m_cRef;

 private:
  struct CNonDelegating : public IUnknown {
    explicit CNonDelegating(CUnknown* pObject) : m_pObject(pObject) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      return m_pObject->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_pObject->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_pObject->NonDelegatingRelease(); }
    CUnknown* const m_pObject;
  };
  CNonDelegating m_NonDelegating;
  LPUNKNOWN const m_pUnknown;
};

// Hands out an interface pointer with a reference taken; the usual tail of NonDelegatingQueryInterface.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);

// Creates an object through its creation function and hands out riid, as a class factory does: an aggregated
// object only through IUnknown; a failed construction deletes the object and returns its HRESULT.
HRESULT CreateComObject(LPFNNewCOMObject create, IUnknown* pUnkOuter, REFIID riid, void** ppv);

// The IUnknown of a small object that is never aggregated and answers one interface: it starts with one
// reference, held by its creator.
template <class Interface, const IID* piid>
class CUnknownOf : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == *piid || riid == IID_IUnknown) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG cRef = InterlockedDecrement(&m_cRef);
    if (cRef == 0) delete this;
    return static_cast<ULONG>(cRef);
  }

 protected:
  CUnknownOf() = default;
  CUnknownOf(const CUnknownOf&) = delete;
  CUnknownOf& operator=(const CUnknownOf&) = delete;
  virtual ~CUnknownOf() = default;

 private:
  LONG volatile m_cRef = 1;
};

// Interfaces of a CUnknown forward to its owner.
#define DECLARE_IUNKNOWN                                                                                \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                                     \
    return GetOwner()->QueryInterface(riid, ppv);                                                      \
  }                                                                                                    \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                              \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_CritSec); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
  void Lock() { EnterCriticalSection(&m_CritSec); }
  void Unlock() { LeaveCriticalSection(&m_CritSec); }

 private:
  CRITICAL_SECTION m_CritSec;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;
  ~CAutoLock() { m_pLock->Unlock(); }

 private:
  CCritSec* m_pLock;
};

// An unnamed event, auto-reset unless asked otherwise.
class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr);
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  ~CAMEvent();
  operator HANDLE() const { return m_hEvent; }
  void Set() { SetEvent(m_hEvent); }
  void Reset() { ResetEvent(m_hEvent); }
  BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
  BOOL Check() { return Wait(0); }

 private:
  HANDLE m_hEvent;
};

// A worker thread driven by requests: the owner's CallWorker hands one DWORD to the worker and waits for the
// worker's Reply. A derived class closes the thread (Close) in its own destructor, before the parts of the
// object that the thread uses are gone.
class CAMThread {
 public:
  explicit CAMThread(HRESULT* phr = nullptr);
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;
  virtual ~CAMThread();

  BOOL Create();
  // The worker's Reply, or E_FAIL without a worker or when the worker ended without replying.
  DWORD CallWorker(DWORD dwParam);
  // Waits for the thread to end and closes it.
  void Close();
  BOOL ThreadExists() const { return m_hThread != nullptr; }

  // Worker side. A request stays pending until the worker replies to it.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* pParam);
  void Reply(DWORD dw);
  DWORD GetRequestParam() const { return m_dwParam; }
  HANDLE GetRequestHandle() const { return m_EventSend; }

  virtual DWORD ThreadProc() = 0;

  CCritSec m_AccessLock;   // serialises CallWorker and Create
  CCritSec m_WorkerLock;   // for the worker's own use

 protected:
  HANDLE m_hThread;

 private:
  static DWORD WINAPI InitialThreadProc(LPVOID pv);

  CAMEvent m_EventSend;
  CAMEvent m_EventComplete;
  DWORD m_dwParam;
  DWORD m_dwReturnVal;
};

// A reference time in 100 ns units.
class CRefTime {
 public:
  REFERENCE_TIME m_time;

  CRefTime() : m_time(0) {}
  explicit CRefTime(LONG msecs) : m_time(static_cast<REFERENCE_TIME>(msecs) * (UNITS / MILLISECONDS)) {}
  CRefTime(REFERENCE_TIME rt) : m_time(rt) {}   // NOLINT: converts as the Windows class does
  operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator=(const REFERENCE_TIME& rt) {
    m_time = rt;
    return *this;
  }
  CRefTime& operator+=(const CRefTime& rt) {
    m_time += rt.m_time;
    return *this;
  }
  CRefTime& operator-=(const CRefTime& rt) {
    m_time -= rt.m_time;
    return *this;
  }
  LONG Millisecs() const { return static_cast<LONG>(m_time / (UNITS / MILLISECONDS)); }
  REFERENCE_TIME GetUnits() const { return m_time; }
};

inline REFERENCE_TIME MILLISECONDS_TO_100NS_UNITS(LONGLONG ms) { return ms * (UNITS / MILLISECONDS); }
