#include "FilterRegistration.h"
#include "filter_registration_module.h"
#include "testsupport/RegisteredFilters.h"
#include "testsupport/ServerModule.h"
#include "testsupport/TestRegistryFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#ifndef ZARN_TEST_FILTER_MODULE
#error ZARN_TEST_FILTER_MODULE names the registration test module
#endif

namespace {

namespace fs = std::filesystem;

const zarn::test::CServerModule& TheModule() {
  static const zarn::test::CServerModule module(ZARN_TEST_FILTER_MODULE);
  return module;
}

class FilterRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TheModule().m_handle, nullptr) << dlerror();
    ASSERT_NE(TheModule().m_registerServer, nullptr);
    ASSERT_NE(TheModule().m_unregisterServer, nullptr);
    m_file = zarn::test::UseTestRegistryFile("zarn-filterreg");
  }
  void TearDown() override { zarn::test::DropTestRegistryFile(m_file); }
  static std::vector<RegisteredFilter> Category(REFCLSID category) { return zarn::test::CategoryFilters(category); }
  static bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  fs::path m_file;
};

const std::string kCategoryKey = "CLSID\\" + com::GuidToString(CLSID_ActiveMovieCategories) + "\\Instance\\" +
                                 com::GuidToString(CLSID_ZarnServerCategory);

TEST_F(FilterRegistration, ListsTheFilterInTheProductCategoryUnderItsShortName) {
  ASSERT_EQ(TheModule().m_registerServer(), S_OK);

  std::vector<RegisteredFilter> filters = Category(CLSID_ZarnServerCategory);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Registration Decoder");
  EXPECT_EQ(filters[0].instance, u"Registration Decoder");
  EXPECT_TRUE(IsEqualCLSID(filters[0].clsid, CLSID_RegistrationTestFilter));
  EXPECT_EQ(filters[0].dwMerit, 0x600000u);
  EXPECT_TRUE(filters[0].pins.empty());

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, kCategoryKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  char16_t name[64] = {};
  DWORD merit = 0, size = sizeof name, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"FriendlyName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size),
            ERROR_SUCCESS);
  size = sizeof merit;
  EXPECT_EQ(RegQueryValueExW(key, u"Merit", nullptr, &type, reinterpret_cast<BYTE*>(&merit), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::u16string(name), u"Zarn Server");
  EXPECT_EQ(merit, 0x200000u);

  // The ordinary filter list holds the template's setup data under the template name.
  filters = Category(CLSID_LegacyAmFilterCategory);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Zarn: Registrationtest");
  EXPECT_EQ(filters[0].pins.size(), 2u);
}

TEST_F(FilterRegistration, RegisteringTwiceKeepsOneEntryAndUnregisteringLeavesTheCategory) {
  ASSERT_EQ(TheModule().m_registerServer(), S_OK);
  ASSERT_EQ(TheModule().m_registerServer(), S_OK);
  EXPECT_EQ(Category(CLSID_ZarnServerCategory).size(), 1u);
  EXPECT_EQ(Category(CLSID_LegacyAmFilterCategory).size(), 1u);

  ASSERT_EQ(TheModule().m_unregisterServer(), S_OK);
  EXPECT_TRUE(Category(CLSID_ZarnServerCategory).empty());
  EXPECT_TRUE(Category(CLSID_LegacyAmFilterCategory).empty());
  EXPECT_TRUE(KeyExists(kCategoryKey));
  EXPECT_FALSE(KeyExists("CLSID\\" + com::GuidToString(CLSID_RegistrationTestFilter)));

  // Removing an entry that is not there is the removal's failure.
  EXPECT_EQ(TheModule().m_unregisterServer(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
