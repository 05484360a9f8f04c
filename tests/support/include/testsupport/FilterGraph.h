// A filter graph made as the tests' graphs are made: the media classes registered, the graph created by CLSID
// and queried for the interfaces a test drives it through. For the tests that link the DirectShow layer.
#pragma once

#include <streams.h>

namespace zarn::test {

// A null out-pointer skips that interface; the outputs stay untouched when CoCreateInstance fails, and what it
// returned is returned.
inline HRESULT CreateFilterGraph(IFilterGraph** graph, IMediaControl** control, IMediaEvent** events) {
  RegisterMediaClasses();
  IUnknown* unknown = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&unknown));
  if (FAILED(hr) || !unknown) return hr;
  if (graph) unknown->QueryInterface(IID_IFilterGraph, reinterpret_cast<void**>(graph));
  if (control) unknown->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control));
  if (events) unknown->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events));
  unknown->Release();
  return hr;
}

}  // namespace zarn::test
