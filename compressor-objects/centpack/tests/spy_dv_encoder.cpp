#include "spy_dv_encoder.h"

#include "DvTypes.h"

#include "com/object.h"

#include <algorithm>
#include <cstring>

DvEncodeScript g_encodeScript;

void DvEncodeScript::Reset() {
  std::lock_guard<std::mutex> guard(lock);
  create = begin = S_OK;
  failing.clear();
  created = begun = ended = released = encodes = 0;
  codes.clear();
  fields.clear();
  recordsZeroed = true;
  firstRow.clear();
  lastRow.clear();
}

namespace {

class CSpyDvEncoder final : public com::CObjectRoot<CSpyDvEncoder, IDvVideoCodec> {
 public:
  static std::span<const com::InterfaceEntry> InterfaceTable() {
    static const com::InterfaceEntry kTable[] = {COM_INTERFACE_ENTRY(CSpyDvEncoder, IDvVideoCodec)};
    return kTable;
  }
  ~CSpyDvEncoder() override {
    std::lock_guard<std::mutex> guard(g_encodeScript.lock);
    ++g_encodeScript.released;
  }

  STDMETHODIMP Reserved3() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved4() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved5() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved6() override { return E_NOTIMPL; }
  STDMETHODIMP BeginDvVideoDecode() override { return E_NOTIMPL; }
  STDMETHODIMP DvVideoDecode(const BYTE*, BYTE*, DWORD, DvDecodeParams*) override { return E_NOTIMPL; }
  STDMETHODIMP EndDvVideoDecode() override { return E_NOTIMPL; }

  STDMETHODIMP BeginDvVideoEncode() override {
    std::lock_guard<std::mutex> guard(g_encodeScript.lock);
    ++g_encodeScript.begun;
    return g_encodeScript.begin;
  }
  STDMETHODIMP DvVideoEncode(const BYTE* source, BYTE* destination, DWORD formatCode, DvEncodeParams* record,
                             DWORD fieldIndex) override {
    std::lock_guard<std::mutex> guard(g_encodeScript.lock);
    DvEncodeScript& s = g_encodeScript;
    const int call = ++s.encodes;
    s.codes.push_back(formatCode);
    s.fields.push_back(fieldIndex);
    if (!record || std::any_of(std::begin(record->words), std::end(record->words), [](DWORD w) { return w != 0; }))
      s.recordsZeroed = false;
    const DvTypeInfo* type = std::find_if(std::begin(kDvTypes), std::end(kDvTypes),
                                          [&](const DvTypeInfo& t) { return t.formatCode == formatCode; });
    if (type == std::end(kDvTypes)) return E_INVALIDARG;
    const size_t row = static_cast<size_t>(type->width) * 2;
    s.firstRow.assign(source, source + row);
    s.lastRow.assign(source + row * (type->height - 1), source + row * type->height);
    if (s.failing.count(call)) return E_FAIL;
    std::memset(destination, 0, static_cast<size_t>(type->frameBytes));
    std::memcpy(destination, &call, sizeof call);
    return S_OK;
  }
  STDMETHODIMP EndDvVideoEncode() override {
    std::lock_guard<std::mutex> guard(g_encodeScript.lock);
    ++g_encodeScript.ended;
    return S_OK;
  }
};

}  // namespace

HRESULT CreateSpyDvEncoder(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  {
    std::lock_guard<std::mutex> guard(g_encodeScript.lock);
    if (FAILED(g_encodeScript.create)) return g_encodeScript.create;
    ++g_encodeScript.created;
  }
  return com::CreateInstance<CSpyDvEncoder>(pUnkOuter, riid, ppv);
}
