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
