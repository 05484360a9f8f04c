#include "dv_video_codec.h"

#include "av_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr size_t kFrameBytes = 240000;
constexpr BYTE kUntouched = 0xAB;

struct CodecRelease {
  void operator()(IDvVideoCodec* codec) const { codec->Release(); }
};
using CodecPtr = std::unique_ptr<IDvVideoCodec, CodecRelease>;

CodecPtr NewCodec() {
  void* codec = nullptr;
  if (FAILED(com::CreateInstance<CDvVideoCodec>(nullptr, IID_IDvVideoCodec, &codec))) return nullptr;
  return CodecPtr(static_cast<IDvVideoCodec*>(codec));
}

DvDecodeParams Params(DWORD stride) {
  DvDecodeParams params{};
  params.words[0] = stride;
  return params;
}

// One 720p/59.94 DVCPRO HD frame made by ffmpeg, shared by the tests of this file.
class DvFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_frame = new std::vector<BYTE>(FfmpegOutput("-f lavfi -i testsrc2=s=960x720:r=60000/1001 -frames:v 1 "
                                                 "-pix_fmt yuv422p -c:v dvvideo -f rawvideo"));
  }
  static void TearDownTestSuite() { delete s_frame; }
  void SetUp() override {
    ASSERT_EQ(s_frame->size(), kFrameBytes);
    m_codec = NewCodec();
    ASSERT_NE(m_codec, nullptr);
    ASSERT_EQ(m_codec->BeginDvVideoDecode(), S_OK);
  }
  HRESULT Decode(const std::vector<BYTE>& frame, std::vector<BYTE>& picture, DWORD code, DWORD stride) {
    DvDecodeParams params = Params(stride);
    return m_codec->DvVideoDecode(frame.data(), picture.data(), code, &params);
  }

  static std::vector<BYTE>* s_frame;
  CodecPtr m_codec;
};
std::vector<BYTE>* DvFrameTest::s_frame = nullptr;

TEST(DvVideoCodec, AnswersItsInterfaceAndKeepsTheMethodPlaces) {
  CodecPtr codec = NewCodec();
  ASSERT_NE(codec, nullptr);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(codec->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  void* other = nullptr;
  EXPECT_EQ(codec->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  // The decoder and the encoder call by place: BeginDvVideoDecode is the eighth entry, EndDvVideoEncode the
  // thirteenth.
  using Method = HRESULT (*)(IDvVideoCodec*);
  void** table = *reinterpret_cast<void***>(codec.get());
  EXPECT_EQ(reinterpret_cast<Method>(table[7])(codec.get()), S_OK);
  EXPECT_EQ(reinterpret_cast<Method>(table[3])(codec.get()), E_NOTIMPL);
  EXPECT_EQ(reinterpret_cast<Method>(table[12])(codec.get()), S_OK);
}

TEST_F(DvFrameTest, DecodesIntoRowsOfTheRowStepAndLeavesTheGapsAlone) {
  constexpr DWORD kStride = kWidth * 2 + 32;
  // Exactly as long as the picture reaches, so that a write past it shows under the sanitizers.
  std::vector<BYTE> picture(kStride * (kHeight - 1) + kWidth * 2, kUntouched);
  ASSERT_EQ(Decode(*s_frame, picture, kDvDecode720p60A, kStride), S_OK);
  for (int row = 0; row + 1 < kHeight; ++row)
    for (DWORD i = kWidth * 2; i < kStride; ++i) ASSERT_EQ(picture[row * kStride + i], kUntouched);
  // testsrc2's picture is not flat: the luma varies along a row.
  EXPECT_NE(picture[kStride * 360 + 100], picture[kStride * 360 + 1100]);
}

TEST_F(DvFrameTest, RefusesBadCallsWithoutWriting) {
  std::vector<BYTE> picture(kWidth * kHeight * 2, kUntouched);
  EXPECT_EQ(Decode(*s_frame, picture, 0x823112, kWidth * 2), E_INVALIDARG);
  EXPECT_EQ(Decode(*s_frame, picture, kDvDecode720p60A, kWidth * 2 - 2), E_INVALIDARG);
  EXPECT_EQ(Decode(*s_frame, picture, kDvDecode720p60A, 0), E_INVALIDARG);
  EXPECT_EQ(m_codec->DvVideoDecode(s_frame->data(), picture.data(), kDvDecode720p60A, nullptr), E_POINTER);
  EXPECT_EQ(m_codec->EndDvVideoDecode(), S_OK);
  EXPECT_EQ(Decode(*s_frame, picture, kDvDecode720p60A, kWidth * 2), E_UNEXPECTED);
  EXPECT_EQ(std::count(picture.begin(), picture.end(), kUntouched), static_cast<ptrdiff_t>(picture.size()));
  // Ending and beginning again gives a working session.
  EXPECT_EQ(m_codec->BeginDvVideoDecode(), S_OK);
  EXPECT_EQ(Decode(*s_frame, picture, kDvDecode720p60A, kWidth * 2), S_OK);
}

// Clears or sets the FSC/FSP bits in the second byte of every DIF block.
void SetFspBits(std::vector<BYTE>& frame, BYTE bits) {
  for (size_t block = 0; block < frame.size(); block += 80) frame[block + 1] = (frame[block + 1] & ~0x0C) | bits;
}

struct CorruptCase {
  const char* name;
  void (*damage)(std::vector<BYTE>& frame);
  DWORD code;
};

const CorruptCase kCorruptCases[] = {
    {"OtherFormatsCode1080", [](std::vector<BYTE>&) {}, kDvDecode1080i60},
    {"OtherFormatsCode720p50", [](std::vector<BYTE>&) {}, kDvDecode720p50A},
    {"CodeBForAFrameWithFspBits", [](std::vector<BYTE>&) {}, kDvDecode720p60B},
    {"CodeAForAFrameWithoutFspBits", [](std::vector<BYTE>& f) { SetFspBits(f, 0); }, kDvDecode720p60A},
    {"Zeroed", [](std::vector<BYTE>& f) { std::fill(f.begin(), f.end(), 0); }, kDvDecode720p60A},
    {"NotAHeaderBlock", [](std::vector<BYTE>& f) { f[0] = 0x9F; }, kDvDecode720p60A},
    {"FiftyHertzFlag", [](std::vector<BYTE>& f) { f[3] |= 0x80; }, kDvDecode720p60A},
    {"NoSourcePack", [](std::vector<BYTE>& f) { f[448] = 0xFF; }, kDvDecode720p60A},
    {"SdSourceType", [](std::vector<BYTE>& f) { f[451] &= 0xE0; }, kDvDecode720p60A},
};

class DvCorruptFrameTest : public DvFrameTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(DvCorruptFrameTest, IsRefusedAndTheDestinationStaysAsItWas) {
  std::vector<BYTE> frame = *s_frame;
  GetParam().damage(frame);
  // Room for the largest raster, so that only the check can stop a write.
  std::vector<BYTE> picture(1920 * 1080 * 2, kUntouched);
  frame.resize(576000);
  EXPECT_EQ(Decode(frame, picture, GetParam().code, 1920 * 2), DV_E_BADFRAME);
  EXPECT_EQ(std::count(picture.begin(), picture.end(), kUntouched), static_cast<ptrdiff_t>(picture.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DvCorruptFrameTest, ::testing::ValuesIn(kCorruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A 720-line frame without the bits is the second of a pair, whose macroblocks lie displaced.
TEST_F(DvFrameTest, CodeBDecodesAFrameWithoutFspBits) {
  std::vector<BYTE> frame = *s_frame;
  SetFspBits(frame, 0);
  std::vector<BYTE> picture(kWidth * kHeight * 2);
  EXPECT_EQ(Decode(frame, picture, kDvDecode720p60B, kWidth * 2), S_OK);
}

// Damage the header check cannot see: the decoder may draw a wrong picture, but stays inside its buffers.
TEST_F(DvFrameTest, RandomDamageNeverReachesOutsideTheBuffers) {
  std::mt19937 random(18);
  std::vector<BYTE> picture(kWidth * kHeight * 2);
  for (int round = 0; round < 12; ++round) {
    std::vector<BYTE> frame = *s_frame;
    std::uniform_int_distribution<size_t> position(6 * 80, frame.size() - 1);
    for (int i = 0; i < 64 << (round % 6); ++i) frame[position(random)] = static_cast<BYTE>(random());
    const HRESULT result = Decode(frame, picture, kDvDecode720p60A, kWidth * 2);
    EXPECT_TRUE(result == S_OK || result == DV_E_BADFRAME) << std::hex << result;
  }
  EXPECT_EQ(Decode(*s_frame, picture, kDvDecode720p60A, kWidth * 2), S_OK);
}

TEST_F(DvFrameTest, EncodesWholeFramesOfTheCodesSize) {
  std::vector<BYTE> picture(kWidth * kHeight * 2);
  ASSERT_EQ(Decode(*s_frame, picture, kDvDecode720p60A, kWidth * 2), S_OK);
  std::vector<BYTE> frame(kFrameBytes, kUntouched);
  DvEncodeParams record;   // left unset, as the encoder hands it over
  EXPECT_EQ(m_codec->DvVideoEncode(picture.data(), frame.data(), kDvEncode720p60, &record, 0), E_UNEXPECTED);
  ASSERT_EQ(m_codec->BeginDvVideoEncode(), S_OK);
  EXPECT_EQ(m_codec->DvVideoEncode(picture.data(), frame.data(), 2321, &record, 0), E_INVALIDARG);
  EXPECT_EQ(m_codec->DvVideoEncode(picture.data(), frame.data(), kDvEncode720p60, &record, 1), E_NOTIMPL);
  EXPECT_EQ(m_codec->DvVideoEncode(nullptr, frame.data(), kDvEncode720p60, &record, 0), E_POINTER);
  EXPECT_EQ(std::count(frame.begin(), frame.end(), kUntouched), static_cast<ptrdiff_t>(frame.size()));

  ASSERT_EQ(m_codec->DvVideoEncode(picture.data(), frame.data(), kDvEncode720p60, &record, 0), S_OK);
  std::vector<BYTE> again(picture.size());
  ASSERT_EQ(Decode(frame, again, kDvDecode720p60A, kWidth * 2), S_OK);
  EXPECT_GT(Psnr(picture, again), 35.0);
  EXPECT_EQ(m_codec->EndDvVideoEncode(), S_OK);
}

}  // namespace
