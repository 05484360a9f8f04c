// Exports of in-process server modules.
#include "com/module.h"

#include <windows.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace com {

HRESULT ModuleGetClassObject(const ModuleDescription& module, REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const ServedClass& c : module.classes)
    if (IsEqualCLSID(*c.clsid, rclsid)) return CClassFactory::Create(c.create, riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleRegisterServer(const ModuleDescription& module) {
  const std::string path = ModulePath();
  if (path.empty()) return E_UNEXPECTED;
  for (const ServedClass& c : module.classes) {
    if (!c.registration) continue;
    HRESULT hr = RegisterClassKeys(*c.registration, path);
    if (FAILED(hr)) return hr;
  }
  return module.typeLib ? RegisterTypeLibrary(*module.typeLib, path) : S_OK;
}

HRESULT ModuleUnregisterServer(const ModuleDescription& module) {
  HRESULT result = S_OK;
  for (const ServedClass& c : module.classes) {
    if (!c.registration) continue;
    HRESULT hr = UnregisterClassKeys(*c.registration);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  if (module.typeLib) {
    HRESULT hr = UnregisterTypeLibrary(*module.typeLib);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

std::string ModulePath() {
  // dladdr names the object that holds this function: the module this copy of the layer is linked into.
  Dl_info info{};
  std::string path;
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) && info.dli_fname && info.dli_fname[0])
    path = info.dli_fname;
  char resolved[PATH_MAX];
  if (path.empty() || path.find('/') == std::string::npos) {
    // The main program may be named without a path.
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n <= 0) return path;
    resolved[n] = '\0';
    return resolved;
  }
  if (realpath(path.c_str(), resolved)) return resolved;
  return path;
}

}  // namespace com
