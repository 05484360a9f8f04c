// Registration of a filter module: its factory templates through the media base classes, and its filter in
// the product's category "Zarn Server", where the conversion engine looks for its filters.
#pragma once

#include <streams.h>

DEFINE_GUID(CLSID_ZarnServerCategory, 0x95727004, 0x7FDA, 0x4E08, 0xAF, 0xF3, 0x8C, 0x16, 0x59, 0x44, 0xDA, 0xAF);

// What a module registers in the category: its filter and the short name it is listed under.
struct FilterRegistrationData {
  const CLSID* clsid;
  LPCWSTR categoryName;
};

HRESULT RegisterFilterModule(const FilterRegistrationData& data);
HRESULT UnregisterFilterModule(const FilterRegistrationData& data);

// The module's two registration exports over its registration data.
#define ZARN_FILTER_REGISTRATION_EXPORTS(data)                                 \
  STDAPI DllRegisterServer() { return RegisterFilterModule(data); }           \
  STDAPI DllUnregisterServer() { return UnregisterFilterModule(data); }
