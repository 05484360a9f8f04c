// Built-in class activation, for as long as the COM layer in the tree has none: only the classes registered
// through com::RegisterBuiltinClass are found. Left out of the build once the COM layer brings activation.
#include <objbase.h>

#include <map>
#include <mutex>

namespace {
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};
std::mutex g_lock;
std::map<GUID, com::ClassCreator, GuidLess>& Builtins() {
  static std::map<GUID, com::ClassCreator, GuidLess> table;
  return table;
}
}  // namespace

void com::RegisterBuiltinClass(REFCLSID clsid, ClassCreator create) {
  std::lock_guard<std::mutex> lock(g_lock);
  Builtins()[clsid] = create;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  com::ClassCreator create = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Builtins().find(rclsid);
    if (it != Builtins().end()) create = it->second;
  }
  if (!create) return REGDB_E_CLASSNOTREG;
  return create(pUnkOuter, riid, ppv);
}
