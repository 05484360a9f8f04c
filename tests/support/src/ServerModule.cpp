#include "testsupport/ServerModule.h"

#include <dlfcn.h>

namespace zarn::test {

CServerModule::CServerModule(const char* path) {
  m_handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) return;
  m_registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(m_handle, "DllRegisterServer"));
  m_unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(m_handle, "DllUnregisterServer"));
}

HRESULT CallModuleExport(const char* path, const char* name) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return E_FAIL;
  auto export_ = reinterpret_cast<HRESULT (*)()>(dlsym(handle, name));
  const HRESULT hr = export_ ? export_() : E_FAIL;
  dlclose(handle);
  return hr;
}

}  // namespace zarn::test
