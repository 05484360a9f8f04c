#include "testsupport/ServerModule.h"

#include <dlfcn.h>

namespace zarn::test {

CServerModule::CServerModule(const char* path) {
  m_handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) return;
  m_registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(m_handle, "DllRegisterServer"));
  m_unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(m_handle, "DllUnregisterServer"));
}

}  // namespace zarn::test
