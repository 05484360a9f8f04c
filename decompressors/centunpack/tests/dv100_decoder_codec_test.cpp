// The DV100 decoder over the registered DV codec module, on DVCPRO HD frames made by ffmpeg in the four rasters:
// each decoded picture against ffmpeg's own decode of the same frame, scaled to the full raster, as BGR24.
#include "centunpack/DV100Decoder.h"

#include "av_fixture.h"
#include "centunpack_testing.h"
#include "testsupport/FfmpegFrames.h"

#include <gtest/gtest.h>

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

// Each test registers the DV codec module into its own registry, so the decoder creates that codec
// and not the spy.
class DV100DecoderCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZARN_REGISTRY", m_folder.Path("registry.reg").c_str(), 1);
    ASSERT_EQ(CallModuleExport(ZARN_DV_MODULE, "DllRegisterServer"), S_OK);
  }
  void TearDown() override { unsetenv("ZARN_REGISTRY"); }
  CTestFolder m_folder;
};

TEST_F(DV100DecoderCodecTest, FramesOfEveryRasterMatchFfmpegsDecode) {
  struct Case {
    FfmpegVideo kind;
    DWORD dvType;
  };
  // The DV type of each raster, the same one the filter picks for that height and rate.
  const Case cases[] = {{FfmpegVideo::Dv100_720p60, 0},
                        {FfmpegVideo::Dv100_720p50, 1},
                        {FfmpegVideo::Dv100_1080i60, 2},
                        {FfmpegVideo::Dv100_1080i50, 3}};
  // A single decoder serves all four rasters; each Init switches it to the next type.
  CDV100Decoder decoder;
  ASSERT_NE(decoder.Codec(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "DV type " << c.dvType);
    const std::filesystem::path folder = m_folder.Path("frames" + std::to_string(c.dvType));
    std::filesystem::create_directories(folder);
    const zarn::test::FfmpegFrames made = zarn::test::MakeFfmpegFrames(c.kind, 2, folder);
    ASSERT_EQ(decoder.Init(c.dvType), S_OK);
    // The raster is read from the decoder after Init, so the picture size follows the type.
    const DWORD width = decoder.Width(), height = decoder.Height();
    for (size_t n = 0; n < made.frames.size(); n++) {
      std::vector<uint8_t> frame = made.frames[n];
      // Every ffmpeg frame must have exactly the input length of its type, or the decoder would
      // refuse it.
      ASSERT_EQ(frame.size(), decoder.InputBytes());
      std::vector<uint8_t> picture(width * height * 3);
      DWORD cbPicture = static_cast<DWORD>(picture.size());
      ASSERT_EQ(decoder.DecodeSample(frame.data(), static_cast<DWORD>(frame.size()), picture.data(), &cbPicture),
                S_OK);
      // On success the decoder reports the full picture size, width × height × 3.
      ASSERT_EQ(cbPicture, picture.size());

      const std::string input = m_folder.Path("frame.dv");
      ASSERT_TRUE(WriteWholeFile(input, frame.data(), frame.size()));
      // bottomUp is false: the decoder writes the top row first, unlike the filter's bottom-up
      // output.
      const std::vector<uint8_t> reference = FfmpegReferencePicture(input, width, height, false);
      ASSERT_EQ(reference.size(), picture.size());
      const double psnr = Psnr(picture, reference);
      // Records each frame's PSNR under a name built from its type and frame number.
      RecordProperty("psnr_type" + std::to_string(c.dvType) + "_frame" + std::to_string(n), std::to_string(psnr));
      std::printf("DV type %u frame %zu: %.2f dB\n", c.dvType, n, psnr);
      EXPECT_GE(psnr, kMinPsnrAgainstFfmpeg) << "frame " << n;
    }
  }
  decoder.Close();
}

}  // namespace
