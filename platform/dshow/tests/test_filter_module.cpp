// A filter module of one class, built as the product's filter modules are: one factory template with setup
// data, and registration into the DirectShow filter list and the product's category.
#include <streams.h>

#include "test_filter_module.h"

namespace {

// Offers only CUnknown's IUnknown, so asking an instance for any other interface, such as IPin,
// gives E_NOINTERFACE.
class CTestObject : public CUnknown {
 public:
  CTestObject(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(NAME("CTestObject"), pUnk, phr) {}
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) { return new CTestObject(pUnk, phr); }
};

const AMOVIESETUP_MEDIATYPE kInputType = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kOutputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
// Fields in AMOVIESETUP_PIN order: name, rendered, output, zero, many, connects-to filter and pin,
// type count, types. Only the second pin's output flag is set, and it becomes REG_PINFLAG_B_OUTPUT
// in the DirectShow category.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &kInputType},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &kOutputType},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_TestFilter, u"Zarn: Testfilter", 0x600000, 2, kPins};

HRESULT CreateMapper(IFilterMapper2** mapper) {
  return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(mapper));
}

}  // namespace

// g_cTemplates must equal this array's length; the base classes' registration and class-object
// code goes through the array by that count.
CFactoryTemplate g_Templates[] = {
    {u"Zarn: Testfilter", &CLSID_TestFilter, CTestObject::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

// The module's templates, then its entry in the product's category.
STDAPI DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  IFilterMapper2* mapper = nullptr;
  hr = CreateMapper(&mapper);
  if (FAILED(hr)) return hr;
  // The category is created with merit 0x200000. The filter entry is written only when that
  // succeeds, and the result returned is CreateCategory's, not RegisterFilter's.
  hr = mapper->CreateCategory(CLSID_ProductCategory, 0x200000, u"Zarn Server");
  if (SUCCEEDED(hr)) {
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = 0x600000;
    mapper->RegisterFilter(CLSID_TestFilter, u"Testfilter", nullptr, &CLSID_ProductCategory, u"Testfilter", &rf2);
  }
  mapper->Release();
  return FAILED(hr) ? hr : S_OK;
}

STDAPI DllUnregisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(FALSE);
  if (FAILED(hr)) return hr;
  IFilterMapper2* mapper = nullptr;
  hr = CreateMapper(&mapper);
  if (FAILED(hr)) return hr;
  // A failure here, such as not finding the entry on a second unregister, is returned as it is.
  hr = mapper->UnregisterFilter(&CLSID_ProductCategory, u"Testfilter", CLSID_TestFilter);
  mapper->Release();
  return FAILED(hr) ? hr : S_OK;
}
