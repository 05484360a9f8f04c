// The module lock count, interface tables and the class factory.
#include "com/object.h"

#include <atomic>

namespace com {
namespace {

// Counts module locks; ModuleUnlock keeps it from going below zero.
LONG volatile g_lockCount = 0;
std::atomic<void (*)()> g_releasedHandler{nullptr};

}  // namespace

LONG ModuleLock() { return InterlockedIncrement(&g_lockCount); }

// Decrements with a compare-and-exchange loop and never below zero: at 0 it returns 0 unchanged,
// and a lost race retries with the value seen.
LONG ModuleUnlock() {
  // An exchange of 0 for 0 serves as an atomic read.
  LONG count = InterlockedCompareExchange(&g_lockCount, 0, 0);
  for (;;) {
    if (count <= 0) return 0;
    LONG seen = InterlockedCompareExchange(&g_lockCount, count - 1, count);
    if (seen == count) break;
    count = seen;
  }
  // Only the thread that takes the count from 1 to 0 runs the handler, and it runs outside any
  // lock.
  if (count == 1)
    if (void (*handler)() = g_releasedHandler.load()) handler();
  return count - 1;
}

void SetModuleReleasedHandler(void (*handler)()) { g_releasedHandler.store(handler); }

// Resetting does not run the released handler.
void ModuleResetLockCount() { InterlockedExchange(&g_lockCount, 0); }

LONG ModuleLockCount() { return InterlockedCompareExchange(&g_lockCount, 0, 0); }

// A thread the module started may still be on its way out after its object went: the module stays until the
// last one has ended.
HRESULT ModuleCanUnloadNow() { return ModuleLockCount() == 0 && win32::JoinEndedThreads() == 0 ? S_OK : S_FALSE; }

// IID_IUnknown maps to the first entry, so every query for it yields the same pointer; no
// reference is added here.
HRESULT FindInterface(void* object, std::span<const InterfaceEntry> table, REFIID riid, IUnknown** found) {
  *found = nullptr;
  if (table.empty()) return E_NOINTERFACE;
  if (IsEqualIID(riid, IID_IUnknown)) {
    *found = table.front().cast(object);
    return S_OK;
  }
  for (const InterfaceEntry& entry : table) {
    if (IsEqualIID(riid, *entry.iid)) {
      *found = entry.cast(object);
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

// The Release after QueryInterface gives up the reference Create held, so a factory with no
// matching interface is freed here.
HRESULT CClassFactory::Create(ClassCreator create, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* factory = new (std::nothrow) CClassFactory(create);
  if (!factory) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    AddRef();
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

STDMETHODIMP_(ULONG) CClassFactory::Release() {
  LONG refs = InterlockedDecrement(&m_refs);
  if (refs == 0) delete this;
  return static_cast<ULONG>(refs);
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return m_create(pUnkOuter, riid, ppv);
}

// Maps onto the module lock count; an unlock with no lock held is ignored by ModuleUnlock.
STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
  if (fLock)
    ModuleLock();
  else
    ModuleUnlock();
  return S_OK;
}

}  // namespace com
