// Centpack as the writer meets it in a product install: registered by `zarn register` with the DV codec
// component, created by CLSID through the writer's compressor host; ffmpeg decodes what it made.
#include "Centpack.h"
#include "CompressorFrames.h"
#include "CompressorHost.h"
#include "RegisteredModulesTest.h"
#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace zarn::test;

const char kClassKey[] = "CLSID\\{6FB2CADD-C648-485e-AE0B-9D7A2AA8DAC0}";
// ffmpeg's decode of each frame against the picture it was made from: 720p DVCPRO HD codes 960 x 720 luma and
// 480 x 720 chroma, which costs this pattern's fine detail most of it (ffmpeg's own encoder: 29.5 dB).
constexpr double kPsnr = 28.0;

class CentpackE2eTest : public CRegisteredModulesTest {
 protected:
  CentpackE2eTest() : CRegisteredModulesTest("centpack-e2e") {}

  // Encodes the frames as the writer drives the object of "DVCPRO HD".
  std::vector<CompressorFrame> Encode(std::vector<CompressorFrame> inputs, int width, int height, double rate) {
    CFrameCollector collected;
    HRESULT hr = E_FAIL;
    CCompressorHost host(CLSID_Centpack, &hr);
    EXPECT_EQ(hr, S_OK);
    const BITMAPINFOHEADER format = CompressorInputFormat(width, height);
    EXPECT_EQ(host.VideoInit(CompressorModeEncode, &format, 100000000, 0, 1, 1, rate, width, height,
                             height == 720 ? 1 : 0, 1),
              S_OK);
    EXPECT_EQ(host.SetCallback(&CFrameCollector::Output, &collected), S_OK);
    EXPECT_EQ(host.Activate(), S_OK);
    for (CompressorFrame& frame : inputs)
      EXPECT_EQ(host.ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK);
    EXPECT_EQ(host.EndOfStream(), S_OK);
    EXPECT_EQ(host.Shutdown(), S_OK);
    return collected.Frames();
  }
};

TEST_F(CentpackE2eTest, OneHundredFramesComeBackInOrderAndDecodeInFfmpeg) {
  constexpr int kWidth = 1280, kHeight = 720, kFrames = 100;
  ASSERT_NE(m_registered.find("libdvcodec.so succeeded."), std::string::npos) << m_registered;
  const std::vector<CompressorFrame> inputs = TestPatternFrames(kWidth, kHeight, kFrames, m_folder.Path());
  ASSERT_EQ(inputs.size(), static_cast<size_t>(kFrames));
  const std::vector<CompressorFrame> frames = Encode(inputs, kWidth, kHeight, 59.94);
  ASSERT_EQ(frames.size(), inputs.size());
  for (const CompressorFrame& frame : frames) ASSERT_EQ(frame.size(), 240000u);

  std::string log;
  const std::vector<CompressorFrame> decoded =
      FfmpegDecodeToBgr24(frames, "dv", kWidth, kHeight, m_folder.Path(), &log);
  ASSERT_EQ(decoded.size(), inputs.size()) << log;
  double worst = 100;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const double own = Psnr(decoded[i], inputs[i]);
    worst = std::min(worst, own);
    EXPECT_GE(own, kPsnr) << "frame " << i;
    // In order: each frame is closer to its own input than to its neighbours'.
    if (i > 0) {
      EXPECT_GT(own, Psnr(decoded[i], inputs[i - 1])) << "frame " << i;
    }
    if (i + 1 < inputs.size()) {
      EXPECT_GT(own, Psnr(decoded[i], inputs[i + 1])) << "frame " << i;
    }
  }
  RecordProperty("psnr_min", std::to_string(worst));
}

// 75% colour bars at 1080i, read back by ffmpeg as BT.709 (the matrix of every HD reader): each bar within 3
// levels of its colour in every channel.
TEST_F(CentpackE2eTest, ColourBarsComeBackAsBt709ReadersSeeThem) {
  constexpr int kWidth = 1920, kHeight = 1080, kBar = kWidth / 8;
  struct Colour {
    BYTE b, g, r;
  };
  const Colour bars[8] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                          {191, 0, 191},   {0, 0, 191},   {191, 0, 0},   {0, 0, 0}};
  CompressorFrame picture(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      BYTE* p = picture.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
      const Colour& c = bars[x / kBar];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  const std::vector<CompressorFrame> frames = Encode({picture, picture}, kWidth, kHeight, 29.97);
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(frames[0].size(), 480000u);
  std::string log;
  const std::vector<CompressorFrame> decoded =
      FfmpegDecodeToBgr24(frames, "dv", kWidth, kHeight, m_folder.Path(), &log);
  ASSERT_EQ(decoded.size(), 2u) << log;
  // The middle half of each bar, away from its edges, over the middle rows.
  for (int bar = 0; bar < 8; ++bar) {
    double sum[3] = {};
    int count = 0;
    for (int y = kHeight / 4; y < 3 * kHeight / 4; ++y)
      for (int x = bar * kBar + kBar / 4; x < bar * kBar + 3 * kBar / 4; ++x, ++count)
        for (int c = 0; c < 3; ++c) sum[c] += decoded[0][(static_cast<size_t>(y) * kWidth + x) * 3 + c];
    const BYTE expected[3] = {bars[bar].b, bars[bar].g, bars[bar].r};
    for (int c = 0; c < 3; ++c) {
      const double mean = sum[c] / count;
      const char channel = "BGR"[c];
      EXPECT_NEAR(mean, expected[c], 3.0) << "bar " << bar << " channel " << channel;
      RecordProperty("bar" + std::to_string(bar) + "BGR"[c], std::to_string(mean));
    }
  }
}

TEST_F(CentpackE2eTest, UnregisteringRemovesTheClass) {
  const std::string module = std::filesystem::canonical(BuildModule("libcentpack.so")).string();
  EXPECT_EQ(ClassesRootValue(std::string(kClassKey) + "\\InprocServer32"), module);
  const CommandRun unregistered = RunCommand(ZarnProgram() + " register --unregister " + module);
  ASSERT_EQ(unregistered.exitCode, 0) << unregistered.output;
  EXPECT_FALSE(ClassesRootKeyExists(kClassKey));
}

}  // namespace
