// Exports of in-process server modules.
#include "com/module.h"

#include <windows.h>

#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace com {

// The first class whose CLSID matches gets a new factory; later duplicates are never reached.
HRESULT ModuleGetClassObject(const ModuleDescription& module, REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const ServedClass& c : module.classes)
    if (IsEqualCLSID(*c.clsid, rclsid)) return CClassFactory::Create(c.create, riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Registration stops at the first failing class, and classes registered before it are not undone
// here.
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
  // Unlike registration, every class and the type library are attempted, and the first failure is
  // the one reported.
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

namespace {

struct CAddressSearch {
  uintptr_t address = 0;
  bool found = false;
  std::string name;
};

// A dl_iterate_phdr callback; dlpi_addr is the load offset added to each PT_LOAD segment's
// address, and returning 1 stops the walk at the segment holding the searched address.
int FindObject(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<CAddressSearch*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (search->address >= start && search->address < start + ph.p_memsz) {
      search->found = true;
      search->name = info->dlpi_name ? info->dlpi_name : "";
      return 1;
    }
  }
  return 0;
}

}  // namespace

std::string ModulePath() {
  // The loaded object that holds this function is the module this copy of the layer is linked into; the
  // main program has no name in the list.
  CAddressSearch search;
  search.address = reinterpret_cast<uintptr_t>(&ModulePath);
  dl_iterate_phdr(FindObject, &search);
  char resolved[PATH_MAX];
  if (!search.found || search.name.empty()) {
    // readlink adds no terminator, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n <= 0) return {};
    resolved[n] = '\0';
    return resolved;
  }
  // If realpath fails, the name as the loader recorded it is returned instead.
  if (realpath(search.name.c_str(), resolved)) return resolved;
  return search.name;
}

}  // namespace com
