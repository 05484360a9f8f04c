// `zarn extract --decode` on KEMU files of ProRes frames made by ffmpeg: Kemusource -> Movunpack -> dump sink,
// run as the engine runs it, the frames read back against ffmpeg's decode of the same frames.
#include "prores_fixture.h"

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/ZarnExtractTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zarn::test::CommandRun;
using zarn::test::SampleLine;
using zarn::test::SampleLines;

class ZarnExtractDecode : public zarn::test::CZarnExtractTest {
 protected:
  ZarnExtractDecode() : CZarnExtractTest("zarn-extract-decode", {"libkemusource.so", "libmovunpack.so"}) {}

  // A KEMU file of the frames in a video track of the code, size and pixel aspect, 25 frames per second.
  fs::path KemuFile(const std::string& code, int width, int height, float aspectNumerator,
                    float aspectDenominator, const std::vector<Frame>& frames) {
    zarn::test::KemuVideoTrackDesc track;
    track.codec = code;
    track.width = static_cast<uint32_t>(width);
    track.height = static_cast<uint32_t>(height);
    track.aspectNumerator = aspectNumerator;
    track.aspectDenominator = aspectDenominator;
    track.frameRate = 25.0;
    const fs::path path = m_folder / "clip.kemu";
    zarn::test::WriteKemuVideoFile(path, track, frames);
    return path;
  }
};

struct DecodeCase {
  const char* name;
  const char* code;
  const char* profile;
  int coded;
  int height;
  float aspectNumerator, aspectDenominator;
  int display;   // the width the pixel aspect gives
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

const DecodeCase kCases[] = {
    {"Apcn1080", "apcn", "standard", 1920, 1080, 1.0f, 1.0f, 1920},
    {"Apch1280AspectThreeHalves", "apch", "hq", 1280, 1080, 3.0f, 2.0f, 1920},
    {"Apcn1440AspectFourThirds", "apcn", "standard", 1440, 1080, 4.0f, 3.0f, 1920},
};
constexpr int kFrames = 5;
constexpr long long kFrameTime = 400000;
// Same size: the same conversion as ffmpeg's, rounding only. Resized: our cubic interpolation against
// ffmpeg's bicubic scaler.
constexpr double kSameSizePsnr = 45.0;
constexpr double kResizedPsnr = 35.0;

class ZarnExtractDecodeFrames : public ZarnExtractDecode, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(ZarnExtractDecodeFrames, WritesFfmpegsPicturesBottomUpInOrderWithTheirTimes) {
  const DecodeCase c = GetParam();
  CTestFolder fixtures;
  const ProResClip clip = MakeProResClip(fixtures, c.coded, c.height, kFrames, c.profile);
  const CommandRun run = ExtractDecode(KemuFile(c.code, c.coded, c.height, c.aspectNumerator, c.aspectDenominator,
                                          clip.frames));
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const size_t frameBytes = static_cast<size_t>(c.display) * c.height * 3;
  const std::vector<SampleLine> lines = SampleLines(Out() / "video.txt");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kFrames));
  zarn::test::ExpectEvenlyTimedSamples(lines, kFrameTime, frameBytes);
  const Frame frames = ReadWholeFile((Out() / "video.bgr").string());
  ASSERT_EQ(frames.size(), frameBytes * kFrames);
  EXPECT_FALSE(fs::exists(Out() / "video.raw"));

  const Frame expected = FfmpegBgrFrames(fixtures, clip.movie, c.coded, c.height, c.display, c.height);
  double lowest = 100;
  for (size_t i = 0; i < kFrames; ++i) {
    const double psnr = Psnr(FlipRows(FrameAt(frames, i, c.display, c.height), c.display, c.height),
                             FrameAt(expected, i, c.display, c.height));
    EXPECT_GE(psnr, c.coded == c.display ? kSameSizePsnr : kResizedPsnr) << "frame " << i;
    lowest = std::min(lowest, psnr);
  }
  RecordProperty("lowest_psnr", std::to_string(lowest));
}

INSTANTIATE_TEST_SUITE_P(Kemu, ZarnExtractDecodeFrames, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZarnExtractDecode, FailsForVideoWithoutADecompressor) {
  // Uncompressed RGB: nothing to decode it with.
  const int width = 64, height = 32;
  const CommandRun run = ExtractDecode(KemuFile("ar32", width, height, 1.0f, 1.0f,
                                          {Frame(static_cast<size_t>(width) * height * 4, 0x40)}));
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.output.find("no decoder takes the source's uncompressed RGB video"), std::string::npos) << run.output;
}

}  // namespace
