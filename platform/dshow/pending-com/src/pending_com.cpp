// Stand-in for the parts of the COM layer the DirectShow layer calls, until platform/com is on main.
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb ? cb : 1); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }

namespace com {
namespace {
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};
std::mutex g_lock;
std::map<GUID, ClassCreator, GuidLess>& Builtins() {
  static std::map<GUID, ClassCreator, GuidLess> table;
  return table;
}
LONG volatile g_moduleLocks = 0;
}  // namespace

void RegisterBuiltinClass(REFCLSID clsid, ClassCreator create) {
  std::lock_guard<std::mutex> lock(g_lock);
  Builtins()[clsid] = create;
}

std::string GuidToString(REFGUID g) {
  char text[CHARS_IN_GUID];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

bool GuidFromString(std::string_view text, GUID* guid) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  std::string s(text.substr(1, 36));
  unsigned v[11];
  char tail;
  if (std::sscanf(s.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                  &v[6], &v[7], &v[8], &v[9], &v[10], &tail) != 11)
    return false;
  guid->Data1 = v[0];
  guid->Data2 = static_cast<WORD>(v[1]);
  guid->Data3 = static_cast<WORD>(v[2]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<BYTE>(v[3 + i]);
  return true;
}

LONG ModuleLock() { return InterlockedIncrement(&g_moduleLocks); }
LONG ModuleUnlock() { return InterlockedDecrement(&g_moduleLocks); }
}  // namespace com

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (!lpsz || cchMax < CHARS_IN_GUID) return 0;
  std::string text = com::GuidToString(rguid);
  for (int i = 0; i < CHARS_IN_GUID; ++i) lpsz[i] = static_cast<OLECHAR>(text.c_str()[i]);
  return CHARS_IN_GUID;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  com::ClassCreator create = nullptr;
  {
    std::lock_guard<std::mutex> lock(com::g_lock);
    auto it = com::Builtins().find(rclsid);
    if (it != com::Builtins().end()) create = it->second;
  }
  if (!create) return REGDB_E_CLASSNOTREG;
  return create(pUnkOuter, riid, ppv);
}
