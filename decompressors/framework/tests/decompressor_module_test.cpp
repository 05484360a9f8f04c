// A decompressor module registers its filter and serves it by CLSID.
#include "fake_decompressor.h"
#include "test_registry.h"

#include <FilterRegistration.h>

#include "testsupport/ServerModule.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#ifndef ZARN_FAKE_DECOMPRESSOR_MODULE
#error ZARN_FAKE_DECOMPRESSOR_MODULE names the fake decompressor module
#endif

namespace {

class DecompressorModule : public CRegistryTest {
 protected:
  // Loads the fake module from the path set at build time and keeps its register and unregister
  // entry points; dlerror explains a failed load.
  void SetUp() override {
    CRegistryTest::SetUp();
    const zarn::test::CServerModule module(ZARN_FAKE_DECOMPRESSOR_MODULE);
    ASSERT_NE(module.m_handle, nullptr) << dlerror();
    m_register = module.m_registerServer;
    m_unregister = module.m_unregisterServer;
    ASSERT_TRUE(m_register && m_unregister);
  }
  HRESULT (*m_register)() = nullptr;
  HRESULT (*m_unregister)() = nullptr;
};

TEST_F(DecompressorModule, RegistersItsFilterAndServesIt) {
  ASSERT_EQ(m_register(), S_OK);
  std::vector<RegisteredFilter> filters;
  // Registration puts the filter in the framework's own category under its short name.
  ASSERT_EQ(EnumCategoryFilters(CLSID_ZarnServerCategory, &filters), S_OK);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Fakeunpack");
  EXPECT_EQ(filters[0].dwMerit, 0x600000u);

  // In the legacy filter category the filter carries the "Zarn: " prefix and pins built from
  // g_DecompressorSetupPins: an input with no flags and any video subtype, and an output flagged
  // as output with RGB24.
  ASSERT_EQ(EnumCategoryFilters(CLSID_LegacyAmFilterCategory, &filters), S_OK);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Zarn: Fakeunpack");
  EXPECT_EQ(filters[0].dwMerit, 0x600000u);
  ASSERT_EQ(filters[0].pins.size(), 2u);
  EXPECT_EQ(filters[0].pins[0].dwFlags, 0u);
  ASSERT_EQ(filters[0].pins[0].types.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(filters[0].pins[0].types[0].major, MEDIATYPE_Video));
  EXPECT_TRUE(IsEqualGUID(filters[0].pins[0].types[0].minor, GUID_NULL));
  EXPECT_EQ(filters[0].pins[1].dwFlags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT));
  ASSERT_EQ(filters[0].pins[1].types.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(filters[0].pins[1].types[0].minor, MEDIASUBTYPE_RGB24));

  IBaseFilter* filter = nullptr;
  // Creation by CLSID goes through the module's class factory, which must yield a filter whose
  // pins are found by their names.
  ASSERT_EQ(CoCreateInstance(CLSID_FakeDecompressor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  for (const char16_t* name : {u"Input", u"Output"}) {
    IPin* pin = nullptr;
    EXPECT_EQ(filter->FindPin(name, &pin), S_OK);
    if (pin) pin->Release();
  }
  filter->Release();

  // Unregistering is expected to remove the filter from the framework's category again.
  ASSERT_EQ(m_unregister(), S_OK);
  ASSERT_EQ(EnumCategoryFilters(CLSID_ZarnServerCategory, &filters), S_OK);
  EXPECT_TRUE(filters.empty());
}

}  // namespace
