#include "WriterSettings.h"

namespace {

constexpr DWORD kCategoryMerit = 0x200000;
constexpr DWORD kFilterMerit = MERIT_DO_NOT_USE;

HRESULT CreateMapper(IFilterMapper2** ppMapper) {
  RegisterMediaClasses();
  return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(ppMapper));
}

}  // namespace

DWORD ReadSettingsDword(LPCSTR key, LPCSTR valueName, DWORD defaultValue) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return defaultValue;
  DWORD type = 0, value = 0, size = sizeof value;
  const LSTATUS status = RegQueryValueExA(hKey, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(hKey);
  return status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : defaultValue;
}

HRESULT RegisterEncoderFilter(REFCLSID clsid, const EncoderContainerDescription& container, REFCLSID category,
                              LPCWSTR categoryName) {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  IFilterMapper2* pMapper = nullptr;
  hr = CreateMapper(&pMapper);
  if (FAILED(hr)) return hr;
  hr = pMapper->CreateCategory(category, kCategoryMerit, categoryName);
  if (SUCCEEDED(hr)) {
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = kFilterMerit;
    rf2.cPins = 0;
    hr = pMapper->RegisterFilter(clsid, container.registeredName, nullptr, &category, container.registeredName, &rf2);
  }
  pMapper->Release();
  return hr;
}

HRESULT UnregisterEncoderFilter(REFCLSID clsid, const EncoderContainerDescription& container, REFCLSID category) {
  HRESULT hr = AMovieDllRegisterServer2(FALSE);
  if (FAILED(hr)) return hr;
  IFilterMapper2* pMapper = nullptr;
  hr = CreateMapper(&pMapper);
  if (FAILED(hr)) return hr;
  hr = pMapper->UnregisterFilter(&category, container.registeredName, clsid);
  pMapper->Release();
  return hr;
}
