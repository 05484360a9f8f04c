// The filter over the real codec library: decoder counts, input types, and frames through a graph compared with
// ffmpeg's decode of the same frames.
#include "korbunpack_test_support.h"

#include "dnxhd_fixture.h"
#include "testsupport/FilterGraph.h"

#include <dshow_testfilters/test_filters.h>

#include <algorithm>
#include <chrono>

namespace {

using K = SinkRecord;

// The decoder count is half the load-control value, with the filter's own key taking precedence
// over the global one. No value or 0 gives 8, and 9 rounds down to 4.
TEST_F(CKorbunpackTest, DecoderCountComesFromTheSettings) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, DWORD>> settings;
    DWORD decoders;
  };
  const Case cases[] = {
      {"NoValue", {}, 8},
      {"GlobalOnly", {{"Global.Load.Control", 6}}, 3},
      {"OwnValueFirst", {{"Korbunpack.Load.Control", 16}, {"Global.Load.Control", 6}}, 8},
      {"OddValueHalvedDown", {{"Korbunpack.Load.Control", 9}}, 4},
      {"ZeroIsTheDefault", {{"Korbunpack.Load.Control", 0}}, 8},
      // 1 would halve to no decoder at all.
      {"OneStillDecodes", {{"Korbunpack.Load.Control", 1}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings are cleared for each case, so an earlier case's keys do not carry over.
    zarn::test::ClearZarnSettings();
    for (const auto& [name, value] : c.settings) SetSetting(name, value);
    // Clearing the captured output means Logged below sees only this filter's construction.
    m_Debug.clear();
    CKorbunpack* filter = CreateFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->DecoderCount(), c.decoders);
    EXPECT_TRUE(Logged("\n Korbunpack: Instantiating " + std::to_string(c.decoders) + " Decoder Objects"));
    EXPECT_TRUE(Logged("CKorbunpackInputPin:Constructor\n"));
    // Drops the one reference CreateFilter added; the destructor's log line is then expected.
    filter->NonDelegatingRelease();
    EXPECT_TRUE(Logged("CKorbunpack::~CKorbunpack()"));
  }
}

// Checks which input types are accepted, the frame size each one sets, and the ID every decoder
// ends up with.
TEST_F(CKorbunpackTest, InputTypes) {
  CMediaType audio = DNxHDType(1252);
  audio.SetType(&MEDIATYPE_Audio);
  CMediaType dv100 = DNxHDType(1252);
  dv100.SetSubtype(&MEDIASUBTYPE_DV100);
  CMediaType shortFormat = DNxHDType(1252);
  // One byte short of a VIDEOINFOHEADER, so the format cannot be read whole.
  shortFormat.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
  CMediaType noFormat = DNxHDType(1252);
  noFormat.ResetFormatBuffer();
  struct Case {
    const char* name;
    CMediaType type;
    HRESULT expected;
    DWORD width, height;   // the frame size of an accepted type
  };
  // Reads the compression ID back from biCompression, where DNxHDType stored it.
  const auto idOf = [](const CMediaType& type) { return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader.biCompression; };
  const Case cases[] = {
      {"Id1252", DNxHDType(1252), S_OK, 1280, 720},
      {"Id1250", DNxHDType(1250), S_OK, 1280, 720},
      {"Id1244", DNxHDType(1244, 400000, 1440, 1080), S_OK, 1920, 1080},
      {"Id1235", DNxHDType(1235), S_OK, 1920, 1080},
      // The frame size follows the ID, whatever the type's rectangles and bitmap say.
      {"Id1253SaysSmall", DNxHDType(1253, 333667, 720, 480), S_OK, 1920, 1080},
      {"Id1236", DNxHDType(1236), E_INVALIDARG, 0, 0},
      {"Id1239", DNxHDType(1239), E_INVALIDARG, 0, 0},
      {"IdZero", DNxHDType(0), E_INVALIDARG, 0, 0},
      // A source without a rate (a KEMU track of rate 0) is taken as it is.
      {"NoFrameDuration", DNxHDType(1252, 0), S_OK, 1280, 720},
      {"Audio", audio, E_INVALIDARG, 0, 0},
      {"DV100", dv100, E_FAIL, 0, 0},
      {"ShortFormat", shortFormat, E_INVALIDARG, 0, 0},
      {"NoFormat", noFormat, E_INVALIDARG, 0, 0},
  };
  // A value of 4 gives two decoders for every case.
  SetSetting("Korbunpack.Load.Control", 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKorbunpack* filter = CreateFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->InputPin()->CheckMediaType(&c.type), c.expected);
    // A new filter given a refused type keeps its frame size at 0.
    EXPECT_EQ(filter->FrameWidth(), c.width);
    EXPECT_EQ(filter->FrameHeight(), c.height);
    for (DWORD i = 0; i < filter->DecoderCount(); ++i)
      EXPECT_EQ(filter->GetDecoder(i).CompressionId(), c.expected == S_OK ? idOf(c.type) : 0u) << i;
    filter->NonDelegatingRelease();
  }
}

// A push source of DNxHD frames connected to the filter, whose output goes to a recording sink.
class CKorbunpackGraphTest : public CKorbunpackTest {
 protected:
  // Four as load control gives two decoders. The graph must exist before Build adds filters to it.
  void SetUp() override {
    CKorbunpackTest::SetUp();
    SetSetting("Korbunpack.Load.Control", 4);
    ASSERT_EQ(zarn::test::CreateFilterGraph(&m_Graph, &m_Control, nullptr), S_OK);
  }
  void TearDown() override {
    // The graph is stopped before its filters are released.
    if (m_Control) {
      m_Control->Stop();
      m_Control->Release();
    }
    for (IBaseFilter* f : m_Owned) f->Release();
    if (m_Graph) m_Graph->Release();
    CKorbunpackTest::TearDown();
  }
  void Build(const CMediaType& type, std::vector<PushItem> items) {
    PushSourceConfig config;
    config.types = {type};
    // 1 MiB buffers are large enough for a 720p DNxHD frame of 303104 bytes.
    config.bufferSize = 1 << 20;
    config.items = std::move(items);
    m_Source = Add(CTestPushSource::Create(config), u"Source");
    m_Filter = Add(CreateFilter(), u"Korbunpack");
    m_Sink = Add(CTestSink::Create({}), u"Sink");
    // Source to filter to sink with nothing in between; the source offers only the given type.
    ASSERT_EQ(m_Graph->ConnectDirect(m_Source->OutputPin(), m_Filter->InputPin(), nullptr), S_OK);
    ASSERT_EQ(m_Graph->ConnectDirect(m_Filter->OutputPin(), m_Sink->InputPin(), nullptr), S_OK);
  }
  template <class T>
  T* Add(T* filter, const char16_t* name) {
    // Kept even if AddFilter fails, so TearDown still releases it.
    m_Owned.push_back(filter);
    EXPECT_TRUE(SUCCEEDED(m_Graph->AddFilter(filter, name)));
    return filter;
  }
  bool RunToEnd() {
    if (m_Control->Run() != S_OK) return false;
    // False when Run does not return S_OK or WaitFor gives up before the sink's last record is end
    // of stream.
    return m_Sink->WaitFor([](const std::vector<SinkRecord>& r) { return !r.empty() && r.back().kind == K::EndOfStream; });
  }

  IFilterGraph* m_Graph = nullptr;
  IMediaControl* m_Control = nullptr;
  std::vector<IBaseFilter*> m_Owned;
  CTestPushSource* m_Source = nullptr;
  CKorbunpack* m_Filter = nullptr;
  CTestSink* m_Sink = nullptr;
};

constexpr REFERENCE_TIME kFrameTime = 400000;
// Our bottom-up frames against ffmpeg's decode of the same frames, turned over, with the same matrix and scaler.
constexpr double kMinPsnr = 45.0;
// The same 720p spec as the end-to-end case Id1252Progressive720.
const DNxHDClipSpec k720 = {1280, 720, "-b:v 60M", 1252, 303104, 1280, 720};

// Five 720p frames made by ffmpeg, and ffmpeg's decode of them.
struct Stream720 {
  std::vector<Frame> frames;
  std::vector<Frame> decoded;
};

// Built once per process on first use and shared by the graph tests, so ffmpeg runs once. If it
// fails, the vectors are empty and each test's size assertion stops it.
const Stream720& TheStream() {
  static const Stream720 stream = [] {
    CTestFolder folder;
    const DNxHDClip clip = MakeDNxHDClip(folder, k720, 5);
    return Stream720{clip.frames, FfmpegBottomUpFrames(folder, clip, k720)};
  }();
  return stream;
}

TEST_F(CKorbunpackGraphTest, DecodesFramesInOrderWithTheirTimes) {
  const Stream720& stream = TheStream();
  ASSERT_EQ(stream.frames.size(), 5u);
  ASSERT_EQ(stream.decoded.size(), 5u);
  std::vector<PushItem> items;
  for (size_t i = 0; i < stream.frames.size(); ++i)
    items.push_back(PushItem::Timed(stream.frames[i], i * kFrameTime, (i + 1) * kFrameTime));
  Build(DNxHDType(1252, kFrameTime), std::move(items));

  CMediaType output;
  // The output type carries the decoded size and the input's frame time.
  ASSERT_EQ(m_Filter->OutputPin()->ConnectionMediaType(&output), S_OK);
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(output.Format());
  EXPECT_EQ(vih->bmiHeader.biWidth, 1280);
  EXPECT_EQ(vih->bmiHeader.biHeight, 720);
  EXPECT_EQ(vih->AvgTimePerFrame, kFrameTime);

  ASSERT_TRUE(RunToEnd());
  std::vector<SinkRecord> records = m_Sink->Records();
  // Five samples, then one end-of-stream record.
  ASSERT_EQ(records.size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(records[i].kind, K::Sample);
    EXPECT_EQ(records[i].start, static_cast<REFERENCE_TIME>(i) * kFrameTime);
    EXPECT_EQ(records[i].stop, static_cast<REFERENCE_TIME>(i + 1) * kFrameTime);
    // Each sample must be exactly one bottom-up BGR24 picture before PSNR is compared.
    ASSERT_EQ(records[i].data.size(), stream.decoded[i].size());
    const double psnr = Psnr(records[i].data, stream.decoded[i]);
    RecordProperty("psnr" + std::to_string(i), std::to_string(psnr));
    EXPECT_GE(psnr, kMinPsnr);
  }
}

// A frame that does not decode keeps its time and shows the picture before it.
TEST_F(CKorbunpackGraphTest, FramesThatDoNotDecodeGoAsThePictureBeforeThemAndTheStreamEnds) {
  const Stream720& stream = TheStream();
  ASSERT_EQ(stream.frames.size(), 5u);
  std::vector<std::vector<BYTE>> frames = stream.frames;
  // Only the low byte changes: 1252 is 0x04E4 and 1251 is 0x04E3, so the upper three bytes already
  // match.
  frames[1][0x2B] = 1251 & 0xFF;   // another compression ID of the same raster
  // Halving frame 3 leaves it too short to decode.
  frames[3].resize(frames[3].size() / 2);
  std::vector<PushItem> items;
  for (size_t i = 0; i < frames.size(); ++i)
    items.push_back(PushItem::Timed(frames[i], i * kFrameTime, (i + 1) * kFrameTime));
  Build(DNxHDType(1252, kFrameTime), std::move(items));

  ASSERT_TRUE(RunToEnd());
  std::vector<REFERENCE_TIME> starts;
  for (const SinkRecord& r : m_Sink->Records()) {
    if (r.kind != K::Sample) continue;
    starts.push_back(r.start);
    // Recovers the frame index from its start time: 1200000 / 400000 = 3.
    const size_t i = static_cast<size_t>(r.start / kFrameTime);
    ASSERT_LT(i, stream.decoded.size());
    // Frames 1 and 3 must show the picture of the frame before them.
    const size_t shown = i == 1 || i == 3 ? i - 1 : i;
    EXPECT_GE(Psnr(r.data, stream.decoded[shown]), kMinPsnr) << i;
  }
  // All five times arrive, the undecoded frames included.
  EXPECT_EQ(starts, (std::vector<REFERENCE_TIME>{0, kFrameTime, 2 * kFrameTime, 3 * kFrameTime, 4 * kFrameTime}));
}

TEST_F(CKorbunpackGraphTest, ARefusedTypeLeavesTheConnectedStreamAsItWas) {
  const Stream720& stream = TheStream();
  ASSERT_EQ(stream.frames.size(), 5u);
  Build(DNxHDType(1252, kFrameTime), {PushItem::Timed(stream.frames[0], 0, kFrameTime)});
  CMediaType audio = DNxHDType(1235);
  audio.SetType(&MEDIATYPE_Audio);
  // Each of these types must be refused while the 1252 stream is connected.
  for (const CMediaType& refused : {DNxHDType(1236), DNxHDType(1239), audio}) {
    EXPECT_NE(m_Filter->InputPin()->QueryAccept(&refused), S_OK);
  }
  CMediaType offered;
  // The offered output must still describe the connected 1252 type after the refusals.
  ASSERT_EQ(m_Filter->OutputPin()->GetMediaType(0, &offered), S_OK);
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(offered.Format());
  EXPECT_EQ(vih->bmiHeader.biWidth, 1280);
  EXPECT_EQ(vih->bmiHeader.biHeight, 720);
  EXPECT_EQ(vih->AvgTimePerFrame, kFrameTime);
  ASSERT_TRUE(RunToEnd());
  std::vector<SinkRecord> records = m_Sink->Records();
  // One sample, then end of stream.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_GE(Psnr(records[0].data, stream.decoded[0]), kMinPsnr);
}

}  // namespace
