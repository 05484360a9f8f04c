/*
 * Drives a filter graph end to end. Test source and sink filters from the test_filters header are
 * added to a graph made through COM, connected directly, then run, paused and stopped. Each test
 * checks the sink's records, the graph's event queue and the source's thread counters against the
 * expected outcome. A pass-through filter defined here sits between source and sink in some tests:
 * its input pin copies each sample into a buffer from its own output pin and forwards flush,
 * segment and end-of-stream calls downstream. The Graph fixture holds one reference per added
 * filter and drops those before the graph's own interfaces, while the later tests drive pins,
 * filters and allocators with no graph at all.
 */
#include <dshow_testfilters/test_filters.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

// Class identifier handed to CBaseFilter for the pass-through filter.
DEFINE_GUID(CLSID_TestPassThrough, 0x7C0A5D9E, 0x1B2F, 0x4E6A, 0x8D, 0x11, 0x3A, 0x52, 0x6B, 0x90, 0xC4, 0x10);

namespace {

using namespace std::chrono_literals;

// A pass-through filter: copies each sample, with its times and flags, into a buffer of its output pin, and
// passes stream controls on before applying them.
class CPassThrough;

// Accepts any media type offered on connection; every stream call it overrides is routed through
// the owning filter's output pin.
class CPassInput : public CBaseInputPin {
 public:
  CPassInput(CPassThrough* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  // Back pointer, not reference counted; the pin is a member of this filter, so the two share one
  // lifetime.
  CPassThrough* m_pOwner;
};

// Offers and accepts only the type the filter's input pin is currently connected with.
class CPassOutput : public CBaseOutputPin {
 public:
  CPassOutput(CPassThrough* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  // Keeps the alignment and prefix from the request but asks for two 65536-byte buffers; Receive
  // copies each input into one buffer, so inputs must fit in 65536 bytes (the tests send 24 or
  // 10).
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override {
    ALLOCATOR_PROPERTIES request = *pRequest, actual{};
    request.cBuffers = 2;
    request.cbBuffer = 65536;
    return pAlloc->SetProperties(&request, &actual);
  }

 private:
  CPassThrough* m_pOwner;
};

// Both pins and the base filter share m_Lock as the filter lock.
class CPassThrough : public CBaseFilter {
 public:
  explicit CPassThrough(HRESULT* phr)
      : CBaseFilter(NAME("CPassThrough"), nullptr, &m_Lock, CLSID_TestPassThrough),
        m_Input(this, &m_Lock, phr),
        m_Output(this, &m_Lock, phr) {
    // Takes the creator's reference, which the Graph fixture drops in TearDown; AddFilter adds the
    // graph's own.
    NonDelegatingAddRef();
  }
  int GetPinCount() override { return 2; }
  // Pin 0 is the input and pin 1 the output; any other index yields null.
  CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(&m_Input) : n == 1 ? &m_Output : nullptr; }

  // Declared before the pins, so it is constructed before them; the base class and pins are given
  // only its address.
  CCritSec m_Lock;
  CPassInput m_Input;
  CPassOutput m_Output;
};

CPassInput::CPassInput(CPassThrough* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(NAME("CPassInput"), pFilter, pLock, phr, u"In"), m_pOwner(pFilter) {}

// Lets the base class run its checks first; any result other than S_OK, including S_FALSE while
// flushing, is returned with nothing forwarded. Otherwise the data, times and flags are copied
// into a fresh output buffer and delivered, and the downstream result goes back upstream so a stop
// or flush below ends the upstream push as well.
STDMETHODIMP CPassInput::Receive(IMediaSample* pIn) {
  HRESULT hr = CBaseInputPin::Receive(pIn);
  if (hr != S_OK) return hr;
  IMediaSample* pOut = nullptr;
  hr = m_pOwner->m_Output.GetDeliveryBuffer(&pOut, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE *src = nullptr, *dst = nullptr;
  pIn->GetPointer(&src);
  pOut->GetPointer(&dst);
  const LONG n = pIn->GetActualDataLength();
  std::memcpy(dst, src, n);
  pOut->SetActualDataLength(n);
  REFERENCE_TIME start = 0, stop = 0;
  // Times are copied only when the input sample carries them.
  if (SUCCEEDED(pIn->GetTime(&start, &stop))) pOut->SetTime(&start, &stop);
  pOut->SetSyncPoint(pIn->IsSyncPoint() == S_OK);
  pOut->SetDiscontinuity(pIn->IsDiscontinuity() == S_OK);
  pOut->SetPreroll(pIn->IsPreroll() == S_OK);
  hr = m_pOwner->m_Output.Deliver(pOut);
  // Drops this pin's reference to the output sample whatever Deliver returned.
  pOut->Release();
  return hr;
}

// Only forwards; the base pin's own end-of-stream handling is not run here.
STDMETHODIMP CPassInput::EndOfStream() { return m_pOwner->m_Output.DeliverEndOfStream(); }

// If the downstream call fails its error is returned and this pin's flush state is left as it was;
// EndFlush and NewSegment below follow the same rule.
STDMETHODIMP CPassInput::BeginFlush() {
  HRESULT hr = m_pOwner->m_Output.DeliverBeginFlush();
  return FAILED(hr) ? hr : CBaseInputPin::BeginFlush();
}

STDMETHODIMP CPassInput::EndFlush() {
  HRESULT hr = m_pOwner->m_Output.DeliverEndFlush();
  return FAILED(hr) ? hr : CBaseInputPin::EndFlush();
}

STDMETHODIMP CPassInput::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  HRESULT hr = m_pOwner->m_Output.DeliverNewSegment(tStart, tStop, dRate);
  return FAILED(hr) ? hr : CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

CPassOutput::CPassOutput(CPassThrough* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(NAME("CPassOutput"), pFilter, pLock, phr, u"Out"), m_pOwner(pFilter) {}

// Because the output must match the input's current type exactly, the input side has to be
// connected first, which is why the tests connect source to Pass before Pass to sink.
HRESULT CPassOutput::CheckMediaType(const CMediaType* pmt) {
  if (!m_pOwner->m_Input.IsConnected()) return E_FAIL;
  return *pmt == m_pOwner->m_Input.CurrentMediaType() ? S_OK : E_FAIL;
}

// Position 0 is the only entry, and only once the input is connected; a negative position is an
// argument error.
HRESULT CPassOutput::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0 || !m_pOwner->m_Input.IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return pmt->Set(m_pOwner->m_Input.CurrentMediaType());
}

// A 4x2 RGB24 video type with every other header field zero; one frame is 4*2*3 = 24 bytes, the
// size Frames uses.
CMediaType Rgb24() {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB24);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(vih, 0, sizeof *vih);
  vih->bmiHeader.biWidth = 4;
  vih->bmiHeader.biHeight = 2;
  return mt;
}

// Stereo 16-bit PCM at 48000 Hz: block align 2*16/8 = 4 bytes, average rate 48000*4 = 192000 bytes
// per second.
CMediaType Pcm() {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
  return mt;
}

// Counts up from seed and wraps through the BYTE cast, e.g. Bytes(3, 254) is {254, 255, 0}.
std::vector<BYTE> Bytes(size_t n, BYTE seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(seed + i);
  return v;
}

// Builds count RGB24 frames of 24 bytes each, frame i filled from seed i and timed from i*400000
// to (i+1)*400000 in 100 ns units, so frame 2 covers 800000 to 1200000 (40 ms each).
PushSourceConfig Frames(int count) {
  PushSourceConfig config;
  config.types = {Rgb24()};
  for (int i = 0; i < count; ++i) config.items.push_back(PushItem::Timed(Bytes(24, static_cast<BYTE>(i)), i * 400000LL, (i + 1) * 400000LL));
  return config;
}

// A graph with the filters added, released at the end of the test.
class Graph : public ::testing::Test {
 protected:
  // Takes three interfaces from one created graph object and releases the IUnknown, so the
  // fixture's pointers hold the graph's remaining references; a failed create returns from SetUp
  // through ASSERT_EQ.
  void SetUp() override {
    RegisterMediaClasses();
    IUnknown* unknown = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              S_OK);
    unknown->QueryInterface(IID_IFilterGraph, reinterpret_cast<void**>(&graph_));
    unknown->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_));
    unknown->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events_));
    unknown->Release();
  }
  // Stops the graph before any reference is dropped; the fixture's filter references go first, the
  // graph's interfaces last.
  void TearDown() override {
    if (control_) control_->Stop();
    for (IBaseFilter* f : owned_) f->Release();
    events_->Release();
    control_->Release();
    graph_->Release();   // the last reference: the graph disconnects and releases its filters
  }
  // The filter is recorded in owned_ before AddFilter, so the creator's reference is released even
  // when the add fails; T is kept so callers can reach its pins.
  template <class T>
  T* Add(T* filter, const char16_t* name) {
    owned_.push_back(filter);
    EXPECT_TRUE(SUCCEEDED(graph_->AddFilter(filter, name)));
    return filter;
  }
  // Connects the two pins with no intermediate filters; a null type lets the pins negotiate one.
  HRESULT Connect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt = nullptr) { return graph_->ConnectDirect(out, in, mt); }

  IFilterGraph* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaEvent* events_ = nullptr;
  // One creator reference per filter, each released once in TearDown.
  std::vector<IBaseFilter*> owned_;
};

// Plays a segment, three frames, a flush, a second segment at rate 2.0 and two more frames through
// Pass, expecting ten sink records in that order with times, flags and data unchanged.
TEST_F(Graph, StreamsThroughAPassThroughFilterThenCompletes) {
  // Only the RGB24 type is kept from Frames(0); its item list is replaced on the next line.
  PushSourceConfig config = Frames(0);
  config.items = {PushItem::Segment(0, 10000000),
                  PushItem::Timed(Bytes(24, 1), 0, 400000),
                  PushItem::Timed(Bytes(24, 2), 400000, 800000),
                  PushItem::Timed(Bytes(24, 3), 800000, 1200000),
                  PushItem::FlushItem(),
                  PushItem::Segment(5000000, 9000000, 2.0),
                  PushItem::Timed(Bytes(24, 4), 5000000, 5400000),
                  PushItem::Timed(Bytes(10, 5), 5400000, 5800000)};
  // Item 0 is the segment, so items 1 and 2 are the first two samples, seen by the sink as r[1]
  // and r[2].
  config.items[1].discontinuity = true;
  config.items[2].sync = false;
  CTestPushSource* source = Add(CTestPushSource::Create(config), u"Source");
  HRESULT hr = S_OK;
  CPassThrough* pass = Add(new CPassThrough(&hr), u"Pass");
  CTestSink* sink = Add(CTestSink::Create({}), u"Sink");
  ASSERT_EQ(Connect(source->OutputPin(), &pass->m_Input), S_OK);
  ASSERT_EQ(Connect(&pass->m_Output, sink->InputPin()), S_OK);

  ASSERT_EQ(control_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events_->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);

  using K = SinkRecord;
  const std::vector<SinkRecord> r = sink->Records();
  // The single flush item reaches the sink as a BeginFlush followed by an EndFlush, at r[4] and
  // r[5].
  const std::vector<K::Kind> kinds = {K::NewSegment, K::Sample,   K::Sample,     K::Sample, K::BeginFlush,
                                      K::EndFlush,   K::NewSegment, K::Sample, K::Sample, K::EndOfStream};
  ASSERT_EQ(r.size(), kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(r[i].kind, kinds[i]) << i;
  // r[6] is the second segment, whose start, stop and rate pass through unchanged.
  EXPECT_EQ(r[6].start, 5000000);
  EXPECT_EQ(r[6].stop, 9000000);
  EXPECT_EQ(r[6].rate, 2.0);
  // Record indexes of the five samples and their start times; each stop is start + 400000.
  const int samples[] = {1, 2, 3, 7, 8};
  const REFERENCE_TIME starts[] = {0, 400000, 800000, 5000000, 5400000};
  for (int i = 0; i < 5; ++i) {
    const SinkRecord& s = r[samples[i]];
    EXPECT_EQ(s.timeResult, S_OK);
    EXPECT_EQ(s.start, starts[i]);
    EXPECT_EQ(s.stop, starts[i] + 400000);
  }
  EXPECT_TRUE(r[1].discontinuity);
  EXPECT_FALSE(r[2].sync);
  // r[3] was left unmodified, so it shows that an item arrives as a sync point by default.
  EXPECT_TRUE(r[3].sync);
  // The 10-byte frame arrives at 10 bytes, not padded to the 24 of the other frames or to the
  // buffer size.
  EXPECT_EQ(r[8].data, Bytes(10, 5));

  // One EC_COMPLETE reaches the application, not one per filter.
  LONG ev = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // WaitForCompletion has not taken EC_COMPLETE off the queue; it is still there to read.
  ASSERT_EQ(events_->GetEvent(&ev, &p1, &p2, 0), S_OK);
  EXPECT_EQ(ev, EC_COMPLETE);
  // A zero timeout on an empty queue returns E_ABORT.
  EXPECT_EQ(events_->GetEvent(&ev, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(control_->Stop(), S_OK);
  EXPECT_FALSE(source->Stream()->HasThread());
}

// Stop must return within five seconds while the sink is blocked inside Receive, and the streaming
// thread must be gone afterwards.
TEST_F(Graph, StopInMidStreamReturnsWithABlockingSink) {
  CTestPushSource* source = Add(CTestPushSource::Create(Frames(1000)), u"Source");
  SinkConfig sinkConfig;
  sinkConfig.blockReceive = true;
  CTestSink* sink = Add(CTestSink::Create(sinkConfig), u"Sink");
  ASSERT_EQ(Connect(source->OutputPin(), sink->InputPin()), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  // Waits until the sink is actually blocked, so Stop lands mid-stream rather than before the
  // first sample.
  ASSERT_TRUE(sink->WaitUntilBlocked());

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(control_->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_FALSE(source->Stream()->HasThread());
  EXPECT_EQ(source->Stream()->ThreadsCreated(), 1);
  EXPECT_EQ(source->Stream()->ThreadsDestroyed(), 1);
  // Fewer than all 1000 frames arrived, so Stop cut the stream short.
  EXPECT_LT(sink->SampleCount(), 1000u);

  // The graph runs again from a fresh thread.
  sink->Unblock();
  // Unblock comes before Run so the second stream can reach completion.
  ASSERT_EQ(control_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events_->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(source->Stream()->ThreadsCreated(), 2);
}

// Same as the blocking-sink case, but Stop has to unwind through Pass, whose Receive is waiting in
// Deliver.
TEST_F(Graph, StopInMidStreamReturnsThroughAnIntermediateFilter) {
  CTestPushSource* source = Add(CTestPushSource::Create(Frames(1000)), u"Source");
  HRESULT hr = S_OK;
  CPassThrough* pass = Add(new CPassThrough(&hr), u"Pass");
  SinkConfig sinkConfig;
  sinkConfig.blockReceive = true;
  CTestSink* sink = Add(CTestSink::Create(sinkConfig), u"Sink");
  ASSERT_EQ(Connect(source->OutputPin(), &pass->m_Input), S_OK);
  ASSERT_EQ(Connect(&pass->m_Output, sink->InputPin()), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(sink->WaitUntilBlocked());
  EXPECT_EQ(control_->Stop(), S_OK);
  EXPECT_FALSE(source->Stream()->HasThread());
  EXPECT_EQ(source->Stream()->ThreadsDestroyed(), 1);
}

// With its pin unconnected the source starts no thread through pause and run, yet still reports
// the running state.
TEST_F(Graph, PausingAnUnconnectedSourcePinStartsNoThread) {
  CTestPushSource* source = Add(CTestPushSource::Create(Frames(3)), u"Source");
  ASSERT_EQ(control_->Pause(), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  EXPECT_FALSE(source->Stream()->HasThread());
  EXPECT_EQ(source->Stream()->ThreadsCreated(), 0);
  FILTER_STATE state;
  source->GetState(0, &state);
  EXPECT_EQ(state, State_Running);
}

// A streaming thread that cannot be created makes Run fail with that error, leaves the graph
// stopped and delivers no sample.
TEST_F(Graph, ThreadThatCannotStartFailsThePause) {
  PushSourceConfig config = Frames(3);
  config.threadCreateResult = E_OUTOFMEMORY;
  CTestPushSource* source = Add(CTestPushSource::Create(config), u"Source");
  CTestSink* sink = Add(CTestSink::Create({}), u"Sink");
  ASSERT_EQ(Connect(source->OutputPin(), sink->InputPin()), S_OK);
  EXPECT_EQ(control_->Run(), E_OUTOFMEMORY);
  OAFilterState state = State_Running;
  control_->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_FALSE(source->Stream()->HasThread());
  EXPECT_EQ(source->Stream()->ThreadsDestroyed(), 1);
  EXPECT_EQ(sink->SampleCount(), 0u);
}

// Two good frames, a failing item, then a frame that must never be delivered, so the sink ends
// with exactly two samples.
TEST_F(Graph, FillBufferErrorEndsTheStreamAndAbortsTheGraph) {
  PushSourceConfig config = Frames(2);
  config.items.push_back(PushItem::Fail(E_OUTOFMEMORY));
  config.items.push_back(PushItem::Timed(Bytes(4, 0), 0, 1));
  CTestPushSource* source = Add(CTestPushSource::Create(config), u"Source");
  CTestSink* sink = Add(CTestSink::Create({}), u"Sink");
  ASSERT_EQ(Connect(source->OutputPin(), sink->InputPin()), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events_->WaitForCompletion(10000, &code), S_OK);
  // Completion can be reported by the abort, so the sink's end-of-stream record is awaited
  // separately.
  ASSERT_TRUE(sink->WaitFor([](auto& r) { return !r.empty() && r.back().kind == SinkRecord::EndOfStream; }));
  EXPECT_EQ(sink->SampleCount(), 2u);
  // The end of stream goes downstream before the abort is sent; whether the graph completes before the abort
  // depends on whether the sink was already running. Either way the abort carries the error.
  EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << code;
  LONG ev = 0;
  LONG_PTR p1 = 0, p2 = 0;
  bool sawAbort = false;
  // Drains every queued event, waiting up to 100 ms for each; EC_ERRORABORT carries the failing
  // HRESULT in its first parameter.
  while (events_->GetEvent(&ev, &p1, &p2, 100) == S_OK) {
    if (ev == EC_ERRORABORT) {
      sawAbort = true;
      EXPECT_EQ(p1, E_OUTOFMEMORY);
    }
  }
  EXPECT_TRUE(sawAbort);
}

// A filter's own thread (a device session reporting a lost device, say) may send an event while the application
// takes the filter out of the graph: each event reaches the graph or is refused, none is lost or sent elsewhere.
TEST_F(Graph, AnEventSentWhileTheFilterLeavesTheGraphReachesItOrIsRefused) {
  CTestSink* sink = Add(CTestSink::Create({}), u"Sink");
  std::atomic<bool> done{false};
  std::atomic<int> delivered{0};
  // Counts each event NotifyEvent reports as accepted while the main thread keeps removing and
  // re-adding the sink.
  std::thread sender([&] {
    while (!done) {
      if (sink->NotifyEvent(EC_USER, 1, 2) == S_OK) ++delivered;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(graph_->RemoveFilter(sink), S_OK);
    ASSERT_EQ(graph_->AddFilter(sink, u"Sink"), S_OK);
  }
  done = true;
  sender.join();
  // The sink is back in the graph here, so this last event must be accepted, making the expected
  // total delivered + 1.
  EXPECT_EQ(sink->NotifyEvent(EC_USER, 1, 2), S_OK);
  int queued = 0;
  LONG ev = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (events_->GetEvent(&ev, &p1, &p2, 0) == S_OK) {
    EXPECT_EQ(ev, EC_USER);
    ++queued;
  }
  // Every accepted event was queued exactly once, and no refused event was queued.
  EXPECT_EQ(queued, delivered + 1);
}

// The second frame switches to PCM while the sink accepts only the video major type, so one sample
// arrives and the graph aborts with VFW_E_TYPE_NOT_ACCEPTED.
TEST_F(Graph, TypeChangeTheSinkRefusesIsARunTimeError) {
  PushSourceConfig config = Frames(3);
  config.items[1].type = Pcm();
  CTestPushSource* source = Add(CTestPushSource::Create(config), u"Source");
  SinkConfig sinkConfig;
  sinkConfig.accepted = {CMediaType(&MEDIATYPE_Video)};
  CTestSink* sink = Add(CTestSink::Create(sinkConfig), u"Sink");
  ASSERT_EQ(Connect(source->OutputPin(), sink->InputPin()), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events_->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  LONG ev = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events_->GetEvent(&ev, &p1, &p2, 0), S_OK);
  EXPECT_EQ(ev, EC_ERRORABORT);
  EXPECT_EQ(p1, VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(sink->SampleCount(), 1u);
}

// End of stream while paused reports no completion (a zero wait gives E_ABORT); EC_COMPLETE
// arrives only once the graph runs.
TEST_F(Graph, EndOfStreamWhilePausedCompletesOnRun) {
  CTestPushSource* source = Add(CTestPushSource::Create(Frames(2)), u"Source");
  CTestSink* sink = Add(CTestSink::Create({}), u"Sink");
  ASSERT_EQ(Connect(source->OutputPin(), sink->InputPin()), S_OK);
  ASSERT_EQ(control_->Pause(), S_OK);
  ASSERT_TRUE(sink->WaitFor([](auto& r) { return !r.empty() && r.back().kind == SinkRecord::EndOfStream; }));
  LONG code = 0;
  EXPECT_EQ(events_->WaitForCompletion(0, &code), E_ABORT);
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_EQ(events_->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
}

// The source offers PCM then RGB24; one sink accepts any video type and the other only YUY2.
TEST_F(Graph, ConnectionNegotiatesATypeBothPinsTake) {
  PushSourceConfig config = Frames(1);
  config.types = {Pcm(), Rgb24()};
  CTestPushSource* source = Add(CTestPushSource::Create(config), u"Source");
  SinkConfig video;
  video.accepted = {CMediaType(&MEDIATYPE_Video)};
  CTestSink* sink = Add(CTestSink::Create(video), u"Sink");
  SinkConfig yuv;
  CMediaType yuy2(&MEDIATYPE_Video);
  yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
  yuv.accepted = {yuy2};
  CTestSink* refusing = Add(CTestSink::Create(yuv), u"Refusing");

  // No offered type is YUY2, so the connection fails and the source pin stays unconnected.
  EXPECT_EQ(Connect(source->OutputPin(), refusing->InputPin()), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_FALSE(source->Stream()->IsConnected());
  CMediaType pcm = Pcm();
  // An explicit PCM type is refused outright instead of falling back to negotiation.
  EXPECT_EQ(Connect(source->OutputPin(), sink->InputPin(), &pcm), VFW_E_TYPE_NOT_ACCEPTED);
  // Passing the input pin first is rejected by direction.
  EXPECT_EQ(Connect(sink->InputPin(), source->OutputPin()), VFW_E_INVALID_DIRECTION);
  // Negotiation skips PCM, which the sink refuses, and settles on RGB24.
  ASSERT_EQ(Connect(source->OutputPin(), sink->InputPin()), S_OK);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(sink->InputPin()->ConnectionMediaType(&mt), S_OK);
  EXPECT_TRUE(CMediaType(mt) == Rgb24());
  FreeMediaType(mt);
  // The source pin is already taken, so it cannot connect to a second sink.
  EXPECT_EQ(Connect(source->OutputPin(), refusing->InputPin()), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(sink->InputPin()->QueryAccept(&pcm), S_FALSE);

  ASSERT_EQ(control_->Pause(), S_OK);
  // While paused, neither disconnecting a pin nor removing a filter is allowed.
  EXPECT_EQ(source->OutputPin()->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph_->RemoveFilter(sink), VFW_E_NOT_STOPPED);
  ASSERT_EQ(control_->Stop(), S_OK);
  // Removing a filter disconnects both ends of its pins.
  ASSERT_EQ(graph_->RemoveFilter(sink), S_OK);
  EXPECT_FALSE(source->Stream()->IsConnected());
  // The sink is out of the graph now, so the graph refuses to connect its pins.
  EXPECT_EQ(Connect(source->OutputPin(), sink->InputPin()), VFW_E_NOT_IN_GRAPH);
}

// Each case sets what the sink's allocator requires and grants; the source pin must still end up
// with two buffers of at least 65536 bytes, aligned and prefixed as the sink asked.
TEST_F(Graph, OutputPinUsesTheSinksAllocatorRequirementsOrItsOwn) {
  struct Case {
    std::optional<ALLOCATOR_PROPERTIES> requirements, limit;
    LONG align, prefix;
  } cases[] = {
      {ALLOCATOR_PROPERTIES{1, 1, 64, 16}, std::nullopt, 64, 16},
      {std::nullopt, std::nullopt, 1, 0},
      // The sink's allocator grants too little: the output pin takes one of its own and tells the sink.
      {std::nullopt, ALLOCATOR_PROPERTIES{1, 100, 1, 0}, 1, 0},
  };
  // Each case builds new filters with no graph and connects the pins directly.
  for (const Case& c : cases) {
    CTestPushSource* source = CTestPushSource::Create(Frames(1));
    SinkConfig config;
    config.requirements = c.requirements;
    config.grantLimit = c.limit;
    CTestSink* sink = CTestSink::Create(config);
    ASSERT_EQ(source->OutputPin()->Connect(sink->InputPin(), nullptr), S_OK);
    const ALLOCATOR_PROPERTIES granted = source->Stream()->Granted();
    EXPECT_EQ(granted.cBuffers, 2);
    EXPECT_GE(granted.cbBuffer, 65536);
    EXPECT_EQ(granted.cbAlign, c.align);
    EXPECT_EQ(granted.cbPrefix, c.prefix);
    IMemAllocator* fromSink = nullptr;
    IMemInputPin* input = nullptr;
    sink->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    input->GetAllocator(&fromSink);
    // The sink reports the same allocator the source ended up with, including the third case,
    // where the source uses an allocator of its own.
    EXPECT_EQ(fromSink, source->Stream()->Allocator());
    fromSink->Release();
    input->Release();
    // With no graph to do it, both ends are disconnected explicitly before release.
    source->OutputPin()->Disconnect();
    sink->InputPin()->Disconnect();
    source->Release();
    sink->Release();
  }
}

// Shows the order of Receive's checks: unconnected, then stopped, then flushing, then the sample's
// type; one 16-byte buffer is reused for every call.
TEST(InputPin, ReceiveChecks) {
  CTestPushSource* source = CTestPushSource::Create(Frames(1));
  SinkConfig videoOnly;
  videoOnly.accepted = {CMediaType(&MEDIATYPE_Video)};
  CTestSink* sink = CTestSink::Create(videoOnly);
  IMemInputPin* input = nullptr;
  ASSERT_EQ(sink->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
  ALLOCATOR_PROPERTIES props{1, 16, 1, 0}, actual{};
  alloc->SetProperties(&props, &actual);
  alloc->Commit();
  IMediaSample* sample = nullptr;
  ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);

  EXPECT_EQ(input->Receive(sample), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(source->OutputPin()->Connect(sink->InputPin(), nullptr), S_OK);
  EXPECT_EQ(input->Receive(sample), VFW_E_WRONG_STATE);
  ASSERT_EQ(sink->Pause(), S_OK);
  EXPECT_EQ(input->Receive(sample), S_OK);
  sink->InputPin()->BeginFlush();
  EXPECT_EQ(input->Receive(sample), S_FALSE);
  sink->InputPin()->EndFlush();

  // A type change the pin accepts passes; one it refuses fails the stream until the next flush.
  CMediaType yuy2(&MEDIATYPE_Video);
  yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
  sample->SetMediaType(&yuy2);
  // YUY2 shares the video major type, so the change is accepted.
  EXPECT_EQ(input->Receive(sample), S_OK);
  CMediaType pcm = Pcm();
  sample->SetMediaType(&pcm);
  EXPECT_EQ(input->Receive(sample), VFW_E_INVALIDMEDIATYPE);
  sample->SetMediaType(nullptr);
  // After a refused type even a sample with no type fails, until a flush clears the error.
  EXPECT_EQ(input->Receive(sample), VFW_E_RUNTIME_ERROR);
  sink->InputPin()->BeginFlush();
  sink->InputPin()->EndFlush();
  EXPECT_EQ(input->Receive(sample), S_OK);
  // Three samples were accepted: the first while paused, the YUY2 one and the one after the second
  // flush.
  EXPECT_EQ(sink->SampleCount(), 3u);
  EXPECT_EQ(input->ReceiveCanBlock(), S_OK);

  ASSERT_EQ(sink->Stop(), S_OK);
  sample->Release();
  alloc->Release();
  input->Release();
  source->OutputPin()->Disconnect();
  sink->InputPin()->Disconnect();
  source->Release();
  sink->Release();
}

// The source has exactly one pin, named "Output", and one media type.
TEST(Filter, PinsAndEnumerators) {
  CTestPushSource* source = CTestPushSource::Create(Frames(1));
  IEnumPins* pins = nullptr;
  ASSERT_EQ(source->EnumPins(&pins), S_OK);
  IPin* pin = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(pins->Next(1, &pin, &fetched), S_OK);
  EXPECT_EQ(pin, source->OutputPin());
  pin->Release();
  // Past the end, Next returns S_FALSE and sets fetched to zero.
  EXPECT_EQ(pins->Next(1, &pin, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  pins->Release();

  IPin* found = nullptr;
  EXPECT_EQ(source->FindPin(u"Output", &found), S_OK);
  found->Release();
  EXPECT_EQ(source->FindPin(u"Input", &found), VFW_E_NOT_FOUND);
  LPWSTR id = nullptr;
  ASSERT_EQ(source->OutputPin()->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"Output");
  CoTaskMemFree(id);

  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(source->OutputPin()->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt[2] = {};
  // Asking for two types returns the single one with S_FALSE.
  ASSERT_EQ(types->Next(2, mt, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_TRUE(CMediaType(*mt[0]) == Rgb24());
  DeleteMediaType(mt[0]);
  types->Release();

  FILTER_INFO info{};
  ASSERT_EQ(source->QueryFilterInfo(&info), S_OK);
  // The filter has not joined a graph, so it reports no graph.
  EXPECT_EQ(info.pGraph, nullptr);
  CLSID clsid;
  source->GetClassID(&clsid);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TestPushSource));
  source->Release();
}

// A second filter named "Sink" is renamed "Sink 0001" and both names can be looked up; adding the
// same filter a second time is refused.
TEST_F(Graph, NamesAreUniqueAndFindable) {
  IBaseFilter* a = Add(CTestSink::Create({}), u"Sink");
  IBaseFilter* b = CTestSink::Create({});
  // Added by hand so the exact success code can be checked; it still goes in owned_ to be released
  // in TearDown.
  owned_.push_back(b);
  EXPECT_EQ(graph_->AddFilter(b, u"Sink"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph_->AddFilter(b, u"Again"), E_INVALIDARG);
  IBaseFilter* f = nullptr;
  ASSERT_EQ(graph_->FindFilterByName(u"Sink", &f), S_OK);
  EXPECT_EQ(f, a);
  f->Release();
  ASSERT_EQ(graph_->FindFilterByName(u"Sink 0001", &f), S_OK);
  EXPECT_EQ(f, b);
  FILTER_INFO info{};
  b->QueryFilterInfo(&info);
  EXPECT_EQ(std::u16string(info.achName), u"Sink 0001");
  // QueryFilterInfo hands back a referenced graph pointer, released on the next line.
  EXPECT_EQ(info.pGraph, graph_);
  info.pGraph->Release();
  f->Release();
  IEnumFilters* filters = nullptr;
  ASSERT_EQ(graph_->EnumFilters(&filters), S_OK);
  IBaseFilter* all[3] = {};
  ULONG fetched = 0;
  // Three filters are asked for and only two exist, hence S_FALSE with two fetched.
  EXPECT_EQ(filters->Next(3, all, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) all[i]->Release();
  filters->Release();
}

}  // namespace
