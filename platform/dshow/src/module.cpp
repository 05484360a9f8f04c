// The COM entry points and the registration of a filter module, over the module's g_Templates.
#include "dshow/registration.h"

#include <com/module.h>

#include <new>
#include <string>

// Server-wide lock count shared by every factory. DllCanUnloadNow reads it through IsLocked, so a
// nonzero count keeps the module loaded.
LONG volatile CClassFactory::m_cLocked = 0;

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(NAME("Class factory")), m_pTemplate(pTemplate) {}

// A factory creates only the class of the template it was made for, through that template's
// creation function, and passes pUnkOuter on for aggregation.
STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
  return CreateComObject(m_pTemplate->m_lpfnNew, pUnkOuter, riid, ppv);
}

// An unlock that would take the count below zero is undone by the increment that follows, so the
// count stays at zero or above: at 0, LockServer(FALSE) goes to -1 and straight back to 0.
STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
  if (fLock)
    InterlockedIncrement(&m_cLocked);
  else if (InterlockedDecrement(&m_cLocked) < 0)
    InterlockedIncrement(&m_cLocked);
  return S_OK;
}

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, LPVOID* pv) {
  if (!pv) return E_POINTER;
  *pv = nullptr;
  // Only IUnknown and IClassFactory are offered, and the factory is handed out as IClassFactory
  // for both.
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  // The first template whose class ID matches wins, so a later duplicate is never reached. If
  // nothing matches, *pv stays null and CLASS_E_CLASSNOTAVAILABLE is returned.
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* pT = &g_Templates[i];
    if (!pT->IsClassID(rClsID)) continue;
    // The nothrow new turns an allocation failure into E_OUTOFMEMORY instead of an exception
    // across the COM boundary.
    auto* pFactory = new (std::nothrow) CClassFactory(pT);
    if (!pFactory) return E_OUTOFMEMORY;
    *pv = static_cast<IClassFactory*>(pFactory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE keeps the module loaded while a LockServer count is held or any object counted by
// CBaseObject is still alive.
STDAPI DllCanUnloadNow() { return (CClassFactory::IsLocked() || CBaseObject::ObjectsActive()) ? S_FALSE : S_OK; }

namespace {

// The COM server entries of a template: its class key named after it, served in-process from this module by
// any thread.
struct CServerKeys {
  // The strings are kept as members because reg points into their buffers. A CServerKeys must
  // therefore outlive every use of its reg.
  explicit CServerKeys(const CFactoryTemplate& t)
      : clsid(com::GuidToString(*t.m_ClsID)), name(win32::WideToUtf8(t.m_Name)) {
    reg.clsid = clsid.c_str();
    reg.description = name.c_str();
    reg.threadingModel = "Both";
  }
  std::string clsid;
  std::string name;
  com::ClassRegistration reg{};
};

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  const std::string modulePath = com::ModulePath();
  // Only registration writes the module path into the keys, so an empty path fails registering but
  // not unregistering.
  if (bRegister && modulePath.empty()) return E_FAIL;

  RegisterMediaClasses();
  IFilterMapper2* pMapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&pMapper));
  if (FAILED(hr)) return hr;

  // The loop stops at the first template that fails. Later templates are left as they were, and
  // that failure is returned.
  for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
    const CFactoryTemplate& t = g_Templates[i];
    const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter;
    if (bRegister) {
      // The CServerKeys temporary lives until the end of the full expression, so the strings that
      // reg points at stay valid for the whole call.
      hr = com::RegisterClassKeys(CServerKeys(t).reg, modulePath);
      if (SUCCEEDED(hr) && setup) {
        // Version 1 of REGFILTER2 takes its pins from the setup data. Merit, pin count and pin
        // array are copied across unchanged.
        REGFILTER2 rf2{};
        rf2.dwVersion = 1;
        rf2.dwMerit = setup->dwMerit;
        rf2.cPins = setup->nPins;
        rf2.rgPins = setup->lpPin;
        // A setup without a name of its own falls back to the template's name. Every filter goes
        // into the legacy filter category.
        hr = pMapper->RegisterFilter(*setup->clsID, setup->strName ? setup->strName : t.m_Name, nullptr,
                                     &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
      }
    } else {
      // Removing what is not there is not a failure: a module can be unregistered twice.
      if (setup) {
        hr = pMapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hr = S_OK;
      }
      // The filter mapper entry is removed before the class keys, and a failure there leaves the
      // keys in place.
      if (SUCCEEDED(hr)) hr = com::UnregisterClassKeys(CServerKeys(t).reg);
    }
  }
  pMapper->Release();
  return hr;
}
