// Building blocks for COM objects: the module's lock count, interface tables, reference counting and a class
// factory over a creation function.
#pragma once

#include "com/comapi.h"

#include <new>
#include <span>

namespace com {

// The lock count of the module this code is linked into: one per live object and per LockServer(TRUE).
// Each module links its own copy of this layer, so each has its own count. It never goes below 0.
LONG ModuleLock();
LONG ModuleUnlock();
LONG ModuleLockCount();
// S_OK when the lock count is 0, else S_FALSE: the answer of DllCanUnloadNow.
HRESULT ModuleCanUnloadNow();
// A local server watches its count: the handler runs on the thread whose ModuleUnlock brought it to 0.
void SetModuleReleasedHandler(void (*handler)());
// Sets the count to 0 without running the handler (a local server's forced shutdown).
void ModuleResetLockCount();

// One interface an object answers: its IID and how to reach it from the object.
struct InterfaceEntry {
  const IID* iid;
  IUnknown* (*cast)(void* object);
};

template <class Object, class Interface>
IUnknown* CastToInterface(void* object) {
  return static_cast<Interface*>(static_cast<Object*>(object));
}

// Table rows: {&IID_IFoo, com::CastToInterface<CObject, IFoo>}. IID_IDispatch of a dual interface names the
// dual interface as the way to it.
#define COM_INTERFACE_ENTRY(Object, Interface) {&IID_##Interface, &com::CastToInterface<Object, Interface>}
#define COM_INTERFACE_ENTRY_IID(iid, Object, Interface) {&(iid), &com::CastToInterface<Object, Interface>}

// QueryInterface over a table: IID_IUnknown gives the first row's interface, the object's identity.
// Does not AddRef; the caller does, through the interface it got.
HRESULT FindInterface(void* object, std::span<const InterfaceEntry> table, REFIID riid, IUnknown** found);

// Reference counting and QueryInterface for a class that implements Interfaces and lists them in
// `static std::span<const com::InterfaceEntry> InterfaceTable()`. An object starts with one reference, held
// by its creator, and holds a lock on its module for as long as it lives.
template <class Derived, class... Interfaces>
class CObjectRoot : public Interfaces... {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* found = nullptr;
    HRESULT hr = FindInterface(static_cast<Derived*>(this), Derived::InterfaceTable(), riid, &found);
    if (FAILED(hr)) return hr;
    found->AddRef();
    *ppv = found;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG refs = InterlockedDecrement(&m_refs);
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
  }

 protected:
  CObjectRoot() { ModuleLock(); }
  CObjectRoot(const CObjectRoot&) = delete;
  CObjectRoot& operator=(const CObjectRoot&) = delete;
  virtual ~CObjectRoot() { ModuleUnlock(); }

 private:
  LONG volatile m_refs = 1;
};

// The usual ClassCreator: no aggregation; `HRESULT FinalConstruct()` runs when the class has one, and its
// failure destroys the object.
template <class T>
HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  T* object = new (std::nothrow) T();
  if (!object) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  if constexpr (requires { object->FinalConstruct(); }) hr = object->FinalConstruct();
  if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

// A class factory over a ClassCreator. The factory itself does not lock the module; LockServer does.
class CClassFactory final : public IClassFactory {
 public:
  explicit CClassFactory(ClassCreator create) : m_create(create) {}
  // A new factory answering riid (refcount handed to *ppv).
  static HRESULT Create(ClassCreator create, REFIID riid, void** ppv);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL fLock) override;

 private:
  ClassCreator m_create;
  LONG volatile m_refs = 1;
};

}  // namespace com
