// Wiresource's registration as `zarn register` writes it into a registry of the test's own: its entry in the
// product's category under its short name, and its entry in the ordinary filter list under the template name
// with the setup pins the engine matches media types against.
#include "FilterRegistration.h"

#include "testsupport/TempFolder.h"
#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnExtract.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace zarn::test;

DEFINE_GUID(CLSID_WiresourceUnderTest, 0x06A9CABC, 0x4545, 0x4305, 0x8B, 0xDB, 0xE8, 0x72, 0x03, 0xC3, 0x3A, 0x5F);

class WiresourceModule : public ::testing::Test {
 protected:
  void SetUp() override { UseTestRegistry(m_folder.Path()); }
  void TearDown() override { unsetenv("ZARN_REGISTRY"); }

  static std::vector<RegisteredFilter> Category(REFCLSID category) {
    std::vector<RegisteredFilter> filters;
    EXPECT_EQ(EnumCategoryFilters(category, &filters), S_OK);
    return filters;
  }

  CTempFolder m_folder{"zarn-wiresource-module"};
};

TEST_F(WiresourceModule, RegistersAsTheCordavexDecoderWithItsVideoAndAudioPins) {
  for (int round = 0; round < 2; round++) {   // registering again leaves one entry each
    const CommandRun reg = RegisterBuildModules({"libwiresource.so"});
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
  }
  std::vector<RegisteredFilter> filters = Category(CLSID_ZarnServerCategory);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Cordavex Decoder");
  EXPECT_EQ(filters[0].dwMerit, 0x600000u);
  EXPECT_TRUE(IsEqualCLSID(filters[0].clsid, CLSID_WiresourceUnderTest));
  EXPECT_TRUE(filters[0].pins.empty());

  filters = Category(CLSID_LegacyAmFilterCategory);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, u"Zarn: Wiresource");
  EXPECT_EQ(filters[0].dwMerit, 0x600000u);
  const struct {
    GUID major, minor;
  } expected[] = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
  ASSERT_EQ(filters[0].pins.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    const RegisteredPin& pin = filters[0].pins[i];
    SCOPED_TRACE(i == 0 ? "Video" : "Audio");
    EXPECT_EQ(pin.dwFlags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT));   // not rendered, optional or many
    ASSERT_EQ(pin.types.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(pin.types[0].major, expected[i].major));
    EXPECT_TRUE(IsEqualGUID(pin.types[0].minor, expected[i].minor));
  }

  const CommandRun unreg = RunCommand(ZarnProgram() + " register --unregister " + BuildModule("libwiresource.so"));
  ASSERT_EQ(unreg.exitCode, 0) << unreg.output;
  EXPECT_TRUE(Category(CLSID_ZarnServerCategory).empty());
  EXPECT_TRUE(Category(CLSID_LegacyAmFilterCategory).empty());
}

}  // namespace
