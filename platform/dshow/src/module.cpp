// The COM entry points and the registration of a filter module, over the module's g_Templates.
#include "dshow/registration.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <new>
#include <string>

LONG volatile CClassFactory::m_cLocked = 0;

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(NAME("Class factory")), m_pTemplate(pTemplate) {}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
  return CreateComObject(m_pTemplate->m_lpfnNew, pUnkOuter, riid, ppv);
}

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
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* pT = &g_Templates[i];
    if (!pT->IsClassID(rClsID)) continue;
    auto* pFactory = new (std::nothrow) CClassFactory(pT);
    if (!pFactory) return E_OUTOFMEMORY;
    *pv = static_cast<IClassFactory*>(pFactory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return (CClassFactory::IsLocked() || CBaseObject::ObjectsActive()) ? S_FALSE : S_OK; }

namespace {

// The file this module was loaded from, for InprocServer32.
std::string ModuleFileName() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&g_Templates), &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

LSTATUS SetDefaultString(HKEY key, const std::u16string& value) {
  return RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

HRESULT RegisterServerKeys(const CFactoryTemplate& t, const std::string& modulePath) {
  const std::string classPath = "CLSID\\" + com::GuidToString(*t.m_ClsID);
  HKEY classKey = nullptr;
  LSTATUS err = RegCreateKeyExA(HKEY_CLASSES_ROOT, classPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &classKey, nullptr);
  if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
  err = SetDefaultString(classKey, t.m_Name ? std::u16string(t.m_Name) : std::u16string());
  HKEY serverKey = nullptr;
  if (err == ERROR_SUCCESS)
    err = RegCreateKeyExA(classKey, "InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &serverKey, nullptr);
  if (err == ERROR_SUCCESS) err = SetDefaultString(serverKey, win32::Utf8ToWide(modulePath));
  if (err == ERROR_SUCCESS) {
    static const char16_t kBoth[] = u"Both";
    err = RegSetValueExW(serverKey, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(kBoth), sizeof kBoth);
  }
  if (serverKey) RegCloseKey(serverKey);
  RegCloseKey(classKey);
  return HRESULT_FROM_WIN32(err);
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  const std::string modulePath = ModuleFileName();
  if (bRegister && modulePath.empty()) return E_FAIL;

  RegisterMediaClasses();
  IFilterMapper2* pMapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&pMapper));
  if (FAILED(hr)) return hr;

  for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
    const CFactoryTemplate& t = g_Templates[i];
    const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter;
    if (bRegister) {
      hr = RegisterServerKeys(t, modulePath);
      if (SUCCEEDED(hr) && setup) {
        REGFILTER2 rf2{};
        rf2.dwVersion = 1;
        rf2.dwMerit = setup->dwMerit;
        rf2.cPins = setup->nPins;
        rf2.rgPins = setup->lpPin;
        hr = pMapper->RegisterFilter(*setup->clsID, setup->strName ? setup->strName : t.m_Name, nullptr,
                                     &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
      }
    } else {
      // Removing what is not there is not a failure: a module can be unregistered twice.
      if (setup) {
        hr = pMapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hr = S_OK;
      }
      if (SUCCEEDED(hr)) {
        const std::string classPath = "CLSID\\" + com::GuidToString(*t.m_ClsID);
        LSTATUS err = RegDeleteTreeA(HKEY_CLASSES_ROOT, classPath.c_str());
        if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) hr = HRESULT_FROM_WIN32(err);
      }
    }
  }
  pMapper->Release();
  return hr;
}
