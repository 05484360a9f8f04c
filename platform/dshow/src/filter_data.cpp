// The "FilterData" record of a registered filter: merit and pins with their media types.
//
// Layout (little-endian 32-bit words unless noted), written by this layer and read back by it only:
//   version (2), merit, pin count, then per pin:
//     flags (REG_PINFLAG_B_*), instances, pin category (16-byte GUID), media type count,
//     then per media type: major type GUID, subtype GUID.
#include "dshow/registration.h"

#include <cstring>

namespace {

constexpr DWORD kFilterDataVersion = 2;

void PutDword(std::vector<BYTE>* out, DWORD v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>(v >> (8 * i)));
}

void PutGuid(std::vector<BYTE>* out, const GUID* guid) {
  const GUID& g = guid ? *guid : GUID_NULL;
  PutDword(out, g.Data1);
  out->push_back(static_cast<BYTE>(g.Data2));
  out->push_back(static_cast<BYTE>(g.Data2 >> 8));
  out->push_back(static_cast<BYTE>(g.Data3));
  out->push_back(static_cast<BYTE>(g.Data3 >> 8));
  out->insert(out->end(), g.Data4, g.Data4 + 8);
}

HRESULT PutTypes(std::vector<BYTE>* out, UINT count, const REGPINTYPES* types) {
  if (count && !types) return E_POINTER;
  PutDword(out, count);
  for (UINT i = 0; i < count; ++i) {
    PutGuid(out, types[i].clsMajorType);
    PutGuid(out, types[i].clsMinorType);
  }
  return S_OK;
}

// Reads forward through a buffer, refusing to pass its end.
class CReader {
 public:
  CReader(const BYTE* data, size_t size) : m_data(data), m_left(size) {}
  bool Dword(DWORD* v) {
    if (m_left < 4) return false;
    *v = static_cast<DWORD>(m_data[0]) | static_cast<DWORD>(m_data[1]) << 8 | static_cast<DWORD>(m_data[2]) << 16 |
         static_cast<DWORD>(m_data[3]) << 24;
    Skip(4);
    return true;
  }
  bool Guid(GUID* g) {
    if (m_left < 16) return false;
    DWORD d1;
    Dword(&d1);
    g->Data1 = d1;
    g->Data2 = static_cast<WORD>(m_data[0] | m_data[1] << 8);
    g->Data3 = static_cast<WORD>(m_data[2] | m_data[3] << 8);
    std::memcpy(g->Data4, m_data + 4, 8);
    Skip(12);
    return true;
  }
  size_t Left() const { return m_left; }

 private:
  void Skip(size_t n) {
    m_data += n;
    m_left -= n;
  }
  const BYTE* m_data;
  size_t m_left;
};

}  // namespace

HRESULT EncodeFilterData(const REGFILTER2& rf2, std::vector<BYTE>* data) {
  if (!data) return E_POINTER;
  std::vector<BYTE> out;
  PutDword(&out, kFilterDataVersion);
  PutDword(&out, rf2.dwMerit);
  if (rf2.dwVersion == 1) {
    if (rf2.cPins && !rf2.rgPins) return E_POINTER;
    PutDword(&out, rf2.cPins);
    for (ULONG i = 0; i < rf2.cPins; ++i) {
      const REGFILTERPINS& pin = rf2.rgPins[i];
      DWORD flags = (pin.bZero ? REG_PINFLAG_B_ZERO : 0) | (pin.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
                    (pin.bMany ? REG_PINFLAG_B_MANY : 0) | (pin.bOutput ? REG_PINFLAG_B_OUTPUT : 0);
      PutDword(&out, flags);
      PutDword(&out, 0);
      PutGuid(&out, nullptr);
      HRESULT hr = PutTypes(&out, pin.nMediaTypes, pin.lpMediaType);
      if (FAILED(hr)) return hr;
    }
  } else if (rf2.dwVersion == 2) {
    if (rf2.cPins2 && !rf2.rgPins2) return E_POINTER;
    PutDword(&out, rf2.cPins2);
    for (ULONG i = 0; i < rf2.cPins2; ++i) {
      const REGFILTERPINS2& pin = rf2.rgPins2[i];
      PutDword(&out, pin.dwFlags);
      PutDword(&out, pin.cInstances);
      PutGuid(&out, pin.clsPinCategory);
      HRESULT hr = PutTypes(&out, pin.nMediaTypes, pin.lpMediaType);
      if (FAILED(hr)) return hr;
    }
  } else {
    return E_INVALIDARG;
  }
  data->swap(out);
  return S_OK;
}

HRESULT DecodeFilterData(const BYTE* data, size_t size, DWORD* pdwMerit, std::vector<RegisteredPin>* pins) {
  if ((!data && size) || !pdwMerit || !pins) return E_POINTER;
  CReader in(data, size);
  DWORD version, merit, pinCount;
  if (!in.Dword(&version) || version != kFilterDataVersion || !in.Dword(&merit) || !in.Dword(&pinCount))
    return E_INVALIDARG;
  std::vector<RegisteredPin> result;
  // Each pin needs at least 28 bytes: a count beyond what is left is a corrupt record, not an allocation.
  if (pinCount > in.Left() / 28) return E_INVALIDARG;
  for (DWORD i = 0; i < pinCount; ++i) {
    RegisteredPin pin;
    DWORD instances, typeCount;
    if (!in.Dword(&pin.dwFlags) || !in.Dword(&instances) || !in.Guid(&pin.category) || !in.Dword(&typeCount))
      return E_INVALIDARG;
    pin.cInstances = instances;
    if (typeCount > in.Left() / 32) return E_INVALIDARG;
    for (DWORD t = 0; t < typeCount; ++t) {
      RegisteredPinType type;
      if (!in.Guid(&type.major) || !in.Guid(&type.minor)) return E_INVALIDARG;
      pin.types.push_back(type);
    }
    result.push_back(std::move(pin));
  }
  if (in.Left() != 0) return E_INVALIDARG;
  *pdwMerit = merit;
  pins->swap(result);
  return S_OK;
}
