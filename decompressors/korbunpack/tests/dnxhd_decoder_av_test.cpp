// The decoder over the real codec library, against ffmpeg's decode of the same frames.
#include "DNxHDDecoder.h"

#include "av_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Our frame against ffmpeg's decode to BGR24 with the same matrix and scaler; only rounding differs.
constexpr double kMinPsnr = 45.0;

struct FrameSizeRecorder {
  DWORD width = 0, height = 0;
  HRESULT SetFrameSize(DWORD h, DWORD w) {
    height = h;
    width = w;
    return S_OK;
  }
};

struct StreamCase {
  DWORD id;
  const char* encode;   // ffmpeg input and encoder options for one frame of the ID
  DWORD width, height;  // the decoded frame
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.id; }

const StreamCase kStreams[] = {
    {1252, "-f lavfi -i testsrc2=s=1280x720 -frames:v 1 -pix_fmt yuv422p -b:v 60M", 1280, 720},
    // Coded 1440 wide, handed over at the full 1920.
    {1244, "-f lavfi -i testsrc2=s=1440x1080 -frames:v 1 -pix_fmt yuv422p -b:v 120M -flags +ildct", 1920, 1080},
};

class DNxHDDecoderAvTest : public ::testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override {
    const StreamCase& c = GetParam();
    m_Path = m_Folder.Path("frame.dnxhd");
    ASSERT_TRUE(RunFfmpeg(std::string(c.encode) + " -c:v dnxhd -f rawvideo " + m_Path));
    m_Frame = ReadWholeFile(m_Path);
    ASSERT_GT(m_Frame.size(), 0x2Cu);
  }

  std::vector<uint8_t> FfmpegDecode() {
    const StreamCase& c = GetParam();
    const std::string out = m_Folder.Path("reference.bgr");
    EXPECT_TRUE(RunFfmpeg("-f dnxhd -i " + m_Path + " -vf scale=" + std::to_string(c.width) + ":" +
                          std::to_string(c.height) +
                          ":in_color_matrix=bt709:in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int+"
                          "full_chroma_inp -pix_fmt bgr24 -f rawvideo " +
                          out));
    return ReadWholeFile(out);
  }

  CTestFolder m_Folder;
  std::string m_Path;
  std::vector<uint8_t> m_Frame;
  FrameSizeRecorder m_Filter;
};

TEST_P(DNxHDDecoderAvTest, DecodesAsFfmpegDoes) {
  const StreamCase& c = GetParam();
  DNxHDDecoder decoder;
  ASSERT_EQ(decoder.Init(&m_Filter, 0, c.id), S_OK);
  ASSERT_EQ(m_Filter.width, c.width);
  ASSERT_EQ(m_Filter.height, c.height);
  std::vector<uint8_t> picture(static_cast<size_t>(c.width) * c.height * 3);
  DWORD cbPicture = static_cast<DWORD>(picture.size());
  ASSERT_EQ(decoder.DecodeSample(m_Frame.data(), static_cast<DWORD>(m_Frame.size()), picture.data(), &cbPicture),
            S_OK);
  const std::vector<uint8_t> reference = FfmpegDecode();
  ASSERT_EQ(reference.size(), picture.size());
  const double psnr = Psnr(picture, reference);
  RecordProperty("psnr", std::to_string(psnr));
  EXPECT_GE(psnr, kMinPsnr);
}

TEST_P(DNxHDDecoderAvTest, FramesOfAnotherCompressionIdOrCutShortFail) {
  const StreamCase& c = GetParam();
  // Another ID of the same raster, so that only the frame's own ID tells them apart.
  const DWORD other = c.id == 1252 ? 1251 : 1242;
  DNxHDDecoder decoder;
  ASSERT_EQ(decoder.Init(&m_Filter, 0, other), S_OK);
  std::vector<uint8_t> picture(static_cast<size_t>(c.width) * c.height * 3, 0xEE);
  DWORD cbPicture = static_cast<DWORD>(picture.size());
  EXPECT_EQ(decoder.DecodeSample(m_Frame.data(), static_cast<DWORD>(m_Frame.size()), picture.data(), &cbPicture),
            E_FAIL);

  ASSERT_EQ(decoder.Init(&m_Filter, 0, c.id), S_OK);
  for (DWORD length : {0u, 0x27Fu, static_cast<DWORD>(m_Frame.size() - 1)}) {
    EXPECT_EQ(decoder.DecodeSample(m_Frame.data(), length, picture.data(), &cbPicture), E_FAIL) << length;
  }
  EXPECT_EQ(std::count(picture.begin(), picture.end(), 0xEE), static_cast<ptrdiff_t>(picture.size()));
}

INSTANTIATE_TEST_SUITE_P(Streams, DNxHDDecoderAvTest, ::testing::ValuesIn(kStreams));

}  // namespace
