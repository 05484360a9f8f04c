// The DV100 decoder over the registered DV codec module, on DVCPRO HD frames made by ffmpeg in the four rasters:
// each decoded picture against ffmpeg's own decode of the same frame, scaled to the full raster, as BGR24.
#include "centunpack/DV100Decoder.h"

#include "av_fixture.h"
#include "testsupport/FfmpegFrames.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef ZARN_DV_MODULE
#error ZARN_DV_MODULE names the DV codec module
#endif

namespace {

using zarn::test::FfmpegVideo;

// ffmpeg reads the luma as full range, as the decoder's conversion does, with the HD matrix; the conversion's
// coefficients are a little below that matrix's, and the two scalers differ. Measured: 41.9 to 42.0 dB.
constexpr double kMinPsnr = 38.0;

HRESULT RegisterCodecModule() {
  void* module = dlopen(ZARN_DV_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!module) return E_FAIL;
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
  const HRESULT hr = registerServer ? registerServer() : E_FAIL;
  dlclose(module);
  return hr;
}

class DV100DecoderCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZARN_REGISTRY", m_folder.Path("registry.reg").c_str(), 1);
    ASSERT_EQ(RegisterCodecModule(), S_OK);
  }
  void TearDown() override { unsetenv("ZARN_REGISTRY"); }
  CTestFolder m_folder;
};

TEST_F(DV100DecoderCodecTest, FramesOfEveryRasterMatchFfmpegsDecode) {
  struct Case {
    FfmpegVideo kind;
    DWORD dvType;
  };
  const Case cases[] = {{FfmpegVideo::Dv100_720p60, 0},
                        {FfmpegVideo::Dv100_720p50, 1},
                        {FfmpegVideo::Dv100_1080i60, 2},
                        {FfmpegVideo::Dv100_1080i50, 3}};
  CDV100Decoder decoder;
  ASSERT_NE(decoder.Codec(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "DV type " << c.dvType);
    const std::filesystem::path folder = m_folder.Path("frames" + std::to_string(c.dvType));
    std::filesystem::create_directories(folder);
    const zarn::test::FfmpegFrames made = zarn::test::MakeFfmpegFrames(c.kind, 2, folder);
    ASSERT_EQ(decoder.Init(c.dvType), S_OK);
    const DWORD width = decoder.Width(), height = decoder.Height();
    for (size_t n = 0; n < made.frames.size(); n++) {
      std::vector<uint8_t> frame = made.frames[n];
      ASSERT_EQ(frame.size(), decoder.InputBytes());
      std::vector<uint8_t> picture(width * height * 3);
      DWORD cbPicture = static_cast<DWORD>(picture.size());
      ASSERT_EQ(decoder.DecodeSample(frame.data(), static_cast<DWORD>(frame.size()), picture.data(), &cbPicture),
                S_OK);
      ASSERT_EQ(cbPicture, picture.size());

      const std::string input = m_folder.Path("frame.dv");
      ASSERT_TRUE(WriteWholeFile(input, frame.data(), frame.size()));
      const std::vector<uint8_t> reference = FfmpegOutput(
          "-i " + input + " -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
          ":in_range=full:out_range=full:in_color_matrix=bt709,format=bgr24 -f rawvideo");
      ASSERT_EQ(reference.size(), picture.size());
      const double psnr = Psnr(picture, reference);
      RecordProperty("psnr_type" + std::to_string(c.dvType) + "_frame" + std::to_string(n), std::to_string(psnr));
      std::printf("DV type %u frame %zu: %.2f dB\n", c.dvType, n, psnr);
      EXPECT_GE(psnr, kMinPsnr) << "frame " << n;
    }
  }
  decoder.Close();
}

}  // namespace
