// COM references of the engine's own code: a released-on-scope-exit pointer, QueryInterface into one, and the
// text form of an HRESULT for messages.
#pragma once

#include <objbase.h>

#include <memory>
#include <string>

namespace engine {

template <class T>
struct CReleaser {
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
template <class T>
using Ref = std::unique_ptr<T, CReleaser<T>>;

template <class T>
Ref<T> Query(IUnknown* pUnk, REFIID iid) {
  T* p = nullptr;
  if (pUnk) pUnk->QueryInterface(iid, reinterpret_cast<void**>(&p));
  return Ref<T>(p);
}

// "0x8004005E".
std::string HrText(HRESULT hr);
// Two lower-case hex digits per byte.
std::string HexBytes(const BYTE* p, size_t n);

}  // namespace engine
