// Every compression ID against ffmpeg: frames ffmpeg makes decode as ffmpeg decodes them, and frames the library
// makes are what ffprobe says they should be and decode in ffmpeg.
#include "dnxhd/dnxhd_codec.h"

#include "av_fixture.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct IdCase {
  int32_t id;
  int codedWidth;
  int width;
  int height;
  bool interlaced;
  bool tenBit;
  int bitRateMbps;
  int frameBytes;
};

const IdCase kIds[] = {
    {1235, 1920, 1920, 1080, false, true, 175, 917504},  {1237, 1920, 1920, 1080, false, false, 115, 606208},
    {1238, 1920, 1920, 1080, false, false, 175, 917504}, {1241, 1920, 1920, 1080, true, true, 185, 917504},
    {1242, 1920, 1920, 1080, true, false, 120, 606208},  {1243, 1920, 1920, 1080, true, false, 185, 917504},
    {1244, 1440, 1920, 1080, true, false, 120, 606208},  {1250, 1280, 1280, 720, false, true, 90, 458752},
    {1251, 1280, 1280, 720, false, false, 90, 458752},   {1252, 1280, 1280, 720, false, false, 60, 303104},
    {1253, 1920, 1920, 1080, false, false, 36, 188416},
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.id; }

// Our decode against ffmpeg's decode of the same frame to BGRA with the same matrix and scaler.
constexpr double kDecodePsnr = 45.0;
// ffmpeg's decode of our encode against ffmpeg's decode of ffmpeg's own encode of the same source picture.
constexpr double kEncodePsnr = 40.0;

const char kScaleFlags[] = "flags=bicubic+accurate_rnd+full_chroma_int+full_chroma_inp";

class DNxHDIdTest : public ::testing::TestWithParam<IdCase> {
 protected:
  void SetUp() override {
    InitializeAvidOptimizedDNxHDCodec();
    m_codec = CreateAvidOptimizedDNxHDCodec();
    ASSERT_NE(m_codec, nullptr);
    const IdCase c = GetParam();
    DNxHDDecoderParams params{};
    ASSERT_EQ(m_codec->SetCompressionId(c.id), DNXHD_OK);
    ASSERT_EQ(m_codec->SetParameterBlock(&params, kDNxHDDecoderParameterBlock), DNXHD_OK);
    ASSERT_EQ(m_codec->SetDecodeStride(c.width * 4), DNXHD_OK);
    ASSERT_EQ(m_codec->SetEncodeStride(c.codedWidth * 4), DNXHD_OK);
  }
  void TearDown() override {
    DeleteAvidOptimizedDNxHDCodec(m_codec);
    FinalAvidOptimizedDNxHDCleanUp();
  }
  // ffmpeg's decode of a raw DNxHD file to BGRA of the full raster.
  std::vector<uint8_t> FfmpegDecode(const std::string& path) {
    const IdCase c = GetParam();
    const std::string out = m_folder.Path("reference.bgra");
    EXPECT_TRUE(RunFfmpeg("-f dnxhd -i " + path + " -vf scale=" + std::to_string(c.width) + ":" +
                          std::to_string(c.height) + ":in_color_matrix=bt709:in_range=tv:" + kScaleFlags +
                          " -pix_fmt bgra -f rawvideo " + out));
    return ReadWholeFile(out);
  }

  DNxHDCodecObject* m_codec = nullptr;
  CTestFolder m_folder;
};

TEST_P(DNxHDIdTest, DecodesFfmpegFramesAsFfmpegDoes) {
  const IdCase c = GetParam();
  const std::string frame = m_folder.Path("frame.dnxhd");
  ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc2=s=" + FrameSize(c.codedWidth, c.height) + " -frames:v 1 -pix_fmt " +
                        (c.tenBit ? "yuv422p10le" : "yuv422p") + (c.interlaced ? " -flags +ildct" : "") +
                        " -b:v " + std::to_string(c.bitRateMbps) + "M -c:v dnxhd -f rawvideo " + frame));
  const std::vector<uint8_t> data = ReadWholeFile(frame);
  ASSERT_EQ(data.size(), static_cast<size_t>(c.frameBytes));

  std::vector<uint8_t> picture(static_cast<size_t>(c.width) * c.height * 4);
  ASSERT_EQ(m_codec->DecodeFrame(data.data(), picture.data(), c.frameBytes, kDNxHDPixelFormatBgra), DNXHD_OK);
  const std::vector<uint8_t> reference = FfmpegDecode(frame);
  const double psnr = Psnr(picture, reference, 4, 3);
  RecordProperty("psnr", std::to_string(psnr));
  EXPECT_GE(psnr, kDecodePsnr);
}

TEST_P(DNxHDIdTest, EncodesFramesFfprobeIdentifiesAndFfmpegDecodes) {
  const IdCase c = GetParam();
  const std::string source = m_folder.Path("source.bgr0");
  ASSERT_TRUE(MakeTestPicture(source, c.codedWidth, c.height, "bgr0"));
  const std::vector<uint8_t> picture = ReadWholeFile(source);
  ASSERT_EQ(picture.size(), static_cast<size_t>(c.codedWidth) * c.height * 4);

  std::vector<uint8_t> output(static_cast<size_t>(m_codec->GetMaxCompressedBufferSize()));
  int32_t written = 0;
  ASSERT_EQ(m_codec->EncodeFrame(picture.data(), output.data(), static_cast<int32_t>(picture.size()),
                                 static_cast<int32_t>(output.size()), &written),
            DNXHD_OK);
  EXPECT_EQ(written, c.frameBytes);
  const std::string encoded = m_folder.Path("encoded.dnxhd");
  ASSERT_TRUE(WriteWholeFile(encoded, output.data(), static_cast<size_t>(written)));

  const std::string probe =
      zarn::test::RunCommand("ffprobe -v verbose -f dnxhd -show_entries "
                             "stream=codec_name,width,height:frame=interlaced_frame -of default=nw=1 " + encoded)
          .output;
  EXPECT_NE(probe.find("Profile cid " + std::to_string(c.id) + "."), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=dnxhd"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=" + std::to_string(c.codedWidth) + "\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=" + std::to_string(c.height) + "\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find(std::string("interlaced_frame=") + (c.interlaced ? "1" : "0")), std::string::npos) << probe;

  const std::vector<uint8_t> decoded = FfmpegDecode(encoded);
  const std::string theirs = m_folder.Path("theirs.dnxhd");
  ASSERT_TRUE(RunFfmpeg("-f rawvideo -pix_fmt bgr0 -s " + FrameSize(c.codedWidth, c.height) + " -i " + source +
                        " -vf scale=" + std::to_string(c.codedWidth) + ":" + std::to_string(c.height) +
                        ":out_color_matrix=bt709:out_range=tv:" + kScaleFlags + " -pix_fmt " +
                        (c.tenBit ? "yuv422p10le" : "yuv422p") + (c.interlaced ? " -flags +ildct" : "") + " -b:v " +
                        std::to_string(c.bitRateMbps) + "M -c:v dnxhd -f rawvideo " + theirs));
  const std::vector<uint8_t> reference = FfmpegDecode(theirs);
  const double psnr = Psnr(decoded, reference, 4, 3);
  RecordProperty("psnr", std::to_string(psnr));
  EXPECT_GE(psnr, kEncodePsnr);
}

INSTANTIATE_TEST_SUITE_P(CompressionIds, DNxHDIdTest, ::testing::ValuesIn(kIds),
                         [](const auto& info) { return "Id" + std::to_string(info.param.id); });

}  // namespace
