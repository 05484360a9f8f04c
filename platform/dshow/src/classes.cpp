// The classes of the layer that CoCreateInstance finds without the registry.
#include "dshow/graph.h"
#include "dshow/registration.h"

#include <mutex>

void RegisterMediaClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    com::RegisterBuiltinClass(CLSID_FilterMapper2, &CFilterMapper2::CreateComObject);
    com::RegisterBuiltinClass(CLSID_FilterGraph, &CFilterGraph::CreateComObject);
  });
}

namespace {
// Registered as soon as a program links anything of this file; RegisterMediaClasses covers the others.
struct CMediaClassRegistrar {
  CMediaClassRegistrar() { RegisterMediaClasses(); }
} g_mediaClassRegistrar;
}  // namespace
