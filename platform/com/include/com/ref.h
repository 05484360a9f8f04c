// An interface pointer owned by a scope: released when the holder goes.
#pragma once

#include "com/unknown.h"

#include <memory>

namespace com {

template <class T>
struct CReleaser {
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
template <class T>
using Ref = std::unique_ptr<T, CReleaser<T>>;

// The object's interface iid, or null.
template <class T>
Ref<T> Query(IUnknown* pUnk, REFIID iid) {
  T* p = nullptr;
  if (pUnk) pUnk->QueryInterface(iid, reinterpret_cast<void**>(&p));
  return Ref<T>(p);
}

}  // namespace com
