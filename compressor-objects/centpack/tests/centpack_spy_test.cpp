// Centpack over a stand-in DV codec: the DV type each stream gets, what the codec is handed, and what becomes of
// frames it refuses.
#include "Centpack.h"
#include "CompressorFrames.h"
#include "DvTypes.h"

#include "spy_dv_encoder.h"
#include "testsupport/TestRegistryFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

namespace {

using namespace zarn::test;
using Bytes = std::vector<BYTE>;

// The stand-in's call number of each frame the writer's callback received.
std::vector<int> Calls(CFrameCollector& received) {
  std::vector<int> calls;
  for (const CompressorFrame& f : received.Frames()) {
    int call = -1;
    if (f.size() >= sizeof call) std::memcpy(&call, f.data(), sizeof call);
    calls.push_back(call);
  }
  return calls;
}

struct Stream {
  LONG width, height;
  double rate;
  LONG lines720;
};

class CentpackSpyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_registry = UseTestRegistryFile("centpack-spy");
    g_encodeScript.Reset();
    com::RegisterBuiltinClass(CLSID_DvVideoCodec, CreateSpyDvEncoder);
  }
  void TearDown() override {
    com::RevokeBuiltinClass(CLSID_DvVideoCodec);
    DropTestRegistryFile(m_registry);
  }

  // A Centpack object started as the writer starts it for "DVCPRO HD".
  CCentpack* Start(const Stream& s, CFrameCollector& received) {
    IVideoCompressor* compressor = nullptr;
    EXPECT_EQ(com::CreateInstance<CCentpack>(nullptr, IID_IVideoCompressor, reinterpret_cast<void**>(&compressor)),
              S_OK);
    if (!compressor) return nullptr;
    const BITMAPINFOHEADER format = CompressorInputFormat(s.width, s.height);
    // The width and height arguments are not Centpack's: it takes the raster from the format.
    EXPECT_EQ(compressor->VideoInit(CompressorModeEncode, &format, 100000000, 0, 1, 1, s.rate, 1, 1, s.lines720, 1),
              S_OK);
    EXPECT_EQ(compressor->SetCallback(&CFrameCollector::Output, &received), S_OK);
    EXPECT_EQ(compressor->Activate(), S_OK);
    return static_cast<CCentpack*>(compressor);
  }

  static HRESULT Feed(IVideoCompressor* compressor, const Stream& s, int count) {
    Bytes frame(static_cast<size_t>(s.width) * s.height * 3, 0x40);
    HRESULT hr = S_OK;
    for (int i = 0; i < count && hr == S_OK; ++i)
      hr = compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size()));
    return hr;
  }

  std::filesystem::path m_registry;
};

struct TypeCase {
  Stream stream;
  LONG type;
  DWORD code;
  size_t frameBytes;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << "type " << c.type; }

class CentpackTypeTest : public CentpackSpyTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(CentpackTypeTest, TheRateAndThe720LineFlagGiveTheDvType) {
  const TypeCase c = GetParam();
  CFrameCollector received;
  CCentpack* centpack = Start(c.stream, received);
  ASSERT_TRUE(centpack);
  EXPECT_EQ(centpack->DvType(), c.type);
  EXPECT_EQ(Feed(centpack, c.stream, 3), S_OK);
  EXPECT_EQ(centpack->Shutdown(), S_OK);
  centpack->Release();
  ASSERT_EQ(received.Frames().size(), 3u);
  for (const Bytes& frame : received.Frames()) EXPECT_EQ(frame.size(), c.frameBytes);
  EXPECT_EQ(Calls(received), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(g_encodeScript.codes, std::vector<DWORD>(3, c.code));
  EXPECT_EQ(g_encodeScript.fields, std::vector<DWORD>(3, 0));
  EXPECT_TRUE(g_encodeScript.recordsZeroed);
  EXPECT_EQ(g_encodeScript.created, 1);
  EXPECT_EQ(g_encodeScript.begun, 1);
  EXPECT_EQ(g_encodeScript.ended, 1);
  EXPECT_EQ(g_encodeScript.released, 1);
}

INSTANTIATE_TEST_SUITE_P(Types, CentpackTypeTest,
                         ::testing::Values(TypeCase{{1280, 720, 59.94, 1}, 0, 2320, 240000},
                                           TypeCase{{1280, 720, 50.0, 1}, 1, 2432, 288000},
                                           TypeCase{{1920, 1080, 29.97, 0}, 2, 2336, 480000},
                                           TypeCase{{1920, 1080, 25.0, 0}, 3, 2368, 576000},
                                           TypeCase{{1920, 1080, 50.0, 0}, 3, 2368, 576000},
                                           TypeCase{{1280, 720, 25.0, 1}, 1, 2432, 288000}),
                         [](const auto& info) {
                           return "Type" + std::to_string(info.param.type) + "_" + std::to_string(info.index);
                         });

TEST_F(CentpackSpyTest, TheCodecGetsTheFrameTopDownInYuy2) {
  const Stream s = {1280, 720, 59.94, 1};
  CFrameCollector received;
  CCentpack* centpack = Start(s, received);
  ASSERT_TRUE(centpack);
  // Bottom-up: the last row in memory is the top of the picture, and white.
  Bytes frame(static_cast<size_t>(s.width) * s.height * 3, 0);
  std::memset(frame.data() + frame.size() - s.width * 3, 255, s.width * 3);
  ASSERT_EQ(centpack->ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK);
  EXPECT_EQ(centpack->Shutdown(), S_OK);
  centpack->Release();
  ASSERT_EQ(g_encodeScript.firstRow.size(), static_cast<size_t>(s.width) * 2);
  EXPECT_EQ(Bytes(g_encodeScript.firstRow.begin(), g_encodeScript.firstRow.begin() + 4), (Bytes{235, 128, 235, 128}));
  EXPECT_EQ(Bytes(g_encodeScript.lastRow.begin(), g_encodeScript.lastRow.begin() + 4), (Bytes{16, 128, 16, 128}));
}

TEST_F(CentpackSpyTest, FramesTheCodecRefusesOrOfTheWrongSizeAreDroppedAndTheRestArriveInOrder) {
  const Stream s = {1280, 720, 59.94, 1};
  g_encodeScript.failing = {1, 4, 9};
  CFrameCollector received;
  CCentpack* centpack = Start(s, received);
  ASSERT_TRUE(centpack);
  EXPECT_EQ(Feed(centpack, s, 5), S_OK);
  Bytes shorter(static_cast<size_t>(s.width) * s.height * 3 - 1);  // refused by the encode step: dropped
  EXPECT_EQ(centpack->ProcessVideo(shorter.data(), static_cast<LONG>(shorter.size())), S_OK);
  EXPECT_EQ(Feed(centpack, s, 4), S_OK);
  EXPECT_EQ(centpack->EndOfStream(), S_OK);
  // Calls 1, 4 and 9 failed; the short frame never reached the codec.
  EXPECT_EQ(Calls(received), (std::vector<int>{2, 3, 5, 6, 7, 8}));
  EXPECT_EQ(centpack->Shutdown(), S_OK);
  centpack->Release();
}

TEST_F(CentpackSpyTest, EndOfStreamDrainsAndStopsOnceAndLaterSignalsDoNothing) {
  const Stream s = {1920, 1080, 29.97, 0};
  CFrameCollector received;
  CCentpack* centpack = Start(s, received);
  ASSERT_TRUE(centpack);
  EXPECT_EQ(Feed(centpack, s, 10), S_OK);
  EXPECT_EQ(centpack->EndOfStream(), S_OK);
  EXPECT_EQ(received.Frames().size(), 10u) << "EndOfStream returns after the last frame was delivered";
  EXPECT_EQ(g_encodeScript.released, 1) << "and after the encoder thread ended its session";
  EXPECT_EQ(centpack->EndOfStream(), S_OK);
  EXPECT_EQ(centpack->Shutdown(), S_OK);
  Bytes frame(static_cast<size_t>(s.width) * s.height * 3);
  EXPECT_NE(centpack->ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK);
  centpack->Release();
  EXPECT_EQ(received.Frames().size(), 10u);
  EXPECT_EQ(g_encodeScript.created, 1);
}

// A codec that cannot be had, or will not begin, or a raster that is not the type's: every frame is dropped,
// ProcessVideo comes to report why, and nothing waits.
TEST_F(CentpackSpyTest, AnEncoderThatCannotOpenLosesNoWaitAndSaysWhy) {
  struct Case {
    const char* name;
    HRESULT create, begin;
    Stream stream;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no codec", REGDB_E_CLASSNOTREG, S_OK, {1280, 720, 59.94, 1}, REGDB_E_CLASSNOTREG},
      {"begin fails", S_OK, E_OUTOFMEMORY, {1280, 720, 59.94, 1}, E_OUTOFMEMORY},
      {"raster of another type", S_OK, S_OK, {1920, 1080, 59.94, 1}, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    g_encodeScript.Reset();
    g_encodeScript.create = c.create;
    g_encodeScript.begin = c.begin;
    CFrameCollector received;
    CCentpack* centpack = Start(c.stream, received);
    ASSERT_TRUE(centpack);
    EXPECT_EQ(Feed(centpack, c.stream, 100000), c.expected) << c.name;
    EXPECT_EQ(centpack->Shutdown(), S_OK) << c.name;
    centpack->Release();
    EXPECT_TRUE(received.Frames().empty()) << c.name;
    EXPECT_EQ(g_encodeScript.encodes, 0) << c.name;
    EXPECT_EQ(g_encodeScript.created, g_encodeScript.released) << c.name;
  }
}

TEST_F(CentpackSpyTest, PassThroughRunsNoThreadAndEndsAtOnce) {
  IVideoCompressor* compressor = nullptr;
  ASSERT_EQ(com::CreateInstance<CCentpack>(nullptr, IID_IVideoCompressor, reinterpret_cast<void**>(&compressor)), S_OK);
  CFrameCollector received;
  ASSERT_EQ(compressor->VideoInit(CompressorModePassThrough, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0), S_OK);
  ASSERT_EQ(compressor->SetCallback(&CFrameCollector::Output, &received), S_OK);
  ASSERT_EQ(compressor->Activate(), S_OK);
  BYTE frame[32] = {7};
  ASSERT_EQ(compressor->ProcessVideo(frame, sizeof frame), S_OK);
  EXPECT_EQ(compressor->EndOfStream(), S_OK);
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  compressor->Release();
  EXPECT_EQ(received.Frames().size(), 1u);
  EXPECT_EQ(g_encodeScript.created, 0);
}

}  // namespace
