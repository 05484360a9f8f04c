// HD ProRes frames made by ffmpeg through source, Movunpack and sink, against ffmpeg's decode of the same frames.
#include "movunpack_test_support.h"
#include "test_registry.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct HdCase {
  const char* name;
  int coded;
  int display;
  int height;
  const char* profile;
};

void PrintTo(const HdCase& c, std::ostream* os) { *os << c.name; }

const HdCase kCases[] = {
    {"Apcn1080", 1920, 1920, 1080, "standard"},
    {"Apch1280ShownAs1920", 1280, 1920, 1080, "hq"},   // a pixel aspect of 3/2: the cubic resize
    {"Apcn1440ShownAs1920", 1440, 1920, 1080, "standard"},
};
constexpr int kFrames = 5;
// Same size: the same conversion as ffmpeg's, so rounding only. Resized: our cubic interpolation against
// ffmpeg's bicubic scaler.
constexpr double kSameSizePsnr = 45.0;
constexpr double kResizedPsnr = 35.0;

class MovunpackHd : public CRegistryTest, public ::testing::WithParamInterface<HdCase> {};

TEST_P(MovunpackHd, DeliversFfmpegsPicturesBottomUpInOrder) {
  const HdCase c = GetParam();
  CTestFolder folder;
  const ProResClip clip = MakeProResClip(folder, c.coded, c.height, kFrames, c.profile);
  CProResGraph graph;
  graph.Run(ProResType(c.coded, c.height, c.display), clip.frames);
  const Frame expected = FfmpegBgrFrames(folder, clip.movie, c.coded, c.height, c.display, c.height);
  const auto received = graph.Received(c.display, c.height);
  ASSERT_EQ(received.size(), static_cast<size_t>(kFrames));
  double lowest = 100;
  for (size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].first, i);
    const double psnr =
        Psnr(FlipRows(received[i].second, c.display, c.height), FrameAt(expected, i, c.display, c.height));
    EXPECT_GE(psnr, c.coded == c.display ? kSameSizePsnr : kResizedPsnr) << "frame " << i;
    lowest = std::min(lowest, psnr);
  }
  RecordProperty("lowest_psnr", std::to_string(lowest));
}

INSTANTIATE_TEST_SUITE_P(Frames, MovunpackHd, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
