// Filters for the tests of filters: a push source that delivers a script of samples and stream controls, and
// a sink that accepts a configurable set of types, grants a configurable allocator and records what reaches
// it. Both are plain objects created with one reference; add them to a CFilterGraph or connect them directly.
#pragma once

#include <streams.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

DEFINE_GUID(CLSID_TestPushSource, 0x7C0A5D9E, 0x1B2F, 0x4E6A, 0x8D, 0x11, 0x3A, 0x52, 0x6B, 0x90, 0xC4, 0x01);
DEFINE_GUID(CLSID_TestSink, 0x7C0A5D9E, 0x1B2F, 0x4E6A, 0x8D, 0x11, 0x3A, 0x52, 0x6B, 0x90, 0xC4, 0x02);

// One step of a push source's script.
struct PushItem {
  enum Kind { Sample, NewSegment, Flush, Error } kind = Sample;
  std::vector<BYTE> data;
  bool timed = true;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool sync = true;
  bool discontinuity = false;
  bool preroll = false;
  std::optional<CMediaType> type;   // a media type change carried by the sample
  double rate = 1.0;                // NewSegment: start, stop and rate
  HRESULT error = E_FAIL;           // Error: what FillBuffer returns
  std::optional<LONG> actual;       // an actual data length below the data's: the rest stays behind it

  static PushItem Timed(std::vector<BYTE> data, REFERENCE_TIME start, REFERENCE_TIME stop);
  static PushItem Segment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate = 1.0);
  static PushItem FlushItem();
  static PushItem Fail(HRESULT hr);
};

struct PushSourceConfig {
  std::vector<CMediaType> types;   // offered in this order; the connection takes one of them
  LONG buffers = 2;
  LONG bufferSize = 65536;
  std::vector<PushItem> items;     // the stream ends after the last item
  HRESULT threadCreateResult = S_OK;   // what OnThreadCreate answers
};

class CTestPushSource;

class CTestPushStream : public CSourceStream {
 public:
  CTestPushStream(HRESULT* phr, CTestPushSource* pFilter, const PushSourceConfig& config);

  // Threads started (OnThreadCreate) and ended (OnThreadDestroy) so far.
  LONG ThreadsCreated() const { return m_ThreadsCreated; }
  LONG ThreadsDestroyed() const { return m_ThreadsDestroyed; }
  bool HasThread() const { return ThreadExists(); }
  ALLOCATOR_PROPERTIES Granted() const { return m_Granted; }

 protected:
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  using CSourceStream::GetMediaType;

 private:
  PushSourceConfig m_Config;
  size_t m_Next;
  LONG volatile m_ThreadsCreated;
  LONG volatile m_ThreadsDestroyed;
  ALLOCATOR_PROPERTIES m_Granted;
};

class CTestPushSource : public CSource {
 public:
  CTestPushSource(const PushSourceConfig& config, HRESULT* phr);
  // A new source with one reference (released by the caller), or null.
  static CTestPushSource* Create(const PushSourceConfig& config);
  CTestPushStream* Stream() { return m_pStream; }
  IPin* OutputPin() { return m_pStream; }

 private:
  CTestPushStream* m_pStream;
};

// What reached the sink, in arrival order.
struct SinkRecord {
  enum Kind { Sample, EndOfStream, BeginFlush, EndFlush, NewSegment } kind = Sample;
  REFERENCE_TIME start = 0;   // sample times, or the segment's start and stop
  REFERENCE_TIME stop = 0;
  HRESULT timeResult = S_OK;  // GetTime's answer
  bool sync = false;
  bool discontinuity = false;
  bool preroll = false;
  LONG actual = 0;
  std::vector<BYTE> data;
  std::optional<CMediaType> type;   // a media type change carried by the sample
  double rate = 1.0;
};

struct SinkConfig {
  // Accepted types: a type matches when its major type, subtype and format type match the entry, GUID_NULL
  // matching anything. Empty accepts every type.
  std::vector<CMediaType> accepted;
  std::optional<ALLOCATOR_PROPERTIES> requirements;   // answered by GetAllocatorRequirements
  std::optional<ALLOCATOR_PROPERTIES> grantLimit;     // the sink's allocator grants at most these counts and sizes
  bool blockReceive = false;                          // Receive waits until Unblock, a flush or a stop
  HRESULT receiveResult = S_OK;                       // what Receive answers after recording
};

class CTestSink;

class CTestSinkPin : public CRenderedInputPin {
 public:
  CTestSinkPin(CTestSink* pFilter, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

 private:
  CTestSink* m_pSink;
};

class CTestSink : public CBaseFilter {
 public:
  CTestSink(const SinkConfig& config, HRESULT* phr);
  ~CTestSink() override;
  static CTestSink* Create(const SinkConfig& config);

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
  IPin* InputPin() { return m_pPin; }

  std::vector<SinkRecord> Records();
  size_t SampleCount();
  // Waits until the records satisfy the predicate; false after the time-out.
  bool WaitFor(const std::function<bool(const std::vector<SinkRecord>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True once a Receive is waiting in blocking mode.
  bool WaitUntilBlocked(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Unblock();
  void SetReceiveResult(HRESULT hr);

 private:
  friend class CTestSinkPin;
  void Record(SinkRecord record);
  // Blocks a Receive while blocking is on and nothing released it.
  void BlockIfAsked();
  void ReleaseBlocked();

  CCritSec m_Lock;
  SinkConfig m_Config;
  CTestSinkPin* m_pPin;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<SinkRecord> m_Records;
  bool m_bBlocked = false;
  bool m_bReleased = false;
};
