// The four DVCPRO HD rasters against ffmpeg: frames ffmpeg makes decode as ffmpeg decodes them, and frames the
// codec makes are what ffprobe says they should be and decode in ffmpeg as ffmpeg's own do.
#include "dv_video_codec.h"

#include "av_fixture.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct RasterCase {
  const char* name;
  int width;
  int height;
  int codedWidth;
  const char* rate;
  bool interlaced;
  DWORD decodeCode;
  DWORD encodeCode;
  size_t frameBytes;
};

void PrintTo(const RasterCase& c, std::ostream* os) { *os << c.name; }

const RasterCase kRasters[] = {
    {"720p60", 1280, 720, 960, "60000/1001", false, kDvDecode720p60A, kDvEncode720p60, 240000},
    {"720p50", 1280, 720, 960, "50/1", false, kDvDecode720p50A, kDvEncode720p50, 288000},
    {"1080i60", 1920, 1080, 1280, "30000/1001", true, kDvDecode1080i60, kDvEncode1080i60, 480000},
    {"1080i50", 1920, 1080, 1440, "25/1", true, kDvDecode1080i50, kDvEncode1080i50, 576000},
};

// Our YUY2 picture against ffmpeg's decode of the same frame scaled to the full raster with the same scaler.
constexpr double kDecodePsnr = 45.0;
// ffmpeg's decode of our frame against its decode of its own encode of the same picture.
constexpr double kEncodePsnr = 40.0;

const char kScaleFlags[] = "flags=bicubic+accurate_rnd+full_chroma_int+full_chroma_inp";

struct CodecRelease {
  void operator()(IDvVideoCodec* codec) const { codec->Release(); }
};

class DvRasterTest : public ::testing::TestWithParam<RasterCase> {
 protected:
  void SetUp() override {
    void* codec = nullptr;
    ASSERT_EQ(com::CreateInstance<CDvVideoCodec>(nullptr, IID_IDvVideoCodec, &codec), S_OK);
    m_codec.reset(static_cast<IDvVideoCodec*>(codec));
  }
  // ffmpeg's decode of a raw DV file to YUY2 of the full raster.
  std::vector<BYTE> FfmpegDecode(const std::string& path) {
    const RasterCase c = GetParam();
    const std::string out = m_folder.Path("reference.yuyv");
    EXPECT_TRUE(RunFfmpeg("-f dv -i " + path + " -vf scale=" + std::to_string(c.width) + ":" +
                          std::to_string(c.height) + ":" + kScaleFlags + " -pix_fmt yuyv422 -f rawvideo " + out));
    return ReadWholeFile(out);
  }
  std::string EncodeOptions() const {
    const RasterCase c = GetParam();
    return std::string(" -pix_fmt yuv422p") + (c.interlaced ? " -flags +ildct" : "") + " -c:v dvvideo -f rawvideo ";
  }

  std::unique_ptr<IDvVideoCodec, CodecRelease> m_codec;
  CTestFolder m_folder;
};

TEST_P(DvRasterTest, DecodesFfmpegFramesAsFfmpegDoes) {
  const RasterCase c = GetParam();
  const std::string frame = m_folder.Path("frame.dv");
  ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc2=s=" + FrameSize(c.codedWidth, c.height) + ":r=" + c.rate +
                        " -frames:v 1" + EncodeOptions() + frame));
  const std::vector<BYTE> data = ReadWholeFile(frame);
  ASSERT_EQ(data.size(), c.frameBytes);

  ASSERT_EQ(m_codec->BeginDvVideoDecode(), S_OK);
  std::vector<BYTE> picture(static_cast<size_t>(c.width) * c.height * 2);
  DvDecodeParams params{};
  params.words[0] = static_cast<DWORD>(c.width) * 2;
  ASSERT_EQ(m_codec->DvVideoDecode(data.data(), picture.data(), c.decodeCode, &params), S_OK);
  EXPECT_EQ(m_codec->EndDvVideoDecode(), S_OK);

  const double psnr = Psnr(picture, FfmpegDecode(frame));
  RecordProperty("psnr", std::to_string(psnr));
  EXPECT_GE(psnr, kDecodePsnr);
}

TEST_P(DvRasterTest, EncodesFramesFfprobeIdentifiesAndFfmpegDecodes) {
  const RasterCase c = GetParam();
  const std::string source = m_folder.Path("source.yuyv");
  ASSERT_TRUE(MakeTestPicture(source, c.width, c.height, "yuyv422"));
  const std::vector<BYTE> picture = ReadWholeFile(source);
  ASSERT_EQ(picture.size(), static_cast<size_t>(c.width) * c.height * 2);

  ASSERT_EQ(m_codec->BeginDvVideoEncode(), S_OK);
  std::vector<BYTE> frame(c.frameBytes);
  DvEncodeParams record{};
  ASSERT_EQ(m_codec->DvVideoEncode(picture.data(), frame.data(), c.encodeCode, &record, 0), S_OK);
  EXPECT_EQ(m_codec->EndDvVideoEncode(), S_OK);
  const std::string ours = m_folder.Path("ours.dv");
  ASSERT_TRUE(WriteWholeFile(ours, frame.data(), frame.size()));

  const std::string probe =
      zarn::test::RunCommand("ffprobe -v error -f dv -show_entries stream=codec_name,width,height,r_frame_rate "
                             "-of default=nw=1 " + ours)
          .output;
  EXPECT_NE(probe.find("codec_name=dvvideo\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=" + std::to_string(c.codedWidth) + "\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=" + std::to_string(c.height) + "\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find(std::string("r_frame_rate=") + c.rate + "\n"), std::string::npos) << probe;

  const std::string theirs = m_folder.Path("theirs.dv");
  ASSERT_TRUE(RunFfmpeg("-f rawvideo -pix_fmt yuyv422 -s " + FrameSize(c.width, c.height) + " -r " + c.rate + " -i " +
                        source + " -vf scale=" + std::to_string(c.codedWidth) + ":" + std::to_string(c.height) +
                        ":" + kScaleFlags + EncodeOptions() + theirs));
  const double psnr = Psnr(FfmpegDecode(ours), FfmpegDecode(theirs));
  RecordProperty("psnr", std::to_string(psnr));
  EXPECT_GE(psnr, kEncodePsnr);
}

INSTANTIATE_TEST_SUITE_P(Rasters, DvRasterTest, ::testing::ValuesIn(kRasters),
                         [](const auto& info) { return std::string("Raster") + info.param.name; });

}  // namespace
