// The task allocator and per-thread COM initialisation.
#include "local_server_internal.h"

#include "com/comapi.h"

#include <cstdlib>

// A zero-byte request still allocates one byte, so a successful call returns non-null even for cb
// 0.
LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (!pv) return CoTaskMemAlloc(cb);
  // Reallocating to zero frees the block and returns null.
  if (cb == 0) {
    std::free(pv);
    return nullptr;
  }
  return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

namespace {

// The thread's initialisation count and the concurrency model its first call chose.
thread_local ULONG t_initCount = 0;
thread_local DWORD t_model = 0;

}  // namespace

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved) return E_INVALIDARG;
  // Only the apartment bit is kept; with COINIT_MULTITHREADED being 0, any other flag is ignored.
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  // Nested calls must ask for the same model; the first returns S_OK and later ones S_FALSE, each
  // needing its own CoUninitialize.
  if (t_initCount > 0 && model != t_model) return RPC_E_CHANGED_MODE;
  t_model = model;
  return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  // An unmatched CoUninitialize is ignored, so the count never wraps below zero.
  if (t_initCount > 0) t_initCount--;
}

namespace com {

ThreadApartment CurrentThreadApartment() {
  if (t_initCount == 0) return ThreadApartment::None;
  return t_model == COINIT_APARTMENTTHREADED ? ThreadApartment::Single : ThreadApartment::Multi;
}

}  // namespace com
