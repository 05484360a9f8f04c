// The DV100 filter over the stand-in codec: decoder count, debugger lines, input types and DV type selection,
// and a stream with a frame of the wrong length.
#include "centunpack/Centunpack.h"

#include "av_fixture.h"
#include "centunpack_testing.h"
#include "spy_dv_codec.h"
#include "testsupport/DebugCapture.h"
#include "testsupport/TestRegistryFile.h"

#include <dshow_testfilters/test_filters.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Exposes what the filter does once the delivery thread exists.
class CTestCentunpack : public CCentunpack {
 public:
  using CCentunpack::CCentunpack;
  using CCentunpack::OnDeliveryThreadCreated;
};

// A new filter with one reference.
CTestCentunpack* NewFilter() {
  // Starts at S_OK so the EXPECT shows any failure the constructor reports through hr.
  HRESULT hr = S_OK;
  CTestCentunpack* filter = new CTestCentunpack(nullptr, nullptr, &hr);
  EXPECT_EQ(hr, S_OK);
  // The caller owns this single reference; its Release destroys the filter.
  filter->AddRef();
  return filter;
}

using zarn::test::CDebugCapture;

// Each test gets its own registry file through ZARN_REGISTRY and the spy codec under
// CLSID_DvVideoCodec, so every decoder the filter makes creates a spy that counts into g_script.
class CentunpackFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZARN_REGISTRY", m_folder.Path("registry.reg").c_str(), 1);
    // Resets the spy's counters and scripted results, so counts from an earlier test never carry
    // over.
    g_script = CodecScript{};
    com::RegisterBuiltinClass(CLSID_DvVideoCodec, CreateSpyCodec);
  }
  void TearDown() override {
    com::RevokeBuiltinClass(CLSID_DvVideoCodec);
    unsetenv("ZARN_REGISTRY");
  }
  static void SetSetting(const char* name, DWORD value) { zarn::test::SetZarnSetting(name, value); }
  static void ClearSettings() { zarn::test::ClearZarnSettings(); }

  CTestFolder m_folder;
};

// The filter's own setting wins, even over the global one (3 over 12); an own value of 0 gives 8,
// not the global 12; without an own value the global is used as is, so 12 stays 12; with neither
// the count is 8.
TEST_F(CentunpackFilterTest, DecoderCountComesFromItsOwnValueUnhalved) {
  struct Case {
    std::optional<DWORD> own, global;
    DWORD expected;
  };
  const Case cases[] = {
      {1, std::nullopt, 1}, {0, 12, 8}, {std::nullopt, 12, 12}, {std::nullopt, std::nullopt, 8}, {3, 12, 3},
  };
  for (const Case& c : cases) {
    // Clears both settings per case so a value from the previous case cannot change the count.
    ClearSettings();
    if (c.own) SetSetting("DVCProHD.Decompressor.Load.Control", *c.own);
    if (c.global) SetSetting("Global.Load.Control", *c.global);
    // Opened before the filter is created, so the constructor's and destructor's debug lines are
    // captured.
    CDebugCapture debug;
    CTestCentunpack* filter = NewFilter();
    EXPECT_EQ(filter->DecoderCount(), c.expected);
    filter->Release();
    const std::string count = std::to_string(c.expected);
    EXPECT_NE(debug.Text().find("\n DVCProHD Decompressor: Instantiating " + count + " Decoder Objects"),
              std::string::npos)
        << debug.Text();
    EXPECT_NE(debug.Text().find("CDV100InputPin:Constructor\n"), std::string::npos);
    EXPECT_NE(debug.Text().find("CCentunpack::~CCentunpack()"), std::string::npos);
    // Every decoder began a codec of its own, and each was ended and released with the filter.
    EXPECT_EQ(g_script.created, static_cast<int>(c.expected));
    // released equal to created: destroying the filter released every codec it created.
    EXPECT_EQ(g_script.released, g_script.created);
    // Fresh counters for the next case, because created is compared with that case's decoder
    // count.
    g_script = CodecScript{};
  }
}

// One filter with three decoders serves every case, so each case also checks what the previous
// refusals left behind.
TEST_F(CentunpackFilterTest, InputTypesSelectTheDVTypeOrAreRefusedWithoutTrace) {
  SetSetting("DVCProHD.Decompressor.Load.Control", 3);
  struct Case {
    const char* name;
    CMediaType type;
    HRESULT result;
    int dvType;   // on every decoder afterwards
  };
  const Case cases[] = {
      {"1080 at 25", DV100Type(1920, 1080, 400000), S_OK, 3},
      {"1080 at 29.97", DV100Type(1920, 1080, 333667), S_OK, 2},
      {"720 at 50", DV100Type(1280, 720, 200000), S_OK, 1},
      {"720 at 59.94", DV100Type(1280, 720, 166833), S_OK, 0},
      {"720 at 25", DV100Type(1280, 720, 400000), S_OK, 1},
      {"1080 at 50", DV100Type(1920, 1080, 200000), S_OK, 3},
      {"1080 at 60", DV100Type(1920, 1080, 166667), S_OK, 2},
      // A source without a rate (a KEMU track of rate 0): the 59.94 Hz system of its raster.
      {"no frame duration", DV100Type(1920, 1080, 0), S_OK, 2},
      {"no frame duration 720", DV100Type(1280, 720, 0), S_OK, 0},
      {"1440 x 1088", DV100Type(1440, 1088, 400000), E_INVALIDARG, -1},
      {"top-down 1080", DV100Type(1920, -1080, 400000), E_INVALIDARG, -1},
      {"1080 lines 1280 wide", DV100Type(1280, 1080, 400000), E_INVALIDARG, -1},
      {"720 lines 1920 wide", DV100Type(1920, 720, 200000), E_INVALIDARG, -1},
      {"no format block", DV100Type(1920, 1080, 400000, MEDIASUBTYPE_DV100, MEDIATYPE_Video, 0), E_INVALIDARG, -1},
      {"short format block", DV100Type(1920, 1080, 400000, MEDIASUBTYPE_DV100, MEDIATYPE_Video, 80), E_INVALIDARG,
       -1},
      {"DV25", DV100Type(1920, 1080, 400000, MEDIASUBTYPE_DV25), E_FAIL, -1},
      {"audio", DV100Type(1920, 1080, 400000, MEDIASUBTYPE_DV100, MEDIATYPE_Audio), E_INVALIDARG, -1},
  };
  CTestCentunpack* filter = NewFilter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // From a known accepted type: a refusal must leave it in force.
    const CMediaType start = DV100Type(1280, 720, 166833);
    // Accepting the 720 at 59.94 type first gives every case the same known state: 1280 × 720,
    // 166833, DV type 0.
    ASSERT_EQ(filter->CheckInputType(&start), S_OK);
    EXPECT_EQ(filter->CheckInputType(&c.type), c.result);
    // vih is dereferenced only for accepted cases, since the ternaries below evaluate it only
    // then; the "no format block" case has no header to read.
    const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(c.type.Format());
    const bool accepted = SUCCEEDED(c.result);
    // A refused type leaves the previously accepted 1280 × 720 raster in place.
    EXPECT_EQ(filter->FrameWidth(), accepted ? static_cast<DWORD>(vih->bmiHeader.biWidth) : 1280u);
    EXPECT_EQ(filter->FrameHeight(), accepted ? static_cast<DWORD>(vih->bmiHeader.biHeight) : 720u);
    EXPECT_EQ(filter->AvgTimePerFrame(), accepted ? vih->AvgTimePerFrame : 166833);
    for (DWORD i = 0; i < filter->DecoderCount(); i++) {
      // All decoders carry the same type: the case's type when accepted, otherwise type 0 from the
      // start type.
      EXPECT_EQ(filter->GetDecoder(i).DVType(), static_cast<DWORD>(accepted ? c.dvType : 0)) << "decoder " << i;
    }
  }
  filter->Release();
}

// DV100RateOf gives the rate in hundredths of a hertz (400000 → 2500, 333333 → 3000, 0 → 0);
// DV100TypeOf then maps height and rate to a type, 720 at 25 sharing type 1 with 50 and unknown
// heights giving −1.
TEST_F(CentunpackFilterTest, RatesAndHeightsGiveTheirDVType) {
  struct Case {
    REFERENCE_TIME avgTimePerFrame;
    LONG rate;
  };
  const Case rates[] = {{400000, 2500}, {200000, 5000}, {333667, 2997}, {166833, 5994}, {333333, 3000}, {0, 0}};
  for (const Case& c : rates) EXPECT_EQ(DV100RateOf(c.avgTimePerFrame), c.rate) << c.avgTimePerFrame;
  EXPECT_EQ(DV100TypeOf(720, 5994), 0);
  EXPECT_EQ(DV100TypeOf(720, 5000), 1);
  EXPECT_EQ(DV100TypeOf(720, 2500), 1);
  EXPECT_EQ(DV100TypeOf(1080, 2997), 2);
  EXPECT_EQ(DV100TypeOf(1080, 2500), 3);
  EXPECT_EQ(DV100TypeOf(1080, 5000), 3);
  EXPECT_EQ(DV100TypeOf(1088, 2500), -1);
  EXPECT_EQ(DV100TypeOf(-1080, 2500), -1);
}

// While the codec cannot be created, the type is refused with the creation error and no size or
// rate is stored; once creation succeeds, the same type is accepted.
TEST_F(CentunpackFilterTest, ATypeIsRefusedWhileADecoderHasNoCodec) {
  SetSetting("DVCProHD.Decompressor.Load.Control", 2);
  g_script.create = REGDB_E_CLASSNOTREG;
  CTestCentunpack* filter = NewFilter();
  const CMediaType type = DV100Type(1920, 1080, 400000);
  EXPECT_EQ(filter->CheckInputType(&type), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(filter->FrameWidth(), 0u);
  EXPECT_EQ(filter->AvgTimePerFrame(), 0);
  g_script.create = S_OK;
  EXPECT_EQ(filter->CheckInputType(&type), S_OK);
  // Two codecs were created, one for each of the two decoders, and both only after creation began
  // to succeed.
  EXPECT_EQ(g_script.created, 2);
  filter->Release();
}

// With a null thread handle, setting the priority fails, and exactly one debug line must be
// written.
TEST_F(CentunpackFilterTest, ARefusedPriorityIsLoggedInOneLine) {
  CTestCentunpack* filter = NewFilter();
  CDebugCapture debug;
  filter->OnDeliveryThreadCreated(nullptr);   // no thread: the priority cannot be set
  EXPECT_EQ(debug.Text(), "CCentunpack::QueueSample() : SetThreadPriority() failed\n");
  filter->Release();
}

// Releasing a filter that never ran must return well under a second.
TEST_F(CentunpackFilterTest, DestroyingAFilterThatNeverStreamedDoesNotWait) {
  CTestCentunpack* filter = NewFilter();
  const auto start = std::chrono::steady_clock::now();
  filter->Release();
  // The old grace period was a whole second.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
}

// Source, filter and sink: 720p/59.94 frames, the third one short and the fifth one of the 50 Hz length.
// Frames of the wrong length keep their times with the picture before them; every frame arrives bottom-up in order.
TEST_F(CentunpackFilterTest, FramesOfTheWrongLengthGoAsThePictureBeforeThemAndAllArriveBottomUpInOrder) {
  // Two decoders, which is why two codec endings are expected after the end of stream.
  SetSetting("DVCProHD.Decompressor.Load.Control", 2);
  CTestGraph testGraph;
  IFilterGraph* graph = testGraph.Graph();
  IMediaControl* control = testGraph.Control();
  ASSERT_NE(graph, nullptr);

  constexpr REFERENCE_TIME kFrame = 166833;
  PushSourceConfig config;
  config.types = {DV100Type(1280, 720, kFrame)};
  // Buffers large enough for the longest item, the 288000-byte frame.
  config.bufferSize = 288000;
  for (DWORD f = 1; f <= 6; f++) {
    // Frame 3 is 1000 bytes short and frame 5 has the 288000-byte length of the 50 Hz type; every
    // other frame has the 240000 bytes of the 720p 59.94 type.
    std::vector<BYTE> frame(f == 3 ? 239000 : f == 5 ? 288000 : 240000, 0);
    frame[1] = 0x07;
    // Frame f runs from f × kFrame to (f + 1) × kFrame, so the frame number can be recovered from
    // its start time.
    config.items.push_back(PushItem::Timed(frame, f * kFrame, (f + 1) * kFrame));
  }
  CTestPushSource* source = CTestPushSource::Create(config);
  CTestCentunpack* filter = NewFilter();
  CTestSink* sink = CTestSink::Create({});
  ASSERT_TRUE(SUCCEEDED(graph->AddFilter(source, u"Source")));
  ASSERT_TRUE(SUCCEEDED(graph->AddFilter(filter, u"Centunpack")));
  ASSERT_TRUE(SUCCEEDED(graph->AddFilter(sink, u"Sink")));
  ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), filter->InputPin(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(filter->OutputPin(), sink->InputPin(), nullptr), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  // The run is complete only once an end of stream is the last record the sink has received.
  ASSERT_TRUE(sink->WaitFor(
      [](const std::vector<SinkRecord>& r) { return !r.empty() && r.back().kind == SinkRecord::EndOfStream; }));

  std::vector<DWORD> frames;
  size_t ends = 0;
  for (const SinkRecord& r : sink->Records()) {
    if (r.kind == SinkRecord::EndOfStream) ends++;
    if (r.kind != SinkRecord::Sample) continue;
    // Integer division recovers the frame number, e.g. start 500499 / 166833 = 3.
    const DWORD f = static_cast<DWORD>(r.start / kFrame);
    frames.push_back(f);
    EXPECT_EQ(r.stop, (f + 1) * kFrame);
    // Every sample is a full bottom-up BGR24 picture of 1280 × 720 × 3 = 2764800 bytes, including
    // those sent for the wrong-length frames.
    ASSERT_EQ(r.actual, 1280 * 720 * 3);
    // Bottom-up: the first row delivered is the last row decoded.
    EXPECT_EQ(r.data[0], SpyRowGrey(719));
    EXPECT_EQ(r.data[static_cast<size_t>(r.actual) - 1], SpyRowGrey(0));
  }
  // All six frames arrive once each, in source order, with none dropped.
  EXPECT_EQ(frames, (std::vector<DWORD>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ends, 1u);
  EXPECT_EQ(control->Stop(), S_OK);
  // The end of stream closed every decoder.
  EXPECT_EQ(g_script.ended, 2);

  // Pins are disconnected and filters removed before the final Releases, so the graph gives up its
  // references first.
  source->OutputPin()->Disconnect();
  filter->InputPin()->Disconnect();
  filter->OutputPin()->Disconnect();
  sink->InputPin()->Disconnect();
  graph->RemoveFilter(source);
  graph->RemoveFilter(filter);
  graph->RemoveFilter(sink);
  source->Release();
  sink->Release();
  filter->Release();
}

}  // namespace
