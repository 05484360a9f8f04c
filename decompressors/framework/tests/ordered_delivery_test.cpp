// Samples through source, decompressor and sink: ordered delivery around a slow or failing frame, the end of
// the stream, flushes, new segments and stops in mid-stream.
#include "fake_decompressor.h"
#include "test_registry.h"

#include "testsupport/FilterGraph.h"

#include <dshow_testfilters/test_filters.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using K = SinkRecord;

constexpr LONG kWidth = 16, kHeight = 8;
constexpr REFERENCE_TIME kFrame = 400000;

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A joined thread of the Win32 layer has finished its work but may take a moment more to leave the process (one
// of an earlier test may still be counted in the number to come back to).
bool ThreadsBackTo(size_t count) {
#if defined(__SANITIZE_THREAD__)
  return true;   // the sanitizer runs threads of its own
#endif
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (ThreadCount() > count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Frames first to last, each timed by its number.
std::vector<PushItem> Frames(DWORD first, DWORD last, size_t size = 64) {
  std::vector<PushItem> items;
  for (DWORD f = first; f <= last; ++f)
    items.push_back(PushItem::Timed(CompressedFrame(f, size), f * kFrame, (f + 1) * kFrame));
  return items;
}

class OrderedDelivery : public CRegistryTest {
 protected:
  void SetUp() override {
    CRegistryTest::SetUp();
    m_threadsBefore = ThreadCount();
    ASSERT_EQ(zarn::test::CreateFilterGraph(&m_graph, &m_control, &m_events), S_OK);
  }
  void TearDown() override {
    if (m_running.valid()) m_running.wait();
    if (m_control) m_control->Stop();
    ReleaseGraph();
    CRegistryTest::TearDown();
  }
  void ReleaseGraph() {
    if (!m_graph) return;
    for (IBaseFilter* f : m_owned) f->Release();
    m_owned.clear();
    m_events->Release();
    m_control->Release();
    m_graph->Release();
    m_graph = nullptr;
    m_control = nullptr;
    m_events = nullptr;
  }
  // Source, decompressor and sink, connected.
  void Build(std::vector<PushItem> items, SinkConfig sinkConfig = {}, LONG width = kWidth, LONG height = kHeight,
             FakeDecoderControl* decoders = nullptr) {
    PushSourceConfig config;
    config.types = {FakeInputType(width, height)};
    config.bufferSize = 1 << 16;
    config.items = std::move(items);
    m_source = Add(CTestPushSource::Create(config), u"Source");
    m_filter = Add(CFakeunpack::Create(decoders ? decoders : &m_decoders), u"Decompressor");
    m_sink = Add(CTestSink::Create(sinkConfig), u"Sink");
    ASSERT_EQ(m_graph->ConnectDirect(m_source->OutputPin(), m_filter->InputPin(), nullptr), S_OK);
    ASSERT_EQ(m_graph->ConnectDirect(m_filter->OutputPin(), m_sink->InputPin(), nullptr), S_OK);
  }
  template <class T>
  T* Add(T* filter, const char16_t* name) {
    m_owned.push_back(filter);
    EXPECT_TRUE(SUCCEEDED(m_graph->AddFilter(filter, name)));
    return filter;
  }
  // Runs the graph on a thread of its own: the run waits for the filter lock, which a Receive or an end of
  // stream holds while a held frame keeps the decompressor full.
  void Start() {
    m_running = std::async(std::launch::async, [this] { return m_control->Run(); });
  }
  bool Started() { return m_running.wait_for(10s) == std::future_status::ready && m_running.get() == S_OK; }
  bool WaitForEndOfStream() {
    return m_sink->WaitFor([](const std::vector<SinkRecord>& r) { return !r.empty() && r.back().kind == K::EndOfStream; });
  }
  // The frame numbers of the samples that reached the sink, checking each one's picture and times.
  std::vector<DWORD> ReceivedFrames() {
    std::vector<DWORD> frames;
    for (const SinkRecord& r : m_sink->Records()) {
      if (r.kind != K::Sample) continue;
      const DWORD frame = static_cast<DWORD>(r.start / kFrame);
      frames.push_back(frame);
      EXPECT_EQ(r.timeResult, S_OK) << frame;
      EXPECT_EQ(r.stop, (frame + 1) * kFrame) << frame;
      EXPECT_EQ(r.actual, kWidth * kHeight * 3) << frame;
      // Bottom-up: the first row delivered is the bottom row decoded.
      if (r.data.size() == static_cast<size_t>(kWidth * kHeight * 3)) {
        EXPECT_EQ(r.data.front(), FrameByte(frame, kHeight - 1)) << frame;
        EXPECT_EQ(r.data.back(), FrameByte(frame, 0)) << frame;
      }
    }
    return frames;
  }
  static std::vector<DWORD> Range(DWORD first, DWORD last) {
    std::vector<DWORD> v;
    for (DWORD f = first; f <= last; ++f) v.push_back(f);
    return v;
  }
  std::vector<LONG> Events() {
    std::vector<LONG> codes;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) codes.push_back(code);
    return codes;
  }
  size_t Count(K::Kind kind) {
    size_t n = 0;
    for (const SinkRecord& r : m_sink->Records()) n += r.kind == kind;
    return n;
  }

  FakeDecoderControl m_decoders;
  std::future<HRESULT> m_running;
  size_t m_threadsBefore = 0;
  IFilterGraph* m_graph = nullptr;
  IMediaControl* m_control = nullptr;
  IMediaEvent* m_events = nullptr;
  std::vector<IBaseFilter*> m_owned;
  CTestPushSource* m_source = nullptr;
  CFakeunpack* m_filter = nullptr;
  CTestSink* m_sink = nullptr;
};

TEST_F(OrderedDelivery, ASlowFrameHoldsBackTheFramesBehindItButNotTheirOrder) {
  m_decoders.Hold(5);
  Build(Frames(1, 20));
  ASSERT_EQ(m_filter->DecoderCount(), 4u);
  Start();

  ASSERT_TRUE(m_decoders.WaitHolding(5));
  // Frames 6 to 8 are decoded meanwhile and wait in the reorder store behind frame 5.
  ASSERT_TRUE(m_decoders.WaitDecoded(7));
  ASSERT_TRUE(m_sink->WaitFor([](const std::vector<SinkRecord>& r) { return r.size() >= 4; }));
  EXPECT_EQ(ReceivedFrames(), Range(1, 4));

  m_decoders.Release(5);
  ASSERT_TRUE(WaitForEndOfStream());
  ASSERT_TRUE(Started());
  EXPECT_EQ(ReceivedFrames(), Range(1, 20));
  EXPECT_EQ(Count(K::EndOfStream), 1u);
  LONG code = 0;
  EXPECT_EQ(m_events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // The end of the stream (over once the stop has the filter lock) joined the decompressor's threads and
  // closed its decoders.
  EXPECT_EQ(m_control->Stop(), S_OK);
  EXPECT_EQ(m_decoders.Closes(), 4);
  EXPECT_TRUE(ThreadsBackTo(m_threadsBefore));
}

TEST_F(OrderedDelivery, FramesStillDecodingAtTheEndOfStreamArriveBeforeIt) {
  m_decoders.Hold(8);
  m_decoders.Hold(9);
  Build(Frames(1, 10));
  Start();
  ASSERT_TRUE(m_decoders.WaitHolding(9));
  m_decoders.Release(9);
  m_decoders.Release(8);
  ASSERT_TRUE(WaitForEndOfStream());
  ASSERT_TRUE(Started());
  EXPECT_EQ(ReceivedFrames(), Range(1, 10));
  EXPECT_EQ(Count(K::EndOfStream), 1u);
  // A second end of stream changes nothing.
  EXPECT_EQ(m_filter->InputPin()->EndOfStream(), S_OK);
  EXPECT_EQ(Count(K::EndOfStream), 1u);
}

// A frame that cannot be decoded keeps its place in the timeline: the picture before it goes in its stead, black
// before the first, and the filter counts it; when no frame at all could be decoded the stream fails.
TEST_F(OrderedDelivery, AFrameThatFailsToDecodeGoesAsThePictureBeforeIt) {
  struct Case {
    const char* name;
    std::vector<DWORD> failing;
    LONG decoded, undecodable;
    bool aborts;
  };
  const Case cases[] = {
      {"frames in the middle", {3, 7, 8}, 9, 3, false},
      {"the first frame", {1}, 11, 1, false},
      {"every frame", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!m_graph) SetUp();
    FakeDecoderControl decoders;
    for (DWORD f : c.failing) decoders.Fail(f);
    Build(Frames(1, 12), {}, kWidth, kHeight, &decoders);
    Start();
    ASSERT_TRUE(WaitForEndOfStream());
    ASSERT_TRUE(Started());
    std::vector<DWORD> shown;   // the frame whose picture each time shows, 0 for black
    std::vector<DWORD> times;
    const size_t frameBytes = static_cast<size_t>(kWidth * kHeight * 3);
    for (const SinkRecord& r : m_sink->Records()) {
      if (r.kind != K::Sample) continue;
      times.push_back(static_cast<DWORD>(r.start / kFrame));
      EXPECT_EQ(r.stop - r.start, kFrame);
      ASSERT_EQ(r.data.size(), frameBytes);
      DWORD picture = 0;
      for (DWORD f = 1; f <= 12 && !picture; ++f)
        if (r.data.front() == FrameByte(f, kHeight - 1) && r.data.back() == FrameByte(f, 0)) picture = f;
      if (!picture) {
        EXPECT_TRUE(std::all_of(r.data.begin(), r.data.end(), [](BYTE b) { return b == 0; }));
      }
      shown.push_back(picture);
    }
    EXPECT_EQ(times, Range(1, 12));
    std::vector<DWORD> expected;
    DWORD last = 0;
    for (DWORD f = 1; f <= 12; ++f) {
      if (std::find(c.failing.begin(), c.failing.end(), f) == c.failing.end()) last = f;
      expected.push_back(last);
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(Count(K::EndOfStream), 1u);
    LONG decoded = -1, undecodable = -1;
    IDecodeReport* report = nullptr;
    ASSERT_EQ(m_filter->QueryInterface(IID_IDecodeReport, reinterpret_cast<void**>(&report)), S_OK);
    EXPECT_EQ(report->GetFrameCounts(&decoded, &undecodable), S_OK);
    report->Release();
    EXPECT_EQ(decoded, c.decoded);
    EXPECT_EQ(undecodable, c.undecodable);
    const std::vector<LONG> events = Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), EC_ERRORABORT), c.aborts ? 1 : 0);
    m_control->Stop();
    ReleaseGraph();
  }
}

TEST_F(OrderedDelivery, EdgesOfTheStream) {
  struct Case {
    const char* name;
    std::vector<PushItem> items;
    std::vector<DWORD> frames;
  };
  std::vector<PushItem> growing = Frames(1, 1, 100);
  for (PushItem& item : Frames(2, 4, 5000)) growing.push_back(item);
  for (PushItem& item : Frames(5, 5, 80)) growing.push_back(item);
  const Case cases[] = {
      {"end of stream before any sample", {}, {}},
      {"samples longer than the first", growing, Range(1, 5)},
      {"one sample", Frames(1, 1), {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!m_graph) SetUp();
    Build(c.items);
    Start();
    ASSERT_TRUE(WaitForEndOfStream());
    ASSERT_TRUE(Started());
    EXPECT_EQ(ReceivedFrames(), c.frames);
    EXPECT_EQ(Count(K::EndOfStream), 1u);
    m_control->Stop();
    ReleaseGraph();
  }
}

TEST_F(OrderedDelivery, ASampleWithoutTimesIsDeliveredWithoutTimes) {
  std::vector<PushItem> items = Frames(1, 3);
  items[1].timed = false;
  Build(items);
  Start();
  ASSERT_TRUE(WaitForEndOfStream());
  ASSERT_TRUE(Started());
  const std::vector<SinkRecord> r = m_sink->Records();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].timeResult, S_OK);
  EXPECT_EQ(r[1].timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(r[1].data.front(), FrameByte(2, kHeight - 1));
  EXPECT_EQ(r[2].timeResult, S_OK);
  EXPECT_EQ(r[2].start, 3 * kFrame);
}

TEST_F(OrderedDelivery, AFrameLargerThanTheOutputBufferAbortsOnceInsteadOfOverflowing) {
  // 2048 x 1356 x 3 bytes do not fit the 8,294,400 bytes asked of the downstream allocator.
  Build(Frames(1, 3), {}, 2048, 1356);
  Start();
  ASSERT_TRUE(WaitForEndOfStream());
  ASSERT_TRUE(Started());
  EXPECT_EQ(Count(K::Sample), 0u);
  std::vector<LONG> events = Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), EC_ERRORABORT), 1);
}

TEST_F(OrderedDelivery, FlushAndNewSegmentPassDownstreamInOrder) {
  struct Case {
    const char* name;
    std::vector<PushItem> items;
    DWORD held;   // held in its decoder until the flush is over (if it got there before the flush)
    std::vector<K::Kind> kinds;   // from the first stream control on
    std::vector<DWORD> frames;    // after the first stream control
  };
  std::vector<PushItem> flushed = Frames(1, 3);
  flushed.push_back(PushItem::FlushItem());
  flushed.push_back(PushItem::Segment(4 * kFrame, 10 * kFrame, 1.0));
  for (PushItem& item : Frames(4, 5)) flushed.push_back(item);

  std::vector<PushItem> segments = {PushItem::Segment(0, 10 * kFrame)};
  for (PushItem& item : Frames(1, 3)) segments.push_back(item);
  segments.push_back(PushItem::Segment(4 * kFrame, 10 * kFrame, 2.0));
  for (PushItem& item : Frames(4, 5)) segments.push_back(item);

  const Case cases[] = {
      // Frames 1 to 3 may go out before the flush, but none of them after it.
      {"frames queued before a flush are discarded", flushed, 1,
       {K::BeginFlush, K::EndFlush, K::NewSegment, K::Sample, K::Sample, K::EndOfStream}, {4, 5}},
      {"a new segment follows the frames of the old one", segments, 2,
       {K::NewSegment, K::Sample, K::Sample, K::Sample, K::NewSegment, K::Sample, K::Sample, K::EndOfStream},
       {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!m_graph) SetUp();
    m_decoders.Hold(c.held);
    Build(c.items);
    Start();
    if (c.kinds[0] == K::BeginFlush) {
      ASSERT_TRUE(m_sink->WaitFor([](const std::vector<SinkRecord>& r) {
        return std::any_of(r.begin(), r.end(), [](const SinkRecord& x) { return x.kind == K::EndFlush; });
      }));
    } else {
      ASSERT_TRUE(m_decoders.WaitHolding(c.held));
    }
    m_decoders.Release(c.held);
    ASSERT_TRUE(WaitForEndOfStream());
    ASSERT_TRUE(Started());
    const std::vector<SinkRecord> records = m_sink->Records();
    auto first = std::find_if(records.begin(), records.end(), [](const SinkRecord& r) { return r.kind != K::Sample; });
    std::vector<DWORD> before;
    for (auto it = records.begin(); it != first; ++it) before.push_back(static_cast<DWORD>(it->start / kFrame));
    EXPECT_EQ(before, Range(1, static_cast<DWORD>(before.size())));
    std::vector<K::Kind> kinds;
    std::vector<DWORD> after;
    for (auto it = first; it != records.end(); ++it) {
      kinds.push_back(it->kind);
      if (it->kind == K::Sample) after.push_back(static_cast<DWORD>(it->start / kFrame));
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(after, c.frames);
    m_control->Stop();
    ReleaseGraph();
  }
}

TEST_F(OrderedDelivery, StoppingInMidStreamReturnsAndEveryThreadIsJoined) {
  SinkConfig blocking;
  blocking.blockReceive = true;
  Build(Frames(1, 40), blocking);
  Start();
  ASSERT_TRUE(m_sink->WaitUntilBlocked());
  ASSERT_TRUE(Started());
  auto stopped = std::async(std::launch::async, [this] { return m_control->Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_LT(Count(K::Sample), 40u);
  ReleaseGraph();
  EXPECT_TRUE(ThreadsBackTo(m_threadsBefore));
}

// Each run counts its own frames: after a stop in mid-stream, a run of which no frame can be decoded fails,
// whatever the run before it decoded.
TEST_F(OrderedDelivery, EachRunCountsItsOwnFrames) {
  const auto counts = [this] {
    IDecodeReport* report = nullptr;
    EXPECT_EQ(m_filter->QueryInterface(IID_IDecodeReport, reinterpret_cast<void**>(&report)), S_OK);
    LONG decoded = -1, undecodable = -1;
    if (report) {
      EXPECT_EQ(report->GetFrameCounts(&decoded, &undecodable), S_OK);
      report->Release();
    }
    return std::make_pair(decoded, undecodable);
  };
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return done();
  };
  // Frames 1 to 3 go downstream decoded; frame 4 holds back the rest of the first run, more than the filter's
  // buffers hold, so that the source waits for room.
  m_decoders.Hold(4);
  Build(Frames(1, 40));
  Start();
  ASSERT_TRUE(m_decoders.WaitHolding(4));
  ASSERT_TRUE(Started());
  ASSERT_TRUE(waitFor([&] { return counts().first == 3; }));
  auto stopped = std::async(std::launch::async, [this] { return m_control->Stop(); });
  // Once the decompressor has stopped, no frame can reach the sink: the held one may go, which lets the source
  // stop without ending its stream.
  ASSERT_TRUE(waitFor([&] {
    FILTER_STATE state = State_Running;
    return m_filter->GetState(0, &state) == S_OK && state == State_Stopped;
  }));
  m_decoders.Release(4);
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(stopped.get(), S_OK);
  const std::vector<LONG> firstRun = Events();
  EXPECT_EQ(std::count(firstRun.begin(), firstRun.end(), EC_ERRORABORT), 0);
  ASSERT_EQ(Count(K::EndOfStream), 0u);

  // The source starts again from its first frame, and now none of them decodes.
  for (DWORD f = 1; f <= 40; ++f) m_decoders.Fail(f);
  Start();
  ASSERT_TRUE(WaitForEndOfStream());
  ASSERT_TRUE(Started());
  EXPECT_EQ(counts(), std::make_pair(LONG{0}, LONG{40}));
  const std::vector<LONG> events = Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), EC_ERRORABORT), 1);
  m_control->Stop();
  ReleaseGraph();
}

}  // namespace
