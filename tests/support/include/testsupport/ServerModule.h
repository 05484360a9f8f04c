// A module of the build loaded as CoCreateInstance loads it, with its self-registration exports; the pointers
// stay null where dlopen or dlsym failed, so that a test can assert on them (dlerror() says why).
#pragma once

#include <windows.h>

namespace zarn::test {

struct CServerModule {
  explicit CServerModule(const char* path);

  void* m_handle = nullptr;
  HRESULT (*m_registerServer)() = nullptr;
  HRESULT (*m_unregisterServer)() = nullptr;
};

// Calls one export of a module, loading it for the call; E_FAIL where the module or the export is missing.
HRESULT CallModuleExport(const char* path, const char* name);

}  // namespace zarn::test
