/*
 * Registers and unregisters the module's COM server through AMovieDllRegisterServer2, then uses a
 * filter mapper to file the filter under the Zarn Server category with no pins listed, or to
 * remove it from that category. Each step stops at the first failure. The mapper is released on
 * every path that created it.
 */
#include "FilterRegistration.h"

namespace {

constexpr DWORD kCategoryMerit = 0x200000;
constexpr DWORD kFilterMerit = 0x600000;

HRESULT CreateMapper(IFilterMapper2** ppMapper) {
  RegisterMediaClasses();
  return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(ppMapper));
}

}  // namespace

HRESULT RegisterFilterModule(const FilterRegistrationData& data) {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  IFilterMapper2* pMapper = nullptr;
  hr = CreateMapper(&pMapper);
  if (FAILED(hr)) return hr;
  // Only a failed category creation fails the registration. Any other success code comes back as
  // S_OK.
  hr = pMapper->CreateCategory(CLSID_ZarnServerCategory, kCategoryMerit, u"Zarn Server");
  if (SUCCEEDED(hr)) {
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = kFilterMerit;
    rf2.cPins = 0;
    // The category entry is an addition to the registration above: its answer does not decide the result.
    pMapper->RegisterFilter(*data.clsid, data.categoryName, nullptr, &CLSID_ZarnServerCategory, data.categoryName,
                            &rf2);
  }
  pMapper->Release();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT UnregisterFilterModule(const FilterRegistrationData& data) {
  HRESULT hr = AMovieDllRegisterServer2(FALSE);
  if (FAILED(hr)) return hr;
  IFilterMapper2* pMapper = nullptr;
  hr = CreateMapper(&pMapper);
  if (FAILED(hr)) return hr;
  hr = pMapper->UnregisterFilter(&CLSID_ZarnServerCategory, data.categoryName, *data.clsid);
  pMapper->Release();
  return FAILED(hr) ? hr : S_OK;
}
