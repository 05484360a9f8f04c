#include "dnxhd/dnxhd_codec.h"

#include "av_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct CodecDelete {
  void operator()(DNxHDCodecObject* codec) const {
    DeleteAvidOptimizedDNxHDCodec(codec);
    FinalAvidOptimizedDNxHDCleanUp();
  }
};
using CodecPtr = std::unique_ptr<DNxHDCodecObject, CodecDelete>;

CodecPtr NewCodec() {
  InitializeAvidOptimizedDNxHDCodec();
  return CodecPtr(CreateAvidOptimizedDNxHDCodec());
}

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kId = 1252;
constexpr int kFrameBytes = 303104;
constexpr uint8_t kUntouched = 0xAB;

// One 720p frame of ID 1252 made by ffmpeg, shared by the tests of this file.
class DNxHDFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_frame = new std::vector<uint8_t>(FfmpegOutput(
        "-f lavfi -i testsrc2=s=1280x720 -frames:v 1 -pix_fmt yuv422p -b:v 60M -c:v dnxhd -f rawvideo"));
  }
  static void TearDownTestSuite() { delete s_frame; }
  void SetUp() override {
    ASSERT_EQ(s_frame->size(), static_cast<size_t>(kFrameBytes));
    m_codec = NewCodec();
    ASSERT_NE(m_codec, nullptr);
    ASSERT_EQ(m_codec->SetCompressionId(kId), DNXHD_OK);
  }

  static std::vector<uint8_t>* s_frame;
  CodecPtr m_codec;
};
std::vector<uint8_t>* DNxHDFrameTest::s_frame = nullptr;

TEST(DNxHDCodec, KnowsTheListedCompressionIdsAndTheirFrameSizes) {
  const std::pair<int32_t, int32_t> known[] = {{1235, 917504}, {1237, 606208}, {1238, 917504}, {1241, 917504},
                                               {1242, 606208}, {1243, 917504}, {1244, 606208}, {1250, 458752},
                                               {1251, 458752}, {1252, 303104}, {1253, 188416}};
  CodecPtr codec = NewCodec();
  EXPECT_EQ(codec->GetMaxCompressedBufferSize(), 0);
  for (const auto& [id, bytes] : known) {
    EXPECT_EQ(codec->SetCompressionId(id), DNXHD_OK) << id;
    EXPECT_EQ(codec->GetMaxCompressedBufferSize(), bytes) << id;
  }
  // Refused IDs leave the earlier one in force.
  for (int32_t id : {1236, 1239, 1240, 1245, 1246, 1247, 1248, 1249, 1256, 0, -1}) {
    EXPECT_EQ(codec->SetCompressionId(id), DNXHD_ERROR_COMPRESSION_ID) << id;
    EXPECT_EQ(codec->GetMaxCompressedBufferSize(), 188416) << id;
  }
}

TEST(DNxHDCodec, RefusesBadArgumentsAndWorkBeforeConfiguration) {
  CodecPtr codec = NewCodec();
  DnxHDEncoderParams encoderParams{};
  DNxHDDecoderParams decoderParams{};
  EXPECT_EQ(codec->SetParameterBlock(&encoderParams, kDNxHDEncoderParameterBlock), DNXHD_OK);
  EXPECT_EQ(codec->SetParameterBlock(&decoderParams, kDNxHDDecoderParameterBlock), DNXHD_OK);
  EXPECT_EQ(codec->SetParameterBlock(&decoderParams, 3), DNXHD_ERROR_ARGUMENT);
  EXPECT_EQ(codec->SetParameterBlock(nullptr, kDNxHDDecoderParameterBlock), DNXHD_ERROR_ARGUMENT);
  EXPECT_EQ(codec->SetDecodeStride(-4), DNXHD_ERROR_ARGUMENT);
  EXPECT_EQ(codec->SetEncodeThreads(0), DNXHD_ERROR_ARGUMENT);
  EXPECT_EQ(codec->SetDecodeThreads(4), DNXHD_OK);

  std::vector<uint8_t> data(1024), picture(16);
  int32_t written = 0;
  EXPECT_EQ(codec->DecodeFrame(data.data(), picture.data(), 1024, kDNxHDPixelFormatBgra), DNXHD_ERROR_NOT_CONFIGURED);
  EXPECT_EQ(codec->EncodeFrame(picture.data(), data.data(), 16, 1024, &written), DNXHD_ERROR_NOT_CONFIGURED);
  EXPECT_EQ(codec->DecodeFrame(nullptr, picture.data(), 1024, kDNxHDPixelFormatBgra), DNXHD_ERROR_ARGUMENT);
  EXPECT_EQ(codec->EncodeFrame(picture.data(), data.data(), 16, 1024, nullptr), DNXHD_ERROR_ARGUMENT);
  EXPECT_EQ(codec->DecodeFrame(data.data(), picture.data(), 1024, 3), DNXHD_ERROR_FORMAT);

  int32_t major = -1, minor = -1, patch = -1, build = -1, bits = 0;
  const char* release = nullptr;
  EXPECT_EQ(codec->GetVersion(&major, &minor, &patch, &build, &bits, &release), DNXHD_OK);
  EXPECT_GE(major, 1);
  EXPECT_EQ(bits, 64);
  ASSERT_NE(release, nullptr);
}

TEST_F(DNxHDFrameTest, DecodesIntoRowsOfTheDecodeStrideAndLeavesTheGapsAlone) {
  constexpr int kPitch = kWidth * 4 + 64;
  ASSERT_EQ(m_codec->SetDecodeStride(kPitch), DNXHD_OK);
  // Exactly as long as the picture reaches, so that a write past it shows under the sanitizers.
  std::vector<uint8_t> picture(static_cast<size_t>(kPitch) * (kHeight - 1) + kWidth * 4, kUntouched);
  ASSERT_EQ(m_codec->DecodeFrame(s_frame->data(), picture.data(), kFrameBytes, kDNxHDPixelFormatBgra), DNXHD_OK);
  for (int row = 0; row + 1 < kHeight; ++row)
    for (int i = kWidth * 4; i < kPitch; ++i) ASSERT_EQ(picture[static_cast<size_t>(row) * kPitch + i], kUntouched);
  for (int x = 0; x < kWidth; ++x) ASSERT_EQ(picture[x * 4 + 3], 255);
  EXPECT_EQ(m_codec->SetDecodeStride(kWidth * 4 - 4), DNXHD_OK);
  EXPECT_EQ(m_codec->DecodeFrame(s_frame->data(), picture.data(), kFrameBytes, kDNxHDPixelFormatBgra),
            DNXHD_ERROR_BUFFER_SIZE);
}

struct CorruptCase {
  const char* name;
  void (*damage)(std::vector<uint8_t>& frame);
  int32_t expected;
};

void PutId(std::vector<uint8_t>& frame, uint32_t id) {
  frame[0x28] = static_cast<uint8_t>(id >> 24);
  frame[0x29] = static_cast<uint8_t>(id >> 16);
  frame[0x2A] = static_cast<uint8_t>(id >> 8);
  frame[0x2B] = static_cast<uint8_t>(id);
}

const CorruptCase kCorruptCases[] = {
    {"Empty", [](std::vector<uint8_t>& f) { f.clear(); }, DNXHD_ERROR_BAD_FRAME},
    {"ShorterThanHeader", [](std::vector<uint8_t>& f) { f.resize(0x27F); }, DNXHD_ERROR_BAD_FRAME},
    {"HeaderOnly", [](std::vector<uint8_t>& f) { f.resize(0x280); }, DNXHD_ERROR_BAD_FRAME},
    {"OneByteShort", [](std::vector<uint8_t>& f) { f.pop_back(); }, DNXHD_ERROR_BAD_FRAME},
    {"OtherCompressionId", [](std::vector<uint8_t>& f) { PutId(f, 1251); }, DNXHD_ERROR_COMPRESSION_ID},
    {"GarbageCompressionId", [](std::vector<uint8_t>& f) { PutId(f, 0xFFFFFFFF); }, DNXHD_ERROR_COMPRESSION_ID},
    {"NoHeaderPrefix", [](std::vector<uint8_t>& f) { std::fill(f.begin(), f.begin() + 5, 0xFF); },
     DNXHD_ERROR_BAD_FRAME},
    {"WrongRaster", [](std::vector<uint8_t>& f) { f[0x1A] = 0x07; f[0x1B] = 0x80; f[0x18] = 0x04; f[0x19] = 0x38; },
     DNXHD_ERROR_BAD_FRAME},
    {"GarbageRowOffsets", [](std::vector<uint8_t>& f) { std::fill(f.begin() + 0x170, f.begin() + 0x280, 0xFF); },
     DNXHD_ERROR_BAD_FRAME},
};

class DNxHDCorruptFrameTest : public DNxHDFrameTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(DNxHDCorruptFrameTest, IsRefusedAndTheDestinationStaysAsItWas) {
  std::vector<uint8_t> frame = *s_frame;
  GetParam().damage(frame);
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 4, kUntouched);
  const uint8_t* data = frame.empty() ? picture.data() : frame.data();
  EXPECT_EQ(m_codec->DecodeFrame(data, picture.data(), static_cast<int32_t>(frame.size()), kDNxHDPixelFormatBgra),
            GetParam().expected);
  EXPECT_EQ(std::count(picture.begin(), picture.end(), kUntouched), static_cast<ptrdiff_t>(picture.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DNxHDCorruptFrameTest, ::testing::ValuesIn(kCorruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage the decoder cannot always see: it may decode a wrong picture, but it stays inside its buffers.
TEST_F(DNxHDFrameTest, RandomDamageNeverReachesOutsideTheBuffers) {
  std::mt19937 random(18);
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int round = 0; round < 12; ++round) {
    std::vector<uint8_t> frame = *s_frame;
    std::uniform_int_distribution<size_t> position(0x2C, frame.size() - 1);
    for (int i = 0; i < 64 << (round % 6); ++i) frame[position(random)] = static_cast<uint8_t>(random());
    const int32_t result =
        m_codec->DecodeFrame(frame.data(), picture.data(), kFrameBytes, kDNxHDPixelFormatBgra);
    EXPECT_TRUE(result == DNXHD_OK || result == DNXHD_ERROR_BAD_FRAME) << result;
  }
  // The decoder is still sound after the damage.
  EXPECT_EQ(m_codec->DecodeFrame(s_frame->data(), picture.data(), kFrameBytes, kDNxHDPixelFormatBgra), DNXHD_OK);
}

TEST_F(DNxHDFrameTest, EncodeChecksItsBuffersAndRoundTrips) {
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 4);
  ASSERT_EQ(m_codec->DecodeFrame(s_frame->data(), picture.data(), kFrameBytes, kDNxHDPixelFormatBgra), DNXHD_OK);
  std::vector<uint8_t> output(kFrameBytes, kUntouched);
  int32_t written = -1;
  const auto size = static_cast<int32_t>(picture.size());
  EXPECT_EQ(m_codec->EncodeFrame(picture.data(), output.data(), size - 1, kFrameBytes, &written),
            DNXHD_ERROR_BUFFER_SIZE);
  EXPECT_EQ(m_codec->EncodeFrame(picture.data(), output.data(), size, kFrameBytes - 1, &written),
            DNXHD_ERROR_BUFFER_SIZE);
  EXPECT_EQ(written, -1);
  ASSERT_EQ(m_codec->EncodeFrame(picture.data(), output.data(), size, kFrameBytes, &written), DNXHD_OK);
  EXPECT_EQ(written, kFrameBytes);

  std::vector<uint8_t> again(picture.size());
  ASSERT_EQ(m_codec->DecodeFrame(output.data(), again.data(), written, kDNxHDPixelFormatBgra), DNXHD_OK);
  EXPECT_GT(Psnr(picture, again, 4, 3), 35.0);
}

}  // namespace
