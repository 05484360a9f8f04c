// CoGetClassObject and CoCreateInstance: the built-in table first, then the registry's InprocServer32 module,
// loaded with dlopen and kept until CoFreeUnusedLibraries finds it unused; then the LocalServer32 program.
#include "local_server_internal.h"

#include "com/comapi.h"
#include "com/object.h"

#include <windows.h>

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct CBuiltinTable {
  std::mutex lock;
  std::map<GUID, com::ClassCreator> classes;
};

// Built on first use: static registrars of other libraries may run before this file's statics.
CBuiltinTable& Builtins() {
  static CBuiltinTable table;
  return table;
}

struct CLoadedModule {
  std::string path;
  void* handle = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  int pins = 0;   // activations in progress; the module is not unloaded meanwhile
};

struct CModuleCache {
  std::mutex lock;
  std::vector<std::unique_ptr<CLoadedModule>> modules;
};

CModuleCache& Modules() {
  static CModuleCache cache;
  return cache;
}

void Trace(const std::string& text) { OutputDebugStringA(text.c_str()); }

// The path registered for the class under its InprocServer32 or LocalServer32 key, or an error.
HRESULT FindServer(REFCLSID clsid, const char* serverKey, std::string* path) {
  const std::string classKey = "CLSID\\" + com::GuidToString(clsid);
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return REGDB_E_CLASSNOTREG;
  HKEY server;
  LONG rc = RegOpenKeyExA(key, serverKey, 0, KEY_READ, &server);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  DWORD type = 0, size = 0;
  rc = RegQueryValueExA(server, nullptr, nullptr, &type, nullptr, &size);
  std::string value(size, '\0');
  if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0)
    rc = RegQueryValueExA(server, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
  else
    rc = ERROR_FILE_NOT_FOUND;
  RegCloseKey(server);
  if (rc != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  value.resize(std::min<size_t>(size, value.size()));
  while (!value.empty() && value.back() == '\0') value.pop_back();
  if (value.empty()) return REGDB_E_CLASSNOTREG;
  *path = value;
  return S_OK;
}

// The loaded module for a path, loading it on first use; pinned for the caller.
HRESULT PinModule(const std::string& path, CLoadedModule** out) {
  CModuleCache& cache = Modules();
  std::lock_guard<std::mutex> guard(cache.lock);
  for (auto& m : cache.modules) {
    if (m->path == path) {
      m->pins++;
      *out = m.get();
      return S_OK;
    }
  }
  // RTLD_LOCAL: each module keeps its own copy of the layers it links, its own lock count among them.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    Trace("CoGetClassObject : cannot load " + path + " : " + (why ? why : "") + "\n");
    return access(path.c_str(), F_OK) == 0 ? CO_E_ERRORINDLL : HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) {
    Trace("CoGetClassObject : " + path + " exports no DllGetClassObject\n");
    dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  auto module = std::make_unique<CLoadedModule>();
  module->path = path;
  module->handle = handle;
  module->getClassObject = getClassObject;
  module->canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
  module->pins = 1;
  *out = module.get();
  cache.modules.push_back(std::move(module));
  return S_OK;
}

void UnpinModule(CLoadedModule* module) {
  std::lock_guard<std::mutex> guard(Modules().lock);
  module->pins--;
}

// Finds the class and calls `use` with its class object while the module that serves it stays pinned.
template <class Use>
HRESULT WithClassObject(REFCLSID rclsid, DWORD dwClsContext, REFIID riid, Use use) {
  {
    CBuiltinTable& builtins = Builtins();
    com::ClassCreator create = nullptr;
    {
      std::lock_guard<std::mutex> guard(builtins.lock);
      auto it = builtins.classes.find(rclsid);
      if (it != builtins.classes.end()) create = it->second;
    }
    if (create && (dwClsContext & CLSCTX_INPROC)) {
      void* object = nullptr;
      HRESULT hr = com::CClassFactory::Create(create, riid, &object);
      if (FAILED(hr)) return hr;
      return use(object);
    }
  }
  if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::string path;
  HRESULT hr = FindServer(rclsid, "InprocServer32", &path);
  if (FAILED(hr)) return hr;
  CLoadedModule* module = nullptr;
  hr = PinModule(path, &module);
  if (FAILED(hr)) return hr;
  void* object = nullptr;
  hr = module->getClassObject(rclsid, riid, &object);
  if (SUCCEEDED(hr) && !object) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) hr = use(object);
  UnpinModule(module);
  return hr;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  return WithClassObject(rclsid, dwClsContext, riid, [&](void* object) {
    *ppv = object;
    return S_OK;
  });
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The object is created while the module is pinned, so that it is not unloaded between the factory and
  // the object's first lock on it.
  HRESULT hr = WithClassObject(rclsid, dwClsContext, IID_IClassFactory, [&](void* object) {
    auto* factory = static_cast<IClassFactory*>(object);
    HRESULT hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
  });
  if (hr != REGDB_E_CLASSNOTREG || !(dwClsContext & CLSCTX_LOCAL_SERVER)) return hr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  std::string program;
  hr = FindServer(rclsid, "LocalServer32", &program);
  if (FAILED(hr)) return hr;
  return com::ActivateLocalServer(program, rclsid, riid, ppv);
}

void CoFreeUnusedLibraries() {
  CModuleCache& cache = Modules();
  std::lock_guard<std::mutex> guard(cache.lock);
  for (auto it = cache.modules.begin(); it != cache.modules.end();) {
    CLoadedModule& m = **it;
    if (m.pins == 0 && m.canUnloadNow && m.canUnloadNow() == S_OK) {
      dlclose(m.handle);
      it = cache.modules.erase(it);
    } else {
      ++it;
    }
  }
}

namespace com {

void RegisterBuiltinClass(REFCLSID clsid, ClassCreator create) {
  CBuiltinTable& builtins = Builtins();
  std::lock_guard<std::mutex> guard(builtins.lock);
  builtins.classes[clsid] = create;
}

void RevokeBuiltinClass(REFCLSID clsid) {
  CBuiltinTable& builtins = Builtins();
  std::lock_guard<std::mutex> guard(builtins.lock);
  builtins.classes.erase(clsid);
}

}  // namespace com
