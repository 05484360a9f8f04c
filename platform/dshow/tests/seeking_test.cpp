/*
 * Checks the seeking and position base classes through their interfaces: CSourceSeeking for
 * IMediaSeeking, CSourcePosition for IMediaPosition, and the position pass-through that forwards
 * both to the peer of an input pin. The subclasses count their ChangeStart, ChangeStop and
 * ChangeRate hooks, so each test sees which changes the base classes passed on.
 */
#include <dshow_testfilters/test_filters.h>

#include <gtest/gtest.h>

namespace {

// Seeking of a source that records which positions changed.
class CRecordingSeeking : public CSourceSeeking {
 public:
  // Duration and stop are in 100 ns units, so 50,000,000 is 5 seconds. No outer unknown and no
  // result pointer are passed.
  explicit CRecordingSeeking(CCritSec* pLock) : CSourceSeeking(NAME("seeking"), nullptr, nullptr, pLock) {
    m_rtDuration = 50000000;
    m_rtStop = 50000000;
  }
  int starts = 0, stops = 0, rates = 0;

 protected:
  HRESULT ChangeStart() override {
    starts++;
    return S_OK;
  }
  HRESULT ChangeStop() override {
    stops++;
    return S_OK;
  }
  HRESULT ChangeRate() override {
    rates++;
    return S_OK;
  }
};

TEST(SourceSeeking, PositionsFormatsAndRate) {
  CCritSec lock;
  CRecordingSeeking seeking(&lock);
  IMediaSeeking* s = &seeking;
  LONGLONG duration = 0, start = 0, stop = 0;
  EXPECT_EQ(s->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 50000000);
  EXPECT_EQ(s->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(s->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
  EXPECT_EQ(s->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
  LONGLONG converted = 0;
  EXPECT_EQ(s->ConvertTimeFormat(&converted, &TIME_FORMAT_MEDIA_TIME, 42, nullptr), S_OK);
  EXPECT_EQ(converted, 42);
  EXPECT_EQ(s->ConvertTimeFormat(&converted, &TIME_FORMAT_FRAME, 42, nullptr), E_INVALIDARG);

  // The start of 1 s is absolute. The stop is incremental, so its 0.5 s is added to the new start
  // and stop becomes 15,000,000 (1.5 s). Each of the two hooks runs once.
  LONGLONG newStart = 10000000, newStop = 5000000;
  ASSERT_EQ(s->SetPositions(&newStart, AM_SEEKING_AbsolutePositioning, &newStop, AM_SEEKING_IncrementalPositioning),
            S_OK);
  s->GetPositions(&start, &stop);
  EXPECT_EQ(start, 10000000);
  EXPECT_EQ(stop, 15000000);
  EXPECT_EQ(seeking.starts, 1);
  EXPECT_EQ(seeking.stops, 1);
  // Relative start: 1 s minus 0.2 s gives 0.8 s. With no stop flag the stop stays, and ChangeStop
  // is not called again.
  LONGLONG back = -2000000;
  ASSERT_EQ(s->SetPositions(&back, AM_SEEKING_RelativePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  s->GetPositions(&start, &stop);
  EXPECT_EQ(start, 8000000);
  EXPECT_EQ(seeking.stops, 1);
  EXPECT_EQ(s->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_POINTER);

  EXPECT_EQ(s->SetRate(0.0), E_INVALIDARG);
  EXPECT_EQ(s->SetRate(2.0), S_OK);
  double rate = 0;
  s->GetRate(&rate);
  EXPECT_EQ(rate, 2.0);
  EXPECT_EQ(seeking.rates, 1);

  // Capabilities the object lacks are cleared from caps, and S_FALSE says only some of those asked
  // for were kept.
  DWORD caps = AM_SEEKING_CanGetDuration | AM_SEEKING_CanPlayBackwards;
  EXPECT_EQ(s->CheckCapabilities(&caps), S_FALSE);
  EXPECT_EQ(caps, static_cast<DWORD>(AM_SEEKING_CanGetDuration));
}

// A source's position object, as a source filter sets its duration.
class CFixedPosition : public CSourcePosition {
 public:
  // 25,000,000 units of 100 ns, which IMediaPosition reads back as 2.5 seconds.
  explicit CFixedPosition(CCritSec* pLock) : CSourcePosition(NAME("position"), nullptr, nullptr, pLock) {
    m_Duration = 25000000;
    m_Stop = 25000000;
  }
  int changes = 0;

 protected:
  // The comma operator counts the change, then returns S_OK.
  HRESULT ChangeStart() override { return ++changes, S_OK; }
  HRESULT ChangeStop() override { return ++changes, S_OK; }
  HRESULT ChangeRate() override { return ++changes, S_OK; }
};

TEST(SourcePosition, ReportsSecondsAndPassesChangesOn) {
  CCritSec lock;
  CFixedPosition position(&lock);
  IMediaPosition* p = &position;
  REFTIME seconds = 0;
  ASSERT_EQ(p->get_Duration(&seconds), S_OK);
  EXPECT_DOUBLE_EQ(seconds, 2.5);
  ASSERT_EQ(p->put_StopTime(1.25), S_OK);
  ASSERT_EQ(p->get_StopTime(&seconds), S_OK);
  EXPECT_DOUBLE_EQ(seconds, 1.25);
  ASSERT_EQ(p->put_CurrentPosition(0.5), S_OK);
  EXPECT_EQ(p->put_Rate(2.0), S_OK);
  // Stop time, current position and rate each went through one hook, three in all.
  EXPECT_EQ(position.changes, 3);
  LONG can = 0;
  EXPECT_EQ(p->CanSeekForward(&can), S_OK);
  EXPECT_EQ(can, OATRUE);
  EXPECT_EQ(p->get_CurrentPosition(&seconds), E_NOTIMPL);
}

TEST(PosPassThru, ForwardsToTheUpstreamPinOrAnswersNotImplemented) {
  // The pass-through bound to an unconnected pin has no peer.
  CTestSink* sink = CTestSink::Create({});
  IUnknown* passThru = nullptr;
  ASSERT_EQ(CreatePosPassThru(nullptr, FALSE, sink->InputPin(), &passThru), S_OK);
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(passThru->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  IMediaPosition* position = nullptr;
  ASSERT_EQ(passThru->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)), S_OK);
  LONGLONG duration = 0;
  // With no peer to forward to, GetDuration gives E_NOTIMPL.
  EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL);
  UINT count = 1;
  EXPECT_EQ(position->GetTypeInfoCount(&count), E_NOTIMPL);

  // Connected to a pin that answers IMediaSeeking: the calls reach it.
  struct CSeekablePin : public CSourceStream {
    CSeekablePin(HRESULT* phr, CSource* pFilter, IMediaSeeking* pSeeking)
        : CSourceStream(NAME("pin"), phr, pFilter, u"Out"), m_pSeeking(pSeeking) {}
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
      // Hands out the recording seeking object instead of the pin itself, so calls forwarded by
      // the pass-through land in its counters.
      if (riid == IID_IMediaSeeking) return GetInterface(m_pSeeking, ppv);
      return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
      ALLOCATOR_PROPERTIES r = *p, actual{};
      r.cBuffers = 1;
      r.cbBuffer = 16;
      return a->SetProperties(&r, &actual);
    }
    HRESULT GetMediaType(CMediaType* pmt) override {
      pmt->InitMediaType();
      pmt->SetType(&MEDIATYPE_Video);
      return S_OK;
    }
    IMediaSeeking* m_pSeeking;
  };
  HRESULT hr = S_OK;
  CCritSec lock;
  CRecordingSeeking upstreamSeeking(&lock);
  upstreamSeeking.NonDelegatingAddRef();   // held by this scope, never deleted through its count
  struct CHost : CSource {
    explicit CHost(HRESULT* phr) : CSource(NAME("host"), nullptr, GUID_NULL, phr) {}
  };
  // The host starts with no references; this one is given back by host->Release at the end.
  auto* host = new CHost(&hr);
  host->NonDelegatingAddRef();
  auto* pin = new CSeekablePin(&hr, host, &upstreamSeeking);
  // Connecting makes this pin the peer of the sink's input pin. The pass-through then reaches it:
  // GetDuration returns the upstream 5 s, and SetPositions reaches its ChangeStart.
  ASSERT_EQ(pin->Connect(sink->InputPin(), nullptr), S_OK);
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 50000000);
  LONGLONG start = 20000000;
  EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  EXPECT_EQ(upstreamSeeking.starts, 1);
  // Without IMediaPosition upstream the position calls are not implemented.
  REFTIME seconds = 0;
  EXPECT_EQ(position->get_Duration(&seconds), E_NOTIMPL);

  // Both ends are disconnected before anything is released, and each reference taken above is
  // given back.
  pin->Disconnect();
  sink->InputPin()->Disconnect();
  seeking->Release();
  position->Release();
  passThru->Release();
  host->Release();
  sink->Release();
}

}  // namespace
