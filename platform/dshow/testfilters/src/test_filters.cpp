// The push source and the recording sink used by the filter tests.
#include "dshow_testfilters/test_filters.h"

#include <algorithm>
#include <cstring>
#include <new>

PushItem PushItem::Timed(std::vector<BYTE> data, REFERENCE_TIME start, REFERENCE_TIME stop) {
  PushItem item;
  item.data = std::move(data);
  item.start = start;
  item.stop = stop;
  return item;
}

PushItem PushItem::Segment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  PushItem item;
  item.kind = NewSegment;
  item.start = start;
  item.stop = stop;
  item.rate = rate;
  return item;
}

PushItem PushItem::FlushItem() {
  PushItem item;
  item.kind = Flush;
  return item;
}

PushItem PushItem::Fail(HRESULT hr) {
  PushItem item;
  item.kind = Error;
  item.error = hr;
  return item;
}

CTestPushStream::CTestPushStream(HRESULT* phr, CTestPushSource* pFilter, const PushSourceConfig& config)
    : CSourceStream(NAME("CTestPushStream"), phr, pFilter, u"Output"),
      m_Config(config),
      m_Next(0),
      m_ThreadsCreated(0),
      m_ThreadsDestroyed(0),
      m_Granted() {}

HRESULT CTestPushStream::OnThreadCreate() {
  InterlockedIncrement(&m_ThreadsCreated);
  m_Next = 0;
  return m_Config.threadCreateResult;
}

HRESULT CTestPushStream::OnThreadDestroy() {
  InterlockedIncrement(&m_ThreadsDestroyed);
  return S_OK;
}

HRESULT CTestPushStream::FillBuffer(IMediaSample* pSample) {
  // Stream controls run on the streaming thread, in script order, before the next sample.
  while (m_Next < m_Config.items.size() && m_Config.items[m_Next].kind != PushItem::Sample) {
    const PushItem& item = m_Config.items[m_Next++];
    switch (item.kind) {
      case PushItem::NewSegment:
        DeliverNewSegment(item.start, item.stop, item.rate);
        break;
      case PushItem::Flush:
        DeliverBeginFlush();
        DeliverEndFlush();
        break;
      case PushItem::Error:
        return item.error;
      default:
        break;
    }
  }
  if (m_Next >= m_Config.items.size()) return S_FALSE;
  const PushItem& item = m_Config.items[m_Next++];
  BYTE* p = nullptr;
  HRESULT hr = pSample->GetPointer(&p);
  if (FAILED(hr)) return hr;
  if (item.data.size() > static_cast<size_t>(pSample->GetSize())) return VFW_E_BUFFER_OVERFLOW;
  if (!item.data.empty()) std::memcpy(p, item.data.data(), item.data.size());
  pSample->SetActualDataLength(item.actual.value_or(static_cast<LONG>(item.data.size())));
  REFERENCE_TIME start = item.start, stop = item.stop;
  pSample->SetTime(item.timed ? &start : nullptr, item.timed ? &stop : nullptr);
  pSample->SetSyncPoint(item.sync);
  pSample->SetDiscontinuity(item.discontinuity);
  pSample->SetPreroll(item.preroll);
  if (item.type) pSample->SetMediaType(const_cast<CMediaType*>(&*item.type));
  return S_OK;
}

HRESULT CTestPushStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  if (!pAlloc || !pRequest) return E_POINTER;
  ALLOCATOR_PROPERTIES request = *pRequest;
  request.cBuffers = m_Config.buffers;
  request.cbBuffer = m_Config.bufferSize;
  HRESULT hr = pAlloc->SetProperties(&request, &m_Granted);
  if (FAILED(hr)) return hr;
  return (m_Granted.cBuffers < request.cBuffers || m_Granted.cbBuffer < request.cbBuffer) ? E_FAIL : S_OK;
}

HRESULT CTestPushStream::CheckMediaType(const CMediaType* pMediaType) {
  for (const CMediaType& mt : m_Config.types)
    if (mt == *pMediaType) return S_OK;
  return E_FAIL;
}

HRESULT CTestPushStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (static_cast<size_t>(iPosition) >= m_Config.types.size()) return VFW_S_NO_MORE_ITEMS;
  return pMediaType->Set(m_Config.types[iPosition]);
}

CTestPushSource::CTestPushSource(const PushSourceConfig& config, HRESULT* phr)
    : CSource(NAME("CTestPushSource"), nullptr, CLSID_TestPushSource, phr),
      m_pStream(new CTestPushStream(phr, this, config)) {}

namespace {

// A new filter with one reference, or null when it cannot be built.
template <class Filter, class Config>
Filter* CreateHeld(const Config& config) {
  HRESULT hr = S_OK;
  auto* p = new (std::nothrow) Filter(config, &hr);
  if (!p) return nullptr;
  p->NonDelegatingAddRef();
  if (FAILED(hr)) {
    p->NonDelegatingRelease();
    return nullptr;
  }
  return p;
}

// A memory allocator that grants no more buffers, and no larger ones, than its limit.
class CCappedAllocator : public CMemAllocator {
 public:
  CCappedAllocator(const ALLOCATOR_PROPERTIES& limit, HRESULT* phr)
      : CMemAllocator(NAME("CCappedAllocator"), nullptr, phr), m_Limit(limit) {}
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
    if (!pRequest || !pActual) return E_POINTER;
    ALLOCATOR_PROPERTIES capped = *pRequest;
    capped.cBuffers = std::min(capped.cBuffers, m_Limit.cBuffers);
    capped.cbBuffer = std::min(capped.cbBuffer, m_Limit.cbBuffer);
    HRESULT hr = CMemAllocator::SetProperties(&capped, pActual);
    if (SUCCEEDED(hr)) pActual->cbBuffer = std::min(pActual->cbBuffer, m_Limit.cbBuffer);
    return hr;
  }

 private:
  ALLOCATOR_PROPERTIES m_Limit;
};

bool Matches(const GUID& wanted, const GUID& actual) {
  return IsEqualGUID(wanted, GUID_NULL) || IsEqualGUID(wanted, actual);
}

}  // namespace

CTestPushSource* CTestPushSource::Create(const PushSourceConfig& config) {
  return CreateHeld<CTestPushSource>(config);
}

CTestSinkPin::CTestSinkPin(CTestSink* pFilter, HRESULT* phr)
    : CRenderedInputPin(NAME("CTestSinkPin"), pFilter, &pFilter->m_Lock, phr, u"Input"), m_pSink(pFilter) {}

HRESULT CTestSinkPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (m_pSink->m_Config.accepted.empty()) return S_OK;
  for (const CMediaType& mt : m_pSink->m_Config.accepted) {
    if (Matches(mt.majortype, pmt->majortype) && Matches(mt.subtype, pmt->subtype) &&
        Matches(mt.formattype, pmt->formattype))
      return S_OK;
  }
  return E_INVALIDARG;
}

STDMETHODIMP CTestSinkPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  if (!m_pSink->m_Config.grantLimit) return CRenderedInputPin::GetAllocator(ppAllocator);
  CAutoLock lock(m_pLock);
  if (!m_pAllocator) {
    HRESULT hr = S_OK;
    auto* pAlloc = new (std::nothrow) CCappedAllocator(*m_pSink->m_Config.grantLimit, &hr);
    if (!pAlloc) return E_OUTOFMEMORY;
    hr = pAlloc->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
    if (FAILED(hr)) return hr;
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CTestSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  if (!m_pSink->m_Config.requirements) return E_NOTIMPL;
  *pProps = *m_pSink->m_Config.requirements;
  return S_OK;
}

STDMETHODIMP CTestSinkPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CRenderedInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  SinkRecord record;
  record.timeResult = pSample->GetTime(&record.start, &record.stop);
  record.sync = pSample->IsSyncPoint() == S_OK;
  record.discontinuity = pSample->IsDiscontinuity() == S_OK;
  record.preroll = pSample->IsPreroll() == S_OK;
  record.actual = pSample->GetActualDataLength();
  BYTE* p = nullptr;
  if (SUCCEEDED(pSample->GetPointer(&p)) && p && record.actual > 0) record.data.assign(p, p + record.actual);
  if (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED && m_SampleProps.pMediaType)
    record.type = CMediaType(*m_SampleProps.pMediaType);
  m_pSink->Record(std::move(record));
  m_pSink->BlockIfAsked();
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (IsFlushing()) return S_FALSE;
  std::lock_guard<std::mutex> lock(m_pSink->m_Mutex);
  return m_pSink->m_Config.receiveResult;
}

STDMETHODIMP CTestSinkPin::EndOfStream() {
  SinkRecord record;
  record.kind = SinkRecord::EndOfStream;
  m_pSink->Record(record);
  return CRenderedInputPin::EndOfStream();
}

STDMETHODIMP CTestSinkPin::BeginFlush() {
  SinkRecord record;
  record.kind = SinkRecord::BeginFlush;
  m_pSink->Record(record);
  HRESULT hr = CRenderedInputPin::BeginFlush();
  m_pSink->ReleaseBlocked();
  return hr;
}

STDMETHODIMP CTestSinkPin::EndFlush() {
  SinkRecord record;
  record.kind = SinkRecord::EndFlush;
  m_pSink->Record(record);
  {
    std::lock_guard<std::mutex> lock(m_pSink->m_Mutex);
    m_pSink->m_bReleased = false;
  }
  return CRenderedInputPin::EndFlush();
}

STDMETHODIMP CTestSinkPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  SinkRecord record;
  record.kind = SinkRecord::NewSegment;
  record.start = tStart;
  record.stop = tStop;
  record.rate = dRate;
  m_pSink->Record(record);
  return CRenderedInputPin::NewSegment(tStart, tStop, dRate);
}

HRESULT CTestSinkPin::Active() {
  {
    std::lock_guard<std::mutex> lock(m_pSink->m_Mutex);
    m_pSink->m_bReleased = false;
  }
  return CRenderedInputPin::Active();
}

HRESULT CTestSinkPin::Inactive() {
  // Decommitted first, so that the upstream thread gets no further buffer once the blocked Receive returns;
  // that Receive must return before the upstream thread can be stopped.
  HRESULT hr = CRenderedInputPin::Inactive();
  m_pSink->ReleaseBlocked();
  return hr;
}

CTestSink::CTestSink(const SinkConfig& config, HRESULT* phr)
    : CBaseFilter(NAME("CTestSink"), nullptr, &m_Lock, CLSID_TestSink), m_Config(config),
      m_pPin(new CTestSinkPin(this, phr)) {}

CTestSink::~CTestSink() { delete m_pPin; }

CTestSink* CTestSink::Create(const SinkConfig& config) { return CreateHeld<CTestSink>(config); }

void CTestSink::Record(SinkRecord record) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Records.push_back(std::move(record));
  m_Changed.notify_all();
}

std::vector<SinkRecord> CTestSink::Records() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Records;
}

size_t CTestSink::SampleCount() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return std::count_if(m_Records.begin(), m_Records.end(),
                       [](const SinkRecord& r) { return r.kind == SinkRecord::Sample; });
}

bool CTestSink::WaitFor(const std::function<bool(const std::vector<SinkRecord>&)>& done,
                        std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  return m_Changed.wait_for(lock, timeout, [&] { return done(m_Records); });
}

bool CTestSink::WaitUntilBlocked(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  return m_Changed.wait_for(lock, timeout, [&] { return m_bBlocked; });
}

void CTestSink::BlockIfAsked() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  if (!m_Config.blockReceive || m_bReleased) return;
  m_bBlocked = true;
  m_Changed.notify_all();
  m_Changed.wait(lock, [&] { return m_bReleased || !m_Config.blockReceive; });
  m_bBlocked = false;
}

void CTestSink::ReleaseBlocked() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_bReleased = true;
  m_Changed.notify_all();
}

void CTestSink::Unblock() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Config.blockReceive = false;
  m_Changed.notify_all();
}

void CTestSink::SetReceiveResult(HRESULT hr) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Config.receiveResult = hr;
}
