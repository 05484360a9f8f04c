// The decoder over a recording codec library: what it sets up for each compression ID, what it refuses, and
// how it turns the codec's 4-byte pixels into 3-byte ones.
#include "DNxHDDecoder.h"
#include "recording_codec.h"

#include <dshow.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Stands in for the filter whose frame size the decoder sets.
struct FrameSizeRecorder {
  DWORD width = 0, height = 0;
  int calls = 0;
  HRESULT SetFrameSize(DWORD h, DWORD w) {
    height = h;
    width = w;
    ++calls;
    return S_OK;
  }
};

class DNxHDDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Library().Reset();
    win32::SetDebugOutputSink([this](const std::string& line) { m_Debug.push_back(line); });
  }
  void TearDown() override { win32::SetDebugOutputSink({}); }

  static RecordingCodecLibrary& Library() { return RecordingCodecLibrary::Get(); }
  std::vector<BYTE> Decode(DNxHDDecoder& decoder, HRESULT expected) {
    std::vector<BYTE> data(1000, 0x5A);
    std::vector<BYTE> dest(static_cast<size_t>(decoder.FrameWidth()) * decoder.FrameHeight() * 3, 0xEE);
    DWORD cbDest = static_cast<DWORD>(dest.size());
    EXPECT_EQ(decoder.DecodeSample(data.data(), 1000, dest.data(), &cbDest), expected);
    EXPECT_EQ(cbDest, dest.size());
    return dest;
  }

  FrameSizeRecorder m_Filter;
  std::vector<std::string> m_Debug;
};

struct IdCase {
  DWORD id;
  DWORD width, height;
  const char* name;
};

const IdCase kIds[] = {
    {1235, 1920, 1080, "DNX_220X_1080p"},
    {1237, 1920, 1080, "DNX_145_1080p_COMPRESSION_ID"},
    {1238, 1920, 1080, "DNX_220_1080p_COMPRESSION_ID"},
    {1241, 1920, 1080, "DNX_220X_1080i_COMPRESSION_ID"},
    {1242, 1920, 1080, "DNX_145_1080i_COMPRESSION_ID"},
    {1243, 1920, 1080, "DNX_220_1080i_COMPRESSION_ID"},
    {1244, 1920, 1080, "DNX_145_1440_1080i_COMPRESSION_ID"},
    {1250, 1280, 720, "DNX_220X_720p_COMPRESSION_ID"},
    {1251, 1280, 720, "DNX_220_720p_COMPRESSION_ID"},
    {1252, 1280, 720, "DNX_145_720p_COMPRESSION_ID"},
    {1253, 1920, 1080, "DNX_36_1080p_COMPRESSION_ID"},
};

TEST_F(DNxHDDecoderTest, SetsUpACodecForEachKnownCompressionId) {
  for (const IdCase& c : kIds) {
    SCOPED_TRACE(c.id);
    Library().Reset();
    m_Debug.clear();
    DNxHDDecoder decoder;
    ASSERT_EQ(decoder.Init(&m_Filter, 145000000, c.id), S_OK);
    EXPECT_EQ(m_Filter.width, c.width);
    EXPECT_EQ(m_Filter.height, c.height);
    EXPECT_EQ(decoder.CompressionId(), c.id);
    ASSERT_EQ(m_Debug.size(), 1u);
    EXPECT_EQ(m_Debug[0], "DNxHDDecoder::Init - Compression ID = " + std::to_string(c.id) + " : " + c.name);
    const std::vector<std::string> expected = {
        "Initialize",
        "Create 1",
        "SetCompressionId 1 " + std::to_string(c.id),
        "SetParameterBlock 1 2",
        "SetDecodeStride 1 " + std::to_string(c.width * 4),
        "SetDecodeThreads 1 4",
    };
    EXPECT_EQ(Library().calls, expected);
    EXPECT_EQ(Library().lastParams, (std::vector<int32_t>{2, 8, 4, 1, 64, 1, 0, 64, 1, 1, 1, 16, 1, 0}));
    // The codec writes the whole work buffer: width x height x 4 bytes (3,686,400 at 720, 8,294,400 at 1080).
    Decode(decoder, S_OK);
  }
}

TEST_F(DNxHDDecoderTest, RefusesUnknownIdsAndKeepsTheEarlierSetUp) {
  DNxHDDecoder decoder;
  ASSERT_EQ(decoder.Init(&m_Filter, 0, 1252), S_OK);
  const std::vector<std::string> setUp = Library().calls;
  for (DWORD id : {1236u, 1239u, 1240u, 1245u, 1246u, 1247u, 1248u, 1249u, 1234u, 1254u, 0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    m_Debug.clear();
    EXPECT_EQ(decoder.Init(&m_Filter, 0, id), E_INVALIDARG);
    EXPECT_EQ(m_Debug, std::vector<std::string>{"DNxHDDecoder::Init - Invalid Compression ID"});
  }
  EXPECT_EQ(Library().calls, setUp);
  EXPECT_EQ(m_Filter.calls, 1);
  EXPECT_EQ(decoder.CompressionId(), 1252u);
  const std::vector<BYTE> frame = Decode(decoder, S_OK);
  EXPECT_EQ(frame.size(), 1280u * 720 * 3);
}

TEST_F(DNxHDDecoderTest, ASecondInitReleasesTheFirstCodecBeforeMakingTheNext) {
  DNxHDDecoder decoder;
  ASSERT_EQ(decoder.Init(&m_Filter, 0, 1250), S_OK);
  Library().calls.clear();
  ASSERT_EQ(decoder.Init(&m_Filter, 0, 1235), S_OK);
  const std::vector<std::string> head(Library().calls.begin(), Library().calls.begin() + 4);
  EXPECT_EQ(head, (std::vector<std::string>{"Delete 1", "FinalCleanUp", "Initialize", "Create 2"}));
  EXPECT_EQ(Library().live, 1);
  EXPECT_EQ(m_Filter.width, 1920u);
  EXPECT_EQ(m_Filter.height, 1080u);
  Decode(decoder, S_OK);
}

TEST_F(DNxHDDecoderTest, ACodecThatRefusesItsSetUpLeavesTheDecoderClosed) {
  for (const char* method : {"SetCompressionId", "SetParameterBlock", "SetDecodeStride"}) {
    SCOPED_TRACE(method);
    Library().Reset();
    FrameSizeRecorder filter;
    DNxHDDecoder decoder;
    Library().refuse = method;
    EXPECT_EQ(decoder.Init(&filter, 0, 1252), E_FAIL);
    EXPECT_EQ(Library().live, 0);
    EXPECT_TRUE(Library().Called("FinalCleanUp"));
    EXPECT_EQ(filter.calls, 0);
    EXPECT_EQ(decoder.CompressionId(), 0u);
    BYTE data[4] = {}, dest[3] = {};
    DWORD cbDest = sizeof dest;
    EXPECT_EQ(decoder.DecodeSample(data, sizeof data, dest, &cbDest), E_POINTER);
  }
  // The thread count is a hint the decoder does not insist on.
  Library().Reset();
  Library().refuse = "SetDecodeThreads";
  DNxHDDecoder decoder;
  EXPECT_EQ(decoder.Init(&m_Filter, 0, 1252), S_OK);
}

TEST_F(DNxHDDecoderTest, NoCodecObjectIsOutOfMemory) {
  DNxHDDecoder decoder;
  ASSERT_EQ(decoder.Init(&m_Filter, 0, 1252), S_OK);
  Library().createFails = true;
  EXPECT_EQ(decoder.Init(&m_Filter, 0, 1235), E_OUTOFMEMORY);
  EXPECT_EQ(Library().live, 0);
  EXPECT_EQ(decoder.CompressionId(), 0u);
  EXPECT_EQ(m_Filter.width, 1280u);
}

TEST_F(DNxHDDecoderTest, KeepsTheFirstThreeBytesOfEachPixelInRowOrder) {
  DNxHDDecoder decoder;
  ASSERT_EQ(decoder.Init(&m_Filter, 0, 1252), S_OK);
  const std::vector<BYTE> frame = Decode(decoder, S_OK);
  // Work pixel p is 10 + p, 20 + p, 30 + p, 255 + p.
  for (size_t i = 0; i < frame.size(); i += 3) {
    const BYTE p = static_cast<BYTE>(i / 3);
    ASSERT_EQ(frame[i], static_cast<BYTE>(10 + p)) << i;
    ASSERT_EQ(frame[i + 1], static_cast<BYTE>(20 + p)) << i;
    ASSERT_EQ(frame[i + 2], static_cast<BYTE>(30 + p)) << i;
  }
  EXPECT_TRUE(Library().Called("DecodeFrame 1 1000 4"));
}

TEST_F(DNxHDDecoderTest, AFrameTheCodecRefusesIsAFailureAndWritesNothing) {
  DNxHDDecoder decoder;
  ASSERT_EQ(decoder.Init(&m_Filter, 0, 1252), S_OK);
  for (int32_t answer : {DNXHD_ERROR_COMPRESSION_ID, DNXHD_ERROR_BAD_FRAME, DNXHD_ERROR_CODEC}) {
    SCOPED_TRACE(answer);
    Library().decodeAnswer = answer;
    const std::vector<BYTE> frame = Decode(decoder, E_FAIL);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0xEE), static_cast<ptrdiff_t>(frame.size()));
  }
}

TEST_F(DNxHDDecoderTest, RefusesNullArgumentsAndShortDestinations) {
  DNxHDDecoder unset;
  BYTE data[16] = {};
  std::vector<BYTE> dest(1280 * 720 * 3, 0xEE);
  DWORD cbDest = static_cast<DWORD>(dest.size());
  EXPECT_EQ(unset.DecodeSample(data, sizeof data, dest.data(), &cbDest), E_POINTER);

  DNxHDDecoder decoder;
  ASSERT_EQ(decoder.Init(&m_Filter, 0, 1252), S_OK);
  EXPECT_EQ(decoder.DecodeSample(nullptr, sizeof data, dest.data(), &cbDest), E_POINTER);
  EXPECT_EQ(decoder.DecodeSample(data, sizeof data, nullptr, &cbDest), E_POINTER);
  EXPECT_EQ(decoder.DecodeSample(data, sizeof data, dest.data(), nullptr), E_POINTER);
  // A buffer sized for a smaller frame is not written at all.
  cbDest -= 1;
  EXPECT_EQ(decoder.DecodeSample(data, sizeof data, dest.data(), &cbDest), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(std::count(dest.begin(), dest.end(), 0xEE), static_cast<ptrdiff_t>(dest.size()));
  EXPECT_FALSE(Library().Called("DecodeFrame 1 16 4"));
}

TEST_F(DNxHDDecoderTest, CloseAndDestructionReleaseTheCodec) {
  {
    DNxHDDecoder decoder;
    ASSERT_EQ(decoder.Init(&m_Filter, 0, 1252), S_OK);
    decoder.Close();
    EXPECT_EQ(Library().live, 0);
    EXPECT_EQ(Library().calls.back(), "FinalCleanUp");
    decoder.Close();
    EXPECT_EQ(std::count(Library().calls.begin(), Library().calls.end(), "FinalCleanUp"), 1);
    // Closed is not the end: a new Init sets it up again.
    ASSERT_EQ(decoder.Init(&m_Filter, 0, 1251), S_OK);
    EXPECT_EQ(Library().live, 1);
  }
  EXPECT_EQ(Library().live, 0);
}

}  // namespace
