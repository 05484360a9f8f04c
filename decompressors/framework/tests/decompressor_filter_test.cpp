// The filter object and its pins: decoder count, media types before and after the input connects, buffer
// negotiation, quality messages and seeking.
#include "fake_decompressor.h"
#include "test_registry.h"
#include "testsupport/DebugCapture.h"

#include <dshow_testfilters/test_filters.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Builds an RGB24 video type. A negative height makes a top-down bitmap, and withFormat false
// leaves it with no format type or block, so these cases can be checked against the decoded frame
// size.
CMediaType Rgb24(LONG width, LONG height, bool withFormat = true) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB24);
  if (withFormat) {
    mt.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER vih{};
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biBitCount = 24;
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  }
  return mt;
}

using zarn::test::CDebugCapture;

class DecompressorFilterTest : public CRegistryTest {
 protected:
  void TearDown() override {
    if (m_source) {
      // Connected pins hold each other's filter.
      m_source->OutputPin()->Disconnect();
      m_filter->InputPin()->Disconnect();
    }
    if (m_filter) m_filter->Release();
    if (m_source) m_source->Release();
    CRegistryTest::TearDown();
  }
  // Creates the filter on first use, over this fixture's decoder control, and keeps the single
  // reference Create hands back for TearDown to release.
  CFakeunpack* Filter() {
    if (!m_filter) m_filter = CFakeunpack::Create(&m_control);
    return m_filter;
  }
  // Connects a push source of 1920 x 1080 fake frames to the filter's input.
  void ConnectInput(LONG width = 1920, LONG height = 1080) {
    PushSourceConfig config;
    config.types = {FakeInputType(width, height)};
    m_source = CTestPushSource::Create(config);
    // m_source is already set when this runs, so TearDown disconnects and releases the source even
    // if the connection fails.
    ASSERT_EQ(m_source->OutputPin()->Connect(Filter()->InputPin(), nullptr), S_OK);
  }

  FakeDecoderControl m_control;
  CFakeunpack* m_filter = nullptr;
  CTestPushSource* m_source = nullptr;
};

TEST_F(DecompressorFilterTest, DecoderCountComesFromTheSettings) {
  const DecompressorDescription unhalved = {"CWholeunpack", "CWholeunpackInputPin", "Transform", "Wholeunpack",
                                            "Wholeunpack.Load.Control", 8, false};
  // own is the filter's own setting and global the shared one. halve picks kDescription (default
  // 4, halving on); otherwise it picks the unhalved description (default 8).
  struct Case {
    std::optional<DWORD> own, global;
    bool halve;
    DWORD expected;
  };
  // The expected counts show that a set value is halved, rounding down, while the default is not.
  // Own 9 gives 4, own 16 gives 8, global 6 gives 3 and own 1 stays at 1; very large values stop
  // at kMaxDecoders.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, 4},   // the filter's default
      {8, std::nullopt, true, 4},
      {9, std::nullopt, true, 4},
      {16, 2, true, 8},                        // the filter's own value wins
      {std::nullopt, 6, true, 3},
      {0, 12, true, 4},                        // 0 gives the default, whatever the global value
      {1, std::nullopt, true, 1},              // would halve to no decoder
      {std::nullopt, 1, true, 1},
      {0xFFFFFFFF, std::nullopt, true, kMaxDecoders},
      {1, std::nullopt, false, 1},
      {0, 12, false, 8},
      {std::nullopt, 12, false, 12},
      {1000, std::nullopt, false, kMaxDecoders},
  };
  for (const Case& c : cases) {
    // Settings are cleared on every pass so that a value from the previous case cannot change this
    // one.
    ClearSettings();
    const DecompressorDescription& d = c.halve ? CFakeunpack::kDescription : unhalved;
    if (c.own) SetSetting(d.settingsValue, *c.own);
    if (c.global) SetSetting("Global.Load.Control", *c.global);
    // The capture starts before Create so that it sees the constructor's trace as well as the
    // destructor's.
    CDebugCapture debug;
    CFakeunpack* filter = CFakeunpack::Create(&m_control, d);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->DecoderCount(), c.expected) << (c.own ? *c.own : -1) << " " << (c.global ? *c.global : -1);
    // The instantiation line must carry the expected count, so it also proves the logged number
    // matches DecoderCount.
    EXPECT_NE(debug.Text().find(std::string("\n ") + d.instantiateLabel + ": Instantiating " +
                                std::to_string(c.expected) + " Decoder Objects"),
              std::string::npos);
    EXPECT_NE(debug.Text().find(std::string(d.inputPinClass) + ":Constructor\n"), std::string::npos);
    filter->Release();
    // The destructor's trace shows up only if this Release dropped the last reference, which shows
    // Create returned exactly one.
    EXPECT_NE(debug.Text().find(std::string(d.filterClass) + "::~" + d.filterClass + "()"), std::string::npos);
  }
}

TEST_F(DecompressorFilterTest, HasAnInputAndAnOutputPin) {
  CFakeunpack* filter = Filter();
  EXPECT_EQ(filter->GetPinCount(), 2);
  EXPECT_EQ(filter->GetPin(0), static_cast<CBasePin*>(filter->InputPin()));
  EXPECT_EQ(filter->GetPin(1), static_cast<CBasePin*>(filter->OutputPin()));
  // Indices on either side of the two pins give null rather than a pin.
  EXPECT_EQ(filter->GetPin(2), nullptr);
  EXPECT_EQ(filter->GetPin(-1), nullptr);
  EXPECT_EQ(filter->GetSetupData(), nullptr);
  EXPECT_EQ(std::u16string(filter->InputPin()->Name()), u"Input");
  EXPECT_EQ(std::u16string(filter->OutputPin()->Name()), u"Output");
}

TEST_F(DecompressorFilterTest, OffersItsOutputTypeBeforeAndAfterTheInputConnects) {
  struct Expected {
    LONG width, height;
    REFERENCE_TIME avg;
  };
  // The first pass runs before any input and expects a default 640 x 480 type with no frame time.
  // The second runs after a 1280 x 720 input connects and expects that size with its 400000 frame
  // time.
  for (int connected = 0; connected < 2; ++connected) {
    if (connected) ConnectInput(1280, 720);
    const Expected e = connected ? Expected{1280, 720, 400000} : Expected{640, 480, 0};
    CMediaType mt;
    ASSERT_EQ(Filter()->OutputPin()->GetMediaType(0, &mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(*mt.Type(), MEDIATYPE_Video));
    EXPECT_TRUE(IsEqualGUID(*mt.Subtype(), MEDIASUBTYPE_RGB24));
    EXPECT_TRUE(IsEqualGUID(*mt.FormatType(), FORMAT_VideoInfo));
    // Three bytes a pixel, for example 1280 * 720 * 3 = 2,764,800 bytes.
    EXPECT_EQ(mt.GetSampleSize(), static_cast<ULONG>(e.width * e.height * 3));
    // 88 bytes is sizeof(VIDEOINFOHEADER), so the format block holds exactly one header and
    // nothing after it.
    ASSERT_EQ(mt.FormatLength(), 88u);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
    EXPECT_EQ(vih->rcSource.right, e.width);
    EXPECT_EQ(vih->rcTarget.bottom, e.height);
    EXPECT_EQ(vih->AvgTimePerFrame, e.avg);
    EXPECT_EQ(vih->dwBitRate, 0u);
    EXPECT_EQ(vih->bmiHeader.biSize, 40u);
    EXPECT_EQ(vih->bmiHeader.biWidth, e.width);
    EXPECT_EQ(vih->bmiHeader.biHeight, e.height);
    EXPECT_EQ(vih->bmiHeader.biPlanes, 1);
    EXPECT_EQ(vih->bmiHeader.biBitCount, 24);
    EXPECT_EQ(vih->bmiHeader.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(vih->bmiHeader.biSizeImage, static_cast<DWORD>(e.width * e.height * 3));
    // Only position 0 exists; both the next position and a negative one report no more items.
    for (int position : {1, -1}) EXPECT_EQ(Filter()->OutputPin()->GetMediaType(position, &mt), VFW_S_NO_MORE_ITEMS);
  }
}

TEST_F(DecompressorFilterTest, ChecksOutputTypesAgainstTheDecodedFrameSize) {
  CMediaType yuy2 = Rgb24(1920, 1080);
  yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
  CMediaType audio = Rgb24(1920, 1080);
  audio.SetType(&MEDIATYPE_Audio);
  struct Case {
    const char* name;
    CMediaType type;
    HRESULT before, after;   // before and after the input connects with 1920 x 1080
  };
  // Before the input connects, only the major type and subtype are judged. Afterwards an RGB24
  // type must also have a format block, be bottom-up and match 1920 x 1080, or it gets E_FAIL.
  const Case cases[] = {
      {"frame size", Rgb24(1920, 1080), S_OK, S_OK},
      {"other size", Rgb24(1280, 720), S_OK, E_FAIL},
      {"top-down", Rgb24(1920, -1080), S_OK, E_FAIL},
      {"no format block", Rgb24(0, 0, false), S_OK, E_FAIL},
      {"YUY2", yuy2, E_INVALIDARG, E_INVALIDARG},
      {"audio", audio, E_INVALIDARG, E_INVALIDARG},
  };
  for (const Case& c : cases) EXPECT_EQ(Filter()->OutputPin()->CheckMediaType(&c.type), c.before) << c.name;
  // With no arguments this connects the default 1920 x 1080 input.
  ConnectInput();
  for (const Case& c : cases) EXPECT_EQ(Filter()->OutputPin()->CheckMediaType(&c.type), c.after) << c.name;
}

TEST_F(DecompressorFilterTest, InputTypesGoThroughTheFilterCheck) {
  CMediaType other = FakeInputType(64, 32);
  other.SetSubtype(&MEDIASUBTYPE_DV100);
  CMediaType audio = FakeInputType(64, 32);
  audio.SetType(&MEDIATYPE_Audio);
  CMediaType shortFormat = FakeInputType(64, 32);
  // Shrinking the format block to 40 bytes leaves it shorter than a VIDEOINFOHEADER, so the check
  // finds no video info and refuses with E_INVALIDARG.
  shortFormat.ReallocFormatBuffer(40);
  struct Case {
    const char* name;
    CMediaType type;
    HRESULT expected;
  };
  // The expected results follow the order of CheckInputType: a wrong major type gives
  // E_INVALIDARG, then a wrong subtype gives E_FAIL, then a short format block gives E_INVALIDARG.
  const Case cases[] = {{"fake video", FakeInputType(64, 32), S_OK},
                        {"other subtype", other, E_FAIL},
                        {"audio", audio, E_INVALIDARG},
                        {"short format block", shortFormat, E_INVALIDARG}};
  for (const Case& c : cases) {
    EXPECT_EQ(Filter()->InputPin()->CheckMediaType(&c.type), c.expected) << c.name;
    // SetMediaType is expected to run the same check and give the same answer as CheckMediaType.
    EXPECT_EQ(Filter()->InputPin()->SetMediaType(&c.type), c.expected) << c.name;
  }
  // Only the accepted 64 x 32 type reaches the decoders; the refused types return before any
  // decoder is initialized.
  EXPECT_EQ(Filter()->FrameWidth(), 64u);
  EXPECT_EQ(Filter()->FrameHeight(), 32u);
  // The fake type is accepted twice, once by each call, and each acceptance initializes all four
  // decoders, so 2 * 4 inits.
  EXPECT_EQ(m_control.Inits(), 2 * 4);
}

// An allocator that grants at most a given number and size of buffers.
class CCappedAllocator : public CMemAllocator {
 public:
  // Records what was asked and then trims what the base allocator granted, so a test can check
  // both the request and how the filter reacts to getting less.
  CCappedAllocator(LONG maxBuffers, LONG maxSize, HRESULT* phr)
      : CMemAllocator(NAME("CCappedAllocator"), nullptr, phr), m_maxBuffers(maxBuffers), m_maxSize(maxSize) {}
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
    if (!pRequest) return E_POINTER;
    m_request = *pRequest;
    HRESULT hr = CMemAllocator::SetProperties(pRequest, pActual);
    if (SUCCEEDED(hr)) {
      // For example, a cap of 8294399 bytes cuts an 8294400-byte grant by one byte, and the filter
      // is expected to refuse it.
      pActual->cBuffers = std::min(pActual->cBuffers, m_maxBuffers);
      pActual->cbBuffer = std::min(pActual->cbBuffer, m_maxSize);
    }
    return hr;
  }
  // The last request made of this allocator, kept for the test to inspect.
  ALLOCATOR_PROPERTIES m_request{};

 private:
  LONG m_maxBuffers, m_maxSize;
};

TEST_F(DecompressorFilterTest, AsksForOneBufferOfAFullHdFrameAtFourBytesAPixel) {
  struct Case {
    LONG buffers, size;
    HRESULT expected;
  };
  // 8294400 is 1920 * 1080 * 4. One byte less, or zero buffers, fails; more buffers or a larger
  // size are accepted.
  const Case cases[] = {
      {1, 8294399, E_FAIL}, {1, 8294400, S_OK}, {2, 8294400, S_OK}, {0, 8294400, E_FAIL}, {1, 9000000, S_OK}};
  for (const Case& c : cases) {
    HRESULT hr = S_OK;
    auto* allocator = new CCappedAllocator(c.buffers, c.size, &hr);
    // The test holds its own reference for the duration of the call, and the release at the end of
    // the pass frees the allocator.
    allocator->NonDelegatingAddRef();
    // The proposed 3 buffers of 100 bytes are replaced by 1 buffer of 8294400 bytes, while the
    // alignment of 16 and the prefix of 8 pass through.
    ALLOCATOR_PROPERTIES props{3, 100, 16, 8};
    EXPECT_EQ(Filter()->OutputPin()->DecideBufferSize(allocator, &props), c.expected) << c.buffers << " " << c.size;
    EXPECT_EQ(allocator->m_request.cBuffers, 1);
    EXPECT_EQ(allocator->m_request.cbBuffer, 8294400);
    EXPECT_EQ(allocator->m_request.cbAlign, 16);   // alignment and prefix are kept
    EXPECT_EQ(allocator->m_request.cbPrefix, 8);
    allocator->NonDelegatingRelease();
  }
  CDebugCapture debug;
  ALLOCATOR_PROPERTIES props{};
  // A null allocator is refused before any request is made, and exactly one debug line says so.
  EXPECT_EQ(Filter()->OutputPin()->DecideBufferSize(nullptr, &props), E_POINTER);
  EXPECT_EQ(debug.Text(), "CFakeunpack::DecideBufferSize: null arguments\n");
}

// A quality sink that records what reaches it.
class CQualitySink : public IQualityControl {
 public:
  // Reference counts are fixed because the sink lives on the stack and is never freed through
  // Release.
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override {
    m_sender = pSender;
    m_proportion = q.Proportion;
    // S_FALSE marks a message that reached this sink, distinct from the answers of the other
    // routes.
    return S_FALSE;
  }
  STDMETHODIMP SetSink(IQualityControl*) override { return E_NOTIMPL; }
  IBaseFilter* m_sender = nullptr;
  LONG m_proportion = 0;
};

TEST_F(DecompressorFilterTest, QualityMessagesGoUpstreamOnBehalfOfTheFilter) {
  Quality q{Flood, 700, 0, 0};
  CQualitySink sink;
  enum Route { Unconnected, Sink, Upstream };
  struct Case {
    Route route;
    HRESULT expected;
  };
  // The push source's pin takes no quality messages (E_NOTIMPL): that answer shows the message reached it.
  for (const Case& c : {Case{Unconnected, VFW_E_NOT_FOUND}, Case{Sink, S_FALSE}, Case{Upstream, E_NOTIMPL}}) {
    if (c.route == Sink) Filter()->InputPin()->SetSink(&sink);
    if (c.route == Upstream) {
      // The sink must be cleared first; otherwise it would still take the message and the upstream
      // route would go untested.
      Filter()->InputPin()->SetSink(nullptr);
      ConnectInput();
    }
    EXPECT_EQ(Filter()->OutputPin()->Notify(nullptr, q), c.expected) << c.route;
  }
  // Notify was passed a null sender, yet the sink recorded the filter, so the pin forwards the
  // message in the filter's name.
  EXPECT_EQ(sink.m_sender, static_cast<IBaseFilter*>(Filter()));
  EXPECT_EQ(sink.m_proportion, 700);
}

TEST_F(DecompressorFilterTest, OutputPinPassesSeekingUpstream) {
  IUnknown* seeking = nullptr;
  ASSERT_EQ(Filter()->OutputPin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  seeking->Release();
  ASSERT_EQ(Filter()->OutputPin()->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&seeking)), S_OK);
  seeking->Release();
  EXPECT_EQ(Filter()->OutputPin()->QueryInterface(IID_IMediaSeeking, nullptr), E_POINTER);
}

// SetFrameSize takes the height first. Here it sets 3 rows of 2 pixels, which is 6 bytes a row.
TEST_F(DecompressorFilterTest, NormalizeImageTurnsTheFrameUpsideDown) {
  Filter()->SetFrameSize(3, 2);
  // Rows A, B, C of two pixels each.
  std::vector<BYTE> frame = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3};
  ASSERT_EQ(Filter()->NormalizeImage(frame.data()), S_OK);
  EXPECT_EQ(frame, (std::vector<BYTE>{3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1}));
  // After resizing to 12 bytes, the frame holds rows 3,3 and 2,2 from the first flip, and flipping
  // two rows swaps them.
  Filter()->SetFrameSize(2, 2);
  frame.resize(12);
  ASSERT_EQ(Filter()->NormalizeImage(frame.data()), S_OK);
  EXPECT_EQ(frame, (std::vector<BYTE>{2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3}));
  EXPECT_EQ(Filter()->NormalizeImage(nullptr), E_POINTER);
}

TEST_F(DecompressorFilterTest, DecodersAreClosedOnceWhenTheFilterGoes) {
  const CMediaType type = FakeInputType(64, 32);
  // Accepting the type initializes every decoder, so each of the four has something to close.
  ASSERT_EQ(Filter()->InputPin()->CheckMediaType(&type), S_OK);
  m_filter->Release();
  m_filter = nullptr;
  // Dropping the last reference closes each of the four decoders exactly once.
  EXPECT_EQ(m_control.Closes(), 4);
}

}  // namespace
