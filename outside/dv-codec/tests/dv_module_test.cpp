// libdvcodec.so as the DV100 decoder and encoder reach it: registered, then created by CLSID.
#include "dvcodec/dv_video_codec.h"

#include "av_fixture.h"
#include "testsupport/ServerModule.h"
#include "testsupport/TestRegistryFile.h"

#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef ZARN_DV_MODULE
#error ZARN_DV_MODULE names the module
#endif

namespace {

const char kClassKey[] = "CLSID\\{533E86EE-B7E5-4A72-B3D5-2E9D2930A4BB}";

// Calls one export of the module, loading it for the call.
HRESULT CallExport(const char* name) { return zarn::test::CallModuleExport(ZARN_DV_MODULE, name); }

class DvModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ZARN_REGISTRY", m_folder.Path("registry.reg").c_str(), 1); }
  void TearDown() override { unsetenv("ZARN_REGISTRY"); }
  CTestFolder m_folder;
};

TEST_F(DvModuleTest, RegistersAndServesTheCodecUntilUnregistered) {
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  EXPECT_EQ(zarn::test::ClassesRootValue(std::string(kClassKey) + "\\InprocServer32"),
            std::filesystem::canonical(ZARN_DV_MODULE).string());
  EXPECT_EQ(zarn::test::ClassesRootValue(std::string(kClassKey) + "\\InprocServer32", "ThreadingModel"), "Both");

  // As the DV100 decoder creates it.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  IDvVideoCodec* codec = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DvVideoCodec, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                             IID_IDvVideoCodec, reinterpret_cast<void**>(&codec)),
            S_OK);
  const std::vector<BYTE> frame = FfmpegOutput(
      "-f lavfi -i testsrc2=s=960x720:r=60000/1001 -frames:v 1 -pix_fmt yuv422p -c:v dvvideo -f rawvideo");
  ASSERT_EQ(frame.size(), 240000u);
  std::vector<BYTE> picture(1280 * 720 * 2);
  DvDecodeParams params{};
  params.words[0] = 1280 * 2;
  EXPECT_EQ(codec->BeginDvVideoDecode(), S_OK);
  EXPECT_EQ(codec->DvVideoDecode(frame.data(), picture.data(), kDvDecode720p60A, &params), S_OK);
  EXPECT_EQ(codec->EndDvVideoDecode(), S_OK);
  EXPECT_EQ(CallExport("DllCanUnloadNow"), S_FALSE);
  codec->Release();
  EXPECT_EQ(CallExport("DllCanUnloadNow"), S_OK);
  CoFreeUnusedLibraries();

  ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
  EXPECT_EQ(zarn::test::ClassesRootValue(kClassKey), "<missing>");
  EXPECT_EQ(CoCreateInstance(CLSID_DvVideoCodec, nullptr, CLSCTX_INPROC_SERVER, IID_IDvVideoCodec,
                             reinterpret_cast<void**>(&codec)),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

}  // namespace
