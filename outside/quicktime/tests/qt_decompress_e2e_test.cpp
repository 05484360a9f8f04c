// ProRes frames made by ffmpeg decode through a sequence as ffmpeg decodes them.
#include "qt_test_support.h"

#include "av_fixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct ProResCase {
  const char* name;
  int16_t width;
  int16_t height;
  const char* profile;   // prores_ks profile
  const char* pixelFormat;
  const char* matrix;    // the matrix the raster calls for
};

void PrintTo(const ProResCase& c, std::ostream* os) { *os << c.name; }

const ProResCase kCases[] = {
    {"Apcn1080", 1920, 1080, "standard", "yuv422p10le", "bt709"},
    {"Apch1080", 1920, 1080, "hq", "yuv422p10le", "bt709"},
    {"Apcn1440x1080", 1440, 1080, "standard", "yuv422p10le", "bt709"},
    {"Ap4h1080", 1920, 1080, "4444", "yuv444p10le", "bt709"},
    {"Ap4hAlpha1080", 1920, 1080, "4444", "yuva444p10le", "bt709"},
    {"ApcnSd486", 720, 486, "standard", "yuv422p10le", "bt601"},
};

// Our picture against ffmpeg's decode of the movie to RGB24 with the same matrix and scaler. The 4444 frames
// differ slightly: the sequence decodes them as 'apcn', at 10 bits instead of the movie's 12.
constexpr double kPsnr = 45.0;

class ProResDecodeTest : public ::testing::TestWithParam<ProResCase> {};

TEST_P(ProResDecodeTest, MatchesFfmpegsOwnDecode) {
  const ProResCase c = GetParam();
  CTestFolder folder;
  const std::string movie = folder.Path("clip.mov");
  const std::string frame = folder.Path("frame.prores");
  const std::string reference = folder.Path("reference.rgb");
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc2=s=" + size + " -frames:v 1 -pix_fmt " + c.pixelFormat +
                        " -c:v prores_ks -profile:v " + c.profile + " " + movie));
  ASSERT_TRUE(RunFfmpeg("-i " + movie + " -c copy -f rawvideo " + frame));
  ASSERT_TRUE(RunFfmpeg("-i " + movie + " -vf scale=in_color_matrix=" + c.matrix +
                        ":in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int+full_chroma_inp"
                        " -pix_fmt rgb24 -f rawvideo " + reference));
  std::vector<uint8_t> data = ReadWholeFile(frame);
  const std::vector<uint8_t> expected = ReadWholeFile(reference);
  ASSERT_EQ(expected.size(), static_cast<size_t>(c.width) * c.height * 3);

  // As the ProRes decoder sets it up: an 'apcn' description whatever the frames are.
  ASSERT_EQ(InitializeQTML(0), noErr);
  ASSERT_EQ(EnterMovies(), noErr);
  DescriptionPtr desc = NewProResDescription(c.width, c.height, kProRes422Type);
  GWorldOwner picture = NewPicture(c.width, c.height);
  ASSERT_NE(picture, nullptr);
  MatrixRecord matrix;
  const Rect bounds{0, 0, c.height, c.width};
  RectMatrix(&matrix, &bounds, &bounds);
  ImageSequence sequence = 0;
  ASSERT_EQ(DecompressSequenceBeginS(&sequence, desc.get(), nullptr, 0, picture.get(), nullptr, nullptr, &matrix,
                                     srcCopy, nullptr, 0, codecHighQuality, nullptr),
            noErr);
  EXPECT_EQ(DecompressSequenceFrameWhen(sequence, reinterpret_cast<Ptr>(data.data()),
                                        static_cast<int32_t>(data.size()), 0, nullptr, nullptr, nullptr),
            noErr);
  const uint8_t* pixels = Pixels(picture.get());
  const std::vector<uint8_t> decoded(pixels, pixels + expected.size());
  const double psnr = Psnr(decoded, expected);
  RecordProperty("psnr", std::to_string(psnr));
  EXPECT_GE(psnr, kPsnr);
  EXPECT_EQ(CDSequenceEnd(sequence), noErr);
}

INSTANTIATE_TEST_SUITE_P(Frames, ProResDecodeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
