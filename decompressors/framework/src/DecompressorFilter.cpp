// The decompressor filter object and its two pins.
#include "DecompressorFilter.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

// Takes a printf-style format and arguments and ignores them all, so every call to it prints
// nothing; only the OutputDebugStringA calls reach a debugger.
void DebugPrint(LPCSTR /*format*/, ...) {}

namespace {

// The key under HKEY_LOCAL_MACHINE from which ReadDecoderCount takes the number of decoder
// threads.
const char kSettingsKey[] = "Software\\Ombrevia\\Zarn Server\\Settings";

// A 4-byte settings value; false when it cannot be read as one.
bool QueryDword(HKEY key, LPCSTR name, DWORD* value) {
  if (!key) return false;
  // The size goes in as 4 and comes back as the value's stored size, so a shorter value fails the
  // check below; the value's type is not checked, so any 4-byte value passes.
  DWORD size = sizeof(DWORD), type = 0;
  return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
         size == sizeof(DWORD);
}

// The module's own value is tried first, then the shared "Global.Load.Control" value. A missing
// key, a missing value and a zero all fall back to defaultDecoders.
DWORD ReadDecoderCount(const DecompressorDescription& d) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) key = nullptr;
  DWORD value = 0;
  bool found = QueryDword(key, d.settingsValue, &value) || QueryDword(key, "Global.Load.Control", &value);
  if (key) RegCloseKey(key);
  // With halveSetting, a stored 8 gives 4 decoders and a stored 1 gives 0, which the next line
  // raises to 1; the result is then capped at kMaxDecoders.
  DWORD count = (found && value != 0) ? (d.halveSetting ? value >> 1 : value) : d.defaultDecoders;
  // A value of 1 halves to no decoder, with which no frame could ever be decoded.
  if (count < 1) count = 1;
  if (count > kMaxDecoders) count = kMaxDecoders;
  return count;
}

void WriteDebugger(const std::string& text) { OutputDebugStringA(text.c_str()); }

}  // namespace

bool FrameBuffer::Grow(DWORD size) {
  // Never shrinks. On failure the old block and pData stay as they were. On growth the old bytes
  // are not copied into the new block, so callers fill it only after Grow.
  if (size <= cbSize && pData) return true;
  win32::VirtualBytes block = win32::AllocateVirtualBytes(size);
  if (!block) return false;
  m_block = std::move(block);
  pData = m_block.get();
  cbSize = size;
  return true;
}

DecompressorFilter::DecompressorFilter(const DecompressorDescription& description, LPCSTR pName, LPUNKNOWN pUnk,
                                       HRESULT* phr, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid),
      m_AvgTimePerFrame(0),
      m_BitRate(0),
      m_Compression(0),
      m_Description(description),
      m_pInput(nullptr),
      m_pOutput(nullptr),
      m_bEnding(0),
      m_bDone(0),
      m_nDecoders(0),
      m_FrameWidth(0),
      m_FrameHeight(0),
      m_LastId(0),
      m_hDeliveryThread(nullptr),
      m_bFirstSample(TRUE),
      m_bDecodersClosed(false),
      m_hStop(nullptr),
      m_hFlushing(nullptr),
      m_hDelivered(nullptr),
      m_FlushEpoch(0),
      m_DeliveredId(0),
      m_bAborted(0) {
  // The count comes first: every per-decoder array and queue below is sized from it.
  m_nDecoders = ReadDecoderCount(description);
  char message[128];
  std::snprintf(message, sizeof message, "\n %s: Instantiating %u Decoder Objects", description.instantiateLabel,
                static_cast<unsigned>(m_nDecoders));
  WriteDebugger(message);

  m_ThreadParams.reset(new (std::nothrow) DecoderThreadParam[m_nDecoders]);
  // The handles are value-initialised to null, so JoinThreads can skip slots whose thread was
  // never created.
  m_hDecoderThreads.reset(new (std::nothrow) HANDLE[m_nDecoders]());
  m_DecoderLocks.reset(new (std::nothrow) CCritSec[m_nDecoders]);
  // Stop and flushing are manual-reset, so they stay signalled for every waiting thread until
  // reset. Delivered is auto-reset, so each SetEvent in NoteDelivered wakes WaitUntilDelivered
  // once.
  m_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_hFlushing = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_hDelivered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // On failure the pins and queues stay null; JoinThreads and ReleaseResources in the destructor
  // both cope with that.
  if (!m_ThreadParams || !m_hDecoderThreads || !m_DecoderLocks || !m_hStop || !m_hFlushing || !m_hDelivered) {
    *phr = E_OUTOFMEMORY;
    return;
  }

  m_pInput = new (std::nothrow) DecompressorInputPin(this, &m_csFilter, phr);
  if (!m_pInput) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  m_pOutput = new (std::nothrow) DecompressorOutputPin(this, &m_csFilter, phr, m_pInput);
  if (!m_pOutput) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  m_pInput->SetOutputPin(m_pOutput);

  // Work, decoded and free-input queues hold N+1 items, matching the N+1 input buffers. The
  // free-output queue holds 2N+1, enough for the 2N output buffers.
  m_WorkQueue = std::make_unique<SampleQueue>(m_nDecoders + 1);
  m_DecodedQueue = std::make_unique<SampleQueue>(m_nDecoders + 1);
  m_FreeInputQueue = std::make_unique<SampleQueue>(m_nDecoders + 1);
  m_FreeOutputQueue = std::make_unique<SampleQueue>(2 * m_nDecoders + 1);
}

// Order matters: the threads are joined before the queues are drained and the buffers freed, and
// the pins outlive both.
DecompressorFilter::~DecompressorFilter() {
  WriteDebugger(std::string(m_Description.filterClass) + "::~" + m_Description.filterClass + "()");
  // The most derived class has joined the threads and closed its decoders already; no virtual call is left
  // to make here.
  JoinThreads();
  ReleaseResources();
  delete m_pInput;
  delete m_pOutput;
  for (HANDLE h : {m_hStop, m_hFlushing, m_hDelivered})
    if (h) CloseHandle(h);
}

// IDecodeReport gives callers GetFrameCounts.
STDMETHODIMP DecompressorFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IDecodeReport) return GetInterface(static_cast<IDecodeReport*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* DecompressorFilter::GetPin(int n) {
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

// Takes height before width. It takes no lock itself; StartThreads reads the pair under
// m_csFilter.
HRESULT DecompressorFilter::SetFrameSize(DWORD height, DWORD width) {
  m_FrameHeight = height;
  m_FrameWidth = width;
  return S_OK;
}

const VIDEOINFOHEADER* DecompressorFilter::VideoInfo(const AM_MEDIA_TYPE* pmt) {
  // Returns null unless the format block holds a whole VIDEOINFOHEADER; the format-type GUID is
  // not checked.
  if (!pmt || !pmt->pbFormat || pmt->cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat);
}

HRESULT DecompressorFilter::CheckInputTypeLocked(const CMediaType* pmt) {
  // Without decoder locks, which happens only when the constructor failed, the type is checked
  // unlocked.
  if (!m_DecoderLocks) return CheckInputType(pmt);
  // Holding every decoder lock keeps all decoder threads out of DecodeWith while the type is
  // checked. They are locked in index order and released in reverse.
  for (DWORD i = 0; i < m_nDecoders; ++i) m_DecoderLocks[i].Lock();
  HRESULT hr = CheckInputType(pmt);
  for (DWORD i = m_nDecoders; i-- > 0;) m_DecoderLocks[i].Unlock();
  return hr;
}

// Input pin.

DecompressorInputPin::DecompressorInputPin(DecompressorFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(NAME("DecompressorInputPin"), pFilter, pLock, phr, u"Input"),
      m_pOwner(pFilter),
      m_pOutput(nullptr) {
  OutputDebugStringA((std::string(pFilter->Description().inputPinClass) + ":Constructor\n").c_str());
}

HRESULT DecompressorInputPin::CheckMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pLock);
  return m_pOwner->CheckInputTypeLocked(pmt);
}

HRESULT DecompressorInputPin::SetMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pLock);
  return m_pOwner->CheckInputTypeLocked(pmt);
}

// BeginRun runs only when the base activation succeeded, so the epoch moves on only for a real
// run.
HRESULT DecompressorInputPin::Active() {
  const HRESULT hr = CBaseInputPin::Active();
  if (SUCCEEDED(hr)) m_pOwner->BeginRun();
  return hr;
}

STDMETHODIMP DecompressorInputPin::EndOfStream() {
  // m_csReceive keeps the end of stream from overlapping a Receive still inside QueueSample.
  CAutoLock lock(&m_pOwner->m_csReceive);
  return m_pOwner->EndOfStream();
}

STDMETHODIMP DecompressorInputPin::BeginFlush() {
  // Before the lock: a Receive waiting inside the filter holds it, and the flush is what releases it.
  m_pOwner->BeginFlushing();
  CAutoLock lock(m_pLock);
  // The output pin is null only when the filter's constructor failed.
  if (!m_pOutput) return E_FAIL;
  HRESULT hr = m_pOutput->DeliverBeginFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP DecompressorInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  if (!m_pOutput) return E_FAIL;
  // EndFlushing waits out any delivery in progress and clears the flushing event. It runs before
  // downstream ends its flush, so no frame from before the flush arrives after it.
  m_pOwner->EndFlushing();
  HRESULT hr = m_pOutput->DeliverEndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP DecompressorInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CAutoLock lock(&m_pOwner->m_csReceive);
  if (!m_pOutput) return E_FAIL;
  // Frames of the old segment go first.
  m_pOwner->WaitUntilDelivered();
  HRESULT hr = m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

STDMETHODIMP DecompressorInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_pOwner->m_csReceive);
  // The base Receive checks the pin's state and the flush; anything other than S_OK returns at
  // once without queuing.
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE: flushing; what comes during a flush is as stale as what came before it.
  if (hr != S_OK) return hr;
  return m_pOwner->QueueSample(pSample);
}

// Output pin.

DecompressorOutputPin::DecompressorOutputPin(DecompressorFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                                             DecompressorInputPin* pInput)
    : CBaseOutputPin(NAME("DecompressorOutputPin"), pFilter, pLock, phr, u"Output"),
      m_pOwner(pFilter),
      m_pInput(pInput),
      m_pPosition(nullptr) {
  // The pin itself, not a counted reference: counting it would count the filter, still being constructed.
  *phr = CreatePosPassThru(nullptr, FALSE, static_cast<IPin*>(pInput), &m_pPosition);
}

DecompressorOutputPin::~DecompressorOutputPin() {
  if (m_pPosition) m_pPosition->Release();
}

STDMETHODIMP DecompressorOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Seeking calls go to the pass-through object, which forwards them upstream through the input
  // pin.
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    if (!m_pPosition) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return m_pPosition->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT DecompressorOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CAutoLock lock(m_pLock);
  if (iPosition != 0) return VFW_S_NO_MORE_ITEMS;
  if (!pmt) return E_POINTER;
  if (!m_pInput) return E_FAIL;
  // Before the input connects, the offer is 640x480 with no frame time: a sample size of 640*480*3
  // = 921600 bytes.
  LONG w = 640, h = 480;
  REFERENCE_TIME avg = 0;
  if (m_pInput->IsConnected()) {
    w = static_cast<LONG>(m_pOwner->FrameWidth());
    h = static_cast<LONG>(m_pOwner->FrameHeight());
    avg = m_pOwner->AvgTimePerFrame();
  }
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&MEDIASUBTYPE_RGB24);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetSampleSize(static_cast<ULONG>(w) * static_cast<ULONG>(h) * 3);
  VIDEOINFOHEADER vih{};
  vih.rcSource = {0, 0, w, h};
  vih.rcTarget = {0, 0, w, h};
  vih.AvgTimePerFrame = avg;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;   // positive: bottom-up rows
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = BI_RGB;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(w) * static_cast<DWORD>(h) * 3;
  if (!pmt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih)) return E_FAIL;
  return S_OK;
}

// hrNoInput lets CheckMediaType answer E_FAIL and SetMediaType answer E_INVALIDARG when there is
// no input pin.
HRESULT DecompressorOutputPin::CheckOutputType(const CMediaType* pmt, HRESULT hrNoInput) {
  if (!pmt) return E_POINTER;
  if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video) || !IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_RGB24))
    return E_INVALIDARG;
  if (!m_pInput) return hrNoInput;
  // Until the input connects, any RGB24 video type passes. After that, width and height must equal
  // the input's exactly, so a negative (top-down) height is refused.
  if (m_pInput->IsConnected()) {
    // A type without a whole VIDEOINFOHEADER cannot say its size, so it cannot be the frame size.
    const VIDEOINFOHEADER* vih = DecompressorFilter::VideoInfo(pmt);
    if (!vih || vih->bmiHeader.biWidth != static_cast<LONG>(m_pOwner->FrameWidth()) ||
        vih->bmiHeader.biHeight != static_cast<LONG>(m_pOwner->FrameHeight()))
      return E_FAIL;
  }
  return S_OK;
}

HRESULT DecompressorOutputPin::CheckMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pLock);
  return CheckOutputType(pmt, E_FAIL);
}

HRESULT DecompressorOutputPin::SetMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pLock);
  HRESULT hr = CheckOutputType(pmt, E_INVALIDARG);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::SetMediaType(pmt);
}

HRESULT DecompressorOutputPin::CompleteConnect(IPin* pReceivePin) {
  CAutoLock lock(m_pLock);
  HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  return m_pInput ? S_OK : E_FAIL;
}

HRESULT DecompressorOutputPin::BreakConnect() {
  // m_csDeliver is the lock DeliverJob holds, so the connection cannot break in the middle of a
  // frame being delivered.
  CAutoLock lock(&m_pOwner->m_csDeliver);
  return CBaseOutputPin::BreakConnect();
}

HRESULT DecompressorOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  if (!pAlloc || !pProps) {
    OutputDebugStringA((std::string(m_pOwner->Description().filterClass) + "::DecideBufferSize: null arguments\n")
                           .c_str());
    return E_POINTER;
  }
  // One buffer of kOutputBufferSize is asked for. An allocator that grants fewer buffers or
  // smaller ones fails the connection. DeliverFrame still checks each sample's size.
  pProps->cBuffers = 1;
  pProps->cbBuffer = kOutputBufferSize;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < 1 || actual.cbBuffer < kOutputBufferSize) return E_FAIL;
  return S_OK;
}

HRESULT DecompressorOutputPin::Deliver(IMediaSample* pSample) {
  // DeliverFrame passes its sample here and forgets it, so this Release balances its
  // GetDeliveryBuffer whether or not the delivery succeeded.
  HRESULT hr = CBaseOutputPin::Deliver(pSample);
  pSample->Release();
  return hr;
}

STDMETHODIMP DecompressorOutputPin::Notify(IBaseFilter* /*pSender*/, Quality q) {
  // Quality messages from downstream go upstream through the input pin.
  if (!m_pInput) return E_FAIL;
  return m_pInput->PassNotify(q);
}
