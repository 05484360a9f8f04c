// Filters and pins: the filter state machine, the pin connection protocol, input pins with their allocator
// and streaming checks, rendered input pins that report the end of the stream, and output pins that
// negotiate an allocator and deliver samples.
#pragma once

#include "dshow/allocator.h"
#include "dshow/base.h"
#include "dshow/media_type.h"

#include <atomic>
#include <string>

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  CBaseFilter(LPCSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
  CBaseFilter(LPCSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The stream time: the clock's time less the start time; VFW_E_NO_CLOCK without a clock.
  virtual HRESULT StreamTime(CRefTime& rtStream);
  // Changes whenever the set of pins changes; enumerators compare it to see they are out of date.
  virtual LONG GetPinVersion() { return m_PinVersion; }
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;
  virtual LPAMOVIESETUP_FILTER GetSetupData() { return nullptr; }

  STDMETHODIMP GetClassID(CLSID* pClsID) override;
  // Stop: Inactive on every connected pin. Pause from stopped: Active on every connected pin. Run: Pause
  // first when stopped, then Run on every connected pin.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  // Keeps the graph and its event sink without a reference: the graph holds the filter.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  BOOL IsActive();
  BOOL IsStopped();
  // Sends an event to the graph; an EC_COMPLETE carries this filter as its second parameter.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

 protected:
  friend class CBasePin;

  // Written under the filter lock; read without it by the streaming thread (CheckStreaming) and by GetState.
  std::atomic<FILTER_STATE> m_State;
  IReferenceClock* m_pClock;
  CRefTime m_tStart;
  CLSID m_clsid;
  CCritSec* m_pLock;
  std::u16string m_Name;
  IFilterGraph* m_pGraph;
  // Written under the filter lock as the filter joins or leaves a graph; read without it by NotifyEvent, which a
  // filter's own threads call at any time.
  std::atomic<IMediaEventSink*> m_pSink;
  LONG volatile m_PinVersion;
};

// A pin's reference count is its filter's: pins live and die with their filter.
class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // Connection.
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override;
  // Keeps the segment's start, stop and rate.
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IQualityControl: the sink is kept without a reference.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  BOOL IsStopped() const { return m_pFilter->m_State == State_Stopped; }
  LPCWSTR Name() const { return m_Name.c_str(); }
  const CMediaType& CurrentMediaType() const { return m_mt; }

  // Overridables of the connection protocol and the state changes.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  // The types this pin proposes, from position 0; VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
  void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME tStart);

  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  double CurrentRate() const { return m_dRate; }

 protected:
  virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  HRESULT DisconnectInternal();

  std::u16string m_Name;
  IPin* m_Connected;
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  // Set by the streaming thread, cleared under the filter lock, read by CheckStreaming without it.
  std::atomic<bool> m_bRunTimeError;
  bool m_bCanReconnectWhenActive;
  bool m_bTryMyTypesFirst;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink;
  LONG volatile m_TypeVersion;
  CMediaType m_mt;
  CRefTime m_tStart;
  CRefTime m_tStop;
  double m_dRate;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // A memory allocator of this pin's own until the upstream pin names another.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // The checks every sample passes (CheckStreaming, then a media type change with CheckMediaType); a derived
  // pin calls this first and processes the sample on S_OK.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override;

  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE when stopped, S_FALSE while flushing, VFW_E_RUNTIME_ERROR, or S_OK.
  virtual HRESULT CheckStreaming();
  HRESULT Inactive() override;
  HRESULT BreakConnect() override;
  // Passes a quality message to the sink set on this pin, or else upstream.
  HRESULT PassNotify(Quality& q);

  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsFlushing() const { return m_bFlushing; }
  AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

 protected:
  IMemAllocator* m_pAllocator;
  BYTE m_bReadOnly;
  // Written under the filter lock (BeginFlush, EndFlush, Inactive); read by the streaming thread without it.
  std::atomic<BOOL> m_bFlushing;
  AM_SAMPLE2_PROPERTIES m_SampleProps;
};

// An input pin of a rendering filter: the end of the stream becomes EC_COMPLETE, at once when running or at
// the next Run.
class CRenderedInputPin : public CBaseInputPin {
 public:
  CRenderedInputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP EndFlush() override;
  HRESULT Active() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

 protected:
  void DoCompleteHandling();

  BOOL m_bAtEndOfStream;
  BOOL m_bCompleteNotified;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseOutputPin() override;

  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // Takes the downstream pin's requirements and allocator, sized by DecideBufferSize; falls back to an
  // allocator of its own when the downstream one will not do.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                    DWORD dwFlags);
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  // Commits the allocator; Inactive decommits it, which also frees a thread waiting in GetDeliveryBuffer.
  HRESULT Active() override;
  HRESULT Inactive() override;

  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // An output pin receives no stream control.
  STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator;
  IMemInputPin* m_pInputPin;
};

// Enumerators over a filter's pins and a pin's proposed media types.
class CEnumPins : public CUnknownOf<IEnumPins, &IID_IEnumPins> {
 public:
  CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);
  ~CEnumPins() override;

  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  bool OutOfSync() const { return m_Version != m_pFilter->GetPinVersion(); }
  CBaseFilter* m_pFilter;
  int m_Position;
  int m_PinCount;
  LONG m_Version;
};

class CEnumMediaTypes : public CUnknownOf<IEnumMediaTypes, &IID_IEnumMediaTypes> {
 public:
  CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);
  ~CEnumMediaTypes() override;

  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  bool OutOfSync() const { return m_Version != m_pPin->GetMediaTypeVersion(); }
  CBasePin* m_pPin;
  int m_Position;
  LONG m_Version;
};

// Copies a wide string into a task-memory buffer (QueryId and the like).
HRESULT AMGetWideString(LPCWSTR pszString, LPWSTR* ppszReturn);
