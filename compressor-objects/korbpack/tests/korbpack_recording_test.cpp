// Korbpack over the recording stand-in of the DNxHD codec library: how many encoders the settings give, what
// each encoder asks of its codec, the conversion it hands over, and what becomes of frames the codec refuses.
#include "Korbpack.h"

#include "CompressorFrames.h"
#include "recording_dnxhd_library.h"
#include "testsupport/DebugCapture.h"
#include "testsupport/TestRegistryFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zarn::test;
using Bytes = std::vector<BYTE>;

constexpr LONG kWidth = 16;
constexpr LONG kHeight = 8;

// A bottom-up BGR24 frame whose top-left pixel (the first of its last row) carries the frame's number.
Bytes Frame(int number, LONG width = kWidth, LONG height = kHeight) {
  Bytes frame(static_cast<size_t>(width) * height * 3, 0x55);
  BYTE* topLeft = frame.data() + static_cast<size_t>(height - 1) * width * 3;
  topLeft[0] = static_cast<BYTE>(number & 0xFF);
  topLeft[1] = static_cast<BYTE>(number >> 8);
  return frame;
}

// The frame numbers of what the writer's callback received: the encoder wrote each frame's picture, whose first
// pixel carries its number.
std::vector<int> Numbers(CFrameCollector& received) {
  std::vector<int> numbers;
  for (const CompressorFrame& f : received.Frames()) numbers.push_back(f.size() >= 2 ? f[0] | f[1] << 8 : -1);
  return numbers;
}

std::vector<int> Range(int first, int last, std::vector<int> except = {}) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n)
    if (std::find(except.begin(), except.end(), n) == except.end()) numbers.push_back(n);
  return numbers;
}

class KorbpackRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_registry = UseTestRegistryFile("korbpack-recording");
    RecordingDNxHDLibrary::Get().Reset();
  }
  void TearDown() override { DropTestRegistryFile(m_registry); }

  // A Korbpack object started as the writer starts it, in mode 0.
  IVideoCompressor* Start(LONG compressionId, CFrameCollector& received, LONG width = kWidth, LONG height = kHeight,
                          std::optional<LONG> interlaceMode = std::nullopt) {
    IVideoCompressor* compressor = nullptr;
    EXPECT_EQ(com::CreateInstance<CKorbpack>(nullptr, IID_IVideoCompressor, reinterpret_cast<void**>(&compressor)),
              S_OK);
    if (!compressor) return nullptr;
    const BITMAPINFOHEADER format = CompressorInputFormat(width, height);
    EXPECT_EQ(compressor->VideoInit(CompressorModeEncode, &format, 0, 0, 1, 1, 29.97, width, height, compressionId, 0),
              S_OK);
    if (interlaceMode) {
      LONG value = *interlaceMode;
      EXPECT_EQ(compressor->SetProperty(u"INTERLACE_MODE", &value), S_OK);
    }
    EXPECT_EQ(compressor->SetCallback(&CFrameCollector::Output, &received), S_OK);
    EXPECT_EQ(compressor->Activate(), S_OK);
    return compressor;
  }

  static void Feed(IVideoCompressor* compressor, int first, int last) {
    for (int n = first; n <= last; ++n) {
      Bytes frame = Frame(n);
      EXPECT_EQ(compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK) << n;
    }
  }

  static int CallsStartingWith(const std::string& prefix) {
    const std::vector<std::string> calls = RecordingDNxHDLibrary::Get().Calls();
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }

  std::filesystem::path m_registry;
};

TEST_F(KorbpackRecordingTest, TheLoadControlGivesTheNumberOfEncoders) {
  struct Case {
    std::optional<DWORD> own, global;
    DWORD encoders;
  };
  const Case cases[] = {
      {8, std::nullopt, 4},
      {9, std::nullopt, 4},
      {2, std::nullopt, 1},
      {0, std::nullopt, 4},
      {std::nullopt, std::nullopt, 4},
      {std::nullopt, 6, 3},
      {10, 2, 5},
      {0, 6, 4},             // a readable 0 is not passed over
      {1, std::nullopt, 1},  // halves to no encoder: one is run
      {0xFFFFFFFF, std::nullopt, 64},
  };
  for (const Case& c : cases) {
    ClearZarnSettings();
    if (c.own) SetZarnSetting("Korbpack.Load.Control", *c.own);
    if (c.global) SetZarnSetting("Global.Load.Control", *c.global);
    RecordingDNxHDLibrary::Get().Reset();
    CDebugCapture debug;
    CFrameCollector received;
    IVideoCompressor* compressor = Start(1252, received);
    ASSERT_TRUE(compressor);
    EXPECT_NE(debug.Text().find("\n Korbpack: Instantiating " + std::to_string(c.encoders) + " Encoder Objects"),
              std::string::npos)
        << debug.Text();
    Feed(compressor, 1, 3);
    EXPECT_EQ(compressor->Shutdown(), S_OK);
    compressor->Release();
    // Every encoder thread made its codec object, and deleted it again.
    EXPECT_EQ(CallsStartingWith("Create "), static_cast<int>(c.encoders)) << c.encoders;
    EXPECT_EQ(RecordingDNxHDLibrary::Get().live, 0);
    EXPECT_EQ(Numbers(received), Range(1, 3));
  }
}

TEST_F(KorbpackRecordingTest, AValueOfAnotherTypeIsPassedOverLikeAMissingOne) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, kZarnSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  RegSetValueExA(key, "Korbpack.Load.Control", 0, REG_SZ, reinterpret_cast<const BYTE*>("8"), 2);
  RegSetValueExA(key, "korbpack.threads", 0, REG_SZ, reinterpret_cast<const BYTE*>("9"), 2);
  RegCloseKey(key);
  SetZarnSetting("Global.Load.Control", 4);
  CDebugCapture debug;
  CFrameCollector received;
  IVideoCompressor* compressor = Start(1252, received);
  ASSERT_TRUE(compressor);
  Feed(compressor, 1, 1);
  compressor->Shutdown();
  compressor->Release();
  EXPECT_NE(debug.Text().find("Instantiating 2 Encoder Objects"), std::string::npos) << debug.Text();
  EXPECT_NE(debug.Text().find("DnxHDEncoder::DnxHDEncoder(): Threads to utilize = 4\n"), std::string::npos);
}

TEST_F(KorbpackRecordingTest, EachEncoderSetsUpItsCodecInTheLibrarysOrder) {
  SetZarnSetting("Korbpack.Load.Control", 2);
  SetZarnSetting("korbpack.threads", 0x30006);  // only the low 16 bits count
  CDebugCapture debug;
  CFrameCollector received;
  IVideoCompressor* compressor = Start(1252, received);
  ASSERT_TRUE(compressor);
  Feed(compressor, 1, 2);
  compressor->Shutdown();
  compressor->Release();
  const std::vector<std::string> expected = {"Initialize",
                                             "Create 1",
                                             "GetVersion 1",
                                             "SetCompressionId 1 1252",
                                             "SetParameterBlock 1 1",
                                             "SetEncodeStride 1 64",
                                             "SetEncodeThreads 1 6",
                                             "Delete 1",
                                             "Final"};
  EXPECT_EQ(RecordingDNxHDLibrary::Get().Calls(), expected);
  EXPECT_NE(debug.Text().find("API Version: Major:2 Minor:3 Patch:4 Build:5, OSType(bits):32 Release Status - Test"
                              "     "),
            std::string::npos)
      << debug.Text();
  EXPECT_NE(debug.Text().find("DnxHDEncoder::DnxHDEncoder(): Threads to utilize = 6\n"), std::string::npos);
}

TEST_F(KorbpackRecordingTest, InterlacedIdsAndTheInterlaceModeGetTheInterlacedParameters) {
  struct Case {
    LONG id;
    std::optional<LONG> interlaceMode;
    int32_t scan1, scan2;
  };
  const Case cases[] = {
      {1237, std::nullopt, 64, 64}, {1253, 0, 64, 64},           {1252, 1, 32, 1},
      {1243, std::nullopt, 32, 1},  {1242, std::nullopt, 32, 1}, {1244, 0, 32, 1},  // 1080i is coded interlaced
      {1241, std::nullopt, 32, 1},
  };
  SetZarnSetting("Korbpack.Load.Control", 4);
  for (const Case& c : cases) {
    RecordingDNxHDLibrary::Get().Reset();
    CFrameCollector received;
    IVideoCompressor* compressor = Start(c.id, received, kWidth, kHeight, c.interlaceMode);
    ASSERT_TRUE(compressor);
    Feed(compressor, 1, 4);
    compressor->Shutdown();
    compressor->Release();
    const std::vector<int32_t> expected = {2, 8, 4, 1, c.scan1, 1, 1, c.scan2, 1, 1, 0, 16, 2147483647};
    const auto blocks = RecordingDNxHDLibrary::Get().blocks;
    ASSERT_EQ(blocks.size(), 2u) << c.id;
    for (const auto& block : blocks) EXPECT_EQ(block, expected) << c.id;
  }
}

TEST_F(KorbpackRecordingTest, ACodecThatRefusesASettingIsLeftPartlySetUpAndStillEncodes) {
  SetZarnSetting("Korbpack.Load.Control", 2);
  RecordingDNxHDLibrary::Get().refuse = "SetParameterBlock";
  CFrameCollector received;
  IVideoCompressor* compressor = Start(1252, received);
  ASSERT_TRUE(compressor);
  Feed(compressor, 1, 3);
  compressor->Shutdown();
  compressor->Release();
  EXPECT_EQ(CallsStartingWith("SetParameterBlock"), 1);
  EXPECT_EQ(CallsStartingWith("SetEncodeStride"), 0);
  EXPECT_EQ(CallsStartingWith("SetEncodeThreads"), 0);
  EXPECT_EQ(Numbers(received), Range(1, 3));
}

TEST_F(KorbpackRecordingTest, TheCodecGetsTheFrameTopDownWithFourBytesAPixel) {
  SetZarnSetting("Korbpack.Load.Control", 2);
  RecordingDNxHDLibrary::Get().frameBytes = 3 * 2 * 4;
  CFrameCollector received;
  IVideoCompressor* compressor = Start(1252, received, 3, 2);
  ASSERT_TRUE(compressor);
  // Bottom row first, as the writer sends it.
  Bytes frame = {10, 11, 12, 13, 14, 15, 16, 17, 18, /* top: */ 20, 21, 22, 23, 24, 25, 26, 27, 28};
  ASSERT_EQ(compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK);
  compressor->Shutdown();
  compressor->Release();
  const Bytes expected = {20, 21, 22, 0, 23, 24, 25, 0, 26, 27, 28, 0, 10, 11, 12, 0, 13, 14, 15, 0, 16, 17, 18, 0};
  ASSERT_EQ(received.Frames().size(), 1u);
  EXPECT_EQ(received.Frames()[0], expected);
}

TEST_F(KorbpackRecordingTest, FramesThatFinishOutOfOrderAreDeliveredInInputOrder) {
  SetZarnSetting("Korbpack.Load.Control", 4);
  RecordingDNxHDLibrary::Get().holdFirstFrame = true;
  CFrameCollector received;
  IVideoCompressor* compressor = Start(1252, received);
  ASSERT_TRUE(compressor);
  Feed(compressor, 1, 12);
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  compressor->Release();
  const std::vector<int> encoded = RecordingDNxHDLibrary::Get().Encoded();
  ASSERT_EQ(encoded.size(), 12u);
  EXPECT_LT(std::find(encoded.begin(), encoded.end(), 2), std::find(encoded.begin(), encoded.end(), 1))
      << "frame 2 was encoded before frame 1";
  EXPECT_EQ(Numbers(received), Range(1, 12));
}

TEST_F(KorbpackRecordingTest, FramesTheCodecRefusesOrOfTheWrongSizeAreDroppedAndTheStreamGoesOn) {
  for (DWORD loadControl : {2u, 8u}) {
    SetZarnSetting("Korbpack.Load.Control", loadControl);
    RecordingDNxHDLibrary::Get().Reset();
    RecordingDNxHDLibrary::Get().failingFrames = {1, 5, 12};
    CDebugCapture debug;
    CFrameCollector received;
    IVideoCompressor* compressor = Start(1252, received);
    ASSERT_TRUE(compressor);
    Feed(compressor, 1, 6);
    // A shorter frame is taken and dropped; a longer one than the first is refused before it is copied.
    Bytes shorter = Frame(7), longer = Frame(8, kWidth, kHeight + 1);
    shorter.resize(shorter.size() - 3);
    EXPECT_EQ(compressor->ProcessVideo(shorter.data(), static_cast<LONG>(shorter.size())), S_OK);
    EXPECT_EQ(compressor->ProcessVideo(longer.data(), static_cast<LONG>(longer.size())), E_INVALIDARG);
    Feed(compressor, 9, 12);
    EXPECT_EQ(compressor->Shutdown(), S_OK);
    compressor->Release();
    EXPECT_EQ(Numbers(received), Range(1, 12, {1, 5, 7, 8, 12})) << loadControl;
    EXPECT_NE(debug.Text().find("CKorbpack::Shutdown : 4 of 11 frames dropped"), std::string::npos) << debug.Text();
  }
}

TEST_F(KorbpackRecordingTest, WithoutCodecObjectsNoFrameIsDeliveredAndNothingWaits) {
  SetZarnSetting("Korbpack.Load.Control", 6);
  RecordingDNxHDLibrary::Get().createFails = true;
  CFrameCollector received;
  IVideoCompressor* compressor = Start(1252, received);
  ASSERT_TRUE(compressor);
  HRESULT hr = S_OK;
  for (int n = 1; n <= 100000 && hr == S_OK; ++n) {
    Bytes frame = Frame(n);
    hr = compressor->ProcessVideo(frame.data(), static_cast<LONG>(frame.size()));
  }
  EXPECT_EQ(hr, E_POINTER);
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  compressor->Release();
  EXPECT_TRUE(received.Frames().empty());
}

TEST_F(KorbpackRecordingTest, ReleasingWithoutShutdownStillDeliversEveryFrame) {
  SetZarnSetting("Korbpack.Load.Control", 6);
  CFrameCollector received;
  IVideoCompressor* compressor = Start(1252, received);
  ASSERT_TRUE(compressor);
  Feed(compressor, 1, 20);
  compressor->Release();
  EXPECT_EQ(Numbers(received), Range(1, 20));
  EXPECT_EQ(RecordingDNxHDLibrary::Get().live, 0);
}

TEST_F(KorbpackRecordingTest, TakesItsTwoPropertiesAndANullFrameAsTheEnd) {
  CFrameCollector received;
  IVideoCompressor* compressor = Start(1252, received);
  ASSERT_TRUE(compressor);
  LONG value = 1;
  EXPECT_EQ(compressor->SetProperty(u"FIELD_ORDER", &value), S_OK);
  EXPECT_EQ(compressor->SetProperty(u"INTERLACE_MODE", &value), S_OK);
  EXPECT_EQ(compressor->SetProperty(u"INTERLACE_MODE", nullptr), E_POINTER);
  EXPECT_EQ(compressor->SetProperty(u"interlace_mode", &value), E_NOTIMPL);
  EXPECT_EQ(compressor->ProcessVideo(nullptr, 0), S_OK);
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  compressor->Release();
  EXPECT_TRUE(received.Frames().empty());
  EXPECT_EQ(CallsStartingWith("Create"), 0) << "no frame, no encoder";
}

TEST_F(KorbpackRecordingTest, PassThroughStartsNoEncoder) {
  IVideoCompressor* compressor = nullptr;
  ASSERT_EQ(com::CreateInstance<CKorbpack>(nullptr, IID_IVideoCompressor, reinterpret_cast<void**>(&compressor)), S_OK);
  CFrameCollector received;
  ASSERT_EQ(compressor->VideoInit(CompressorModePassThrough, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0), S_OK);
  ASSERT_EQ(compressor->SetCallback(&CFrameCollector::Output, &received), S_OK);
  ASSERT_EQ(compressor->Activate(), S_OK);
  Feed(compressor, 1, 3);
  EXPECT_EQ(compressor->Shutdown(), S_OK);
  compressor->Release();
  EXPECT_EQ(received.Frames().size(), 3u);
  EXPECT_TRUE(RecordingDNxHDLibrary::Get().Calls().empty());
}

}  // namespace
