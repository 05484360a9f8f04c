// The module as the engine meets it: registered by its own DllRegisterServer, created by CLSID.
#include "korbunpack_test_support.h"

#include <FilterRegistration.h>

#include "testsupport/RegisteredFilters.h"
#include "testsupport/ServerModule.h"

#include <dlfcn.h>

#ifndef ZARN_KORBUNPACK_MODULE
#error ZARN_KORBUNPACK_MODULE names the module under test
#endif

namespace {

// Loaded once per process. m_handle is null if loading failed, and dlerror then reports why.
const zarn::test::CServerModule& TheModule() {
  static const zarn::test::CServerModule module(ZARN_KORBUNPACK_MODULE);
  return module;
}

constexpr auto Category = zarn::test::CategoryFilters;

TEST_F(CKorbunpackTest, RegistersInTheProductCategoryAndIsCreatedByClsid) {
  ASSERT_NE(TheModule().m_handle, nullptr) << dlerror();
  ASSERT_NE(TheModule().m_registerServer, nullptr);
  ASSERT_NE(TheModule().m_unregisterServer, nullptr);
  // Registration must run before either category is read.
  ASSERT_EQ(TheModule().m_registerServer(), S_OK);

  std::vector<RegisteredFilter> product = Category(CLSID_ZarnServerCategory);
  ASSERT_EQ(product.size(), 1u);
  EXPECT_EQ(product[0].name, u"Korbunpack");
  EXPECT_EQ(product[0].instance, u"Korbunpack");
  EXPECT_TRUE(IsEqualCLSID(product[0].clsid, CLSID_Korbunpack));
  // The same merit, 0x600000, is expected in both categories.
  EXPECT_EQ(product[0].dwMerit, 0x600000u);
  // The product-category entry lists no pins, while the filter-category entry below lists two.
  EXPECT_TRUE(product[0].pins.empty());

  std::vector<RegisteredFilter> filters = Category(CLSID_LegacyAmFilterCategory);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Zarn: Korbunpack");
  EXPECT_EQ(filters[0].dwMerit, 0x600000u);
  ASSERT_EQ(filters[0].pins.size(), 2u);

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Korbunpack, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Korbunpack));
  IEnumPins* pins = nullptr;
  ASSERT_EQ(filter->EnumPins(&pins), S_OK);
  IPin* pin[3] = {};
  ULONG fetched = 0;
  // Asking for three and getting S_FALSE with two fetched shows the filter has exactly two pins.
  EXPECT_EQ(pins->Next(3, pin, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  // Only the fetched pins hold references to release.
  for (ULONG i = 0; i < fetched; ++i) pin[i]->Release();
  pins->Release();
  filter->Release();

  // Unregistering must remove the entries from both categories.
  ASSERT_EQ(TheModule().m_unregisterServer(), S_OK);
  EXPECT_TRUE(Category(CLSID_ZarnServerCategory).empty());
  EXPECT_TRUE(Category(CLSID_LegacyAmFilterCategory).empty());
}

}  // namespace
