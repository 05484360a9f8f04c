/*
 * Implements a source filter that opens a KEMU container either from a file path (Load, SetFile)
 * or from a shared-memory feed named in a pipe element (SetPipe), then initialises the file reader
 * and builds video, audio and blank output pins from it. Each path sets m_bOpened before the
 * reader's Init runs, so any later Load, SetFile or SetPipe gets VFW_E_WRONG_STATE even when that
 * open failed. ReportError keeps the first message text and raises EC_ERRORABORT on every call,
 * and ReportOpenFailure adds a generic message only when nothing was reported before. The feed's
 * mapping, view and events are owned here and handed out through GetSharedMemoryFeed.
 */
#include "Kemusource.h"

#include "CurFile.h"
#include "SourceTrace.h"
#include "XmlDomHelper.h"
#include "XmlTextAttributes.h"

#include <algorithm>
#include <new>
#include <string>

namespace {

// Pins that cannot be made.
constexpr HRESULT kVideoPinFailure = (HRESULT)0x8004025D;
constexpr HRESULT kAudioPinFailure = (HRESULT)0x8004025C;
constexpr HRESULT kBlankPinFailure = (HRESULT)0x8004025D;

// Retries of a growing file when no sleep is set.
constexpr DWORD kDefaultRetryCount = 3;
constexpr DWORD kDefaultRetrySleepMs = 10000;

const char* const kVersion = "6.1.53714.0";

// A DWORD setting, or the default when it is missing or of another type.
DWORD ReadSetting(const char* name, DWORD defaultValue) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKemusourceSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return defaultValue;
  DWORD type = 0, value = 0, size = sizeof value;
  const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  // The key is closed before the result is checked, so the handle is released on every path after
  // a successful open.
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : defaultValue;
}

// A narrow attribute of the pipe element, freed with delete[].
struct CAnsiAttribute {
  char* text = nullptr;
  // Frees the text on every return from SetPipe; when GetAttribute never set it, text stays null
  // and delete[] does nothing.
  ~CAnsiAttribute() { delete[] text; }
};

}  // namespace

// With nothrow new, an allocation failure becomes a null return with E_OUTOFMEMORY; the
// constructor may still set *phr to a failure while returning an object.
CUnknown* CKemusource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* pFilter = new (std::nothrow) CKemusource(pUnk, phr);
  if (!pFilter && phr) *phr = E_OUTOFMEMORY;
  return pFilter;
}

CKemusource::CKemusource(LPUNKNOWN pUnk, HRESULT* phr)
    : CSourceFilterBase(pUnk, phr, CLSID_Kemusource), m_pReader(new (std::nothrow) CKEMUFileReader()) {
  // A failed reader allocation is only reported through phr, and the object is still built with
  // m_pReader null.
  if (!m_pReader && phr) *phr = E_OUTOFMEMORY;
}

CKemusource::~CKemusource() {
  SysFreeString(m_bstrSource);
  // The pins' threads use the reader: they end before it goes.
  delete m_pVideo;
  delete m_pAudio;
  delete m_pBlank;
  m_pVideo = nullptr;
  m_pAudio = nullptr;
  m_pBlank = nullptr;
  SysFreeString(m_bstrError);
  // The reader thread may wait on the feed: it ends before the feed's objects close.
  m_pReader.reset();
  CloseFeed();
}

// Answers the five plugin interfaces under the filter state lock; all other interfaces, including
// seeking and position, go to the base class.
STDMETHODIMP CKemusource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  CAutoLock lock(pStateLock());
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  if (riid == IID_IPluginFile) return GetInterface(static_cast<IPluginFile*>(this), ppv);
  if (riid == IID_IPluginPipe) return GetInterface(static_cast<IPluginPipe*>(this), ppv);
  if (riid == IID_IPluginError) return GetInterface(static_cast<IPluginError*>(this), ppv);
  if (riid == IID_IKEMUReadReport) return GetInterface(static_cast<IKEMUReadReport*>(this), ppv);
  return CSourceFilterBase::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKemusource::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
  if (!pszFileName) return E_POINTER;
  // The path is copied into a new BSTR before the old one is freed, so a failed allocation leaves
  // m_bstrSource unchanged; the media type argument is ignored.
  if (std::char_traits<OLECHAR>::length(pszFileName) > kMaxPathLength)
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  if (m_bOpened) return VFW_E_WRONG_STATE;
  BSTR copy = SysAllocString(pszFileName);
  if (!copy) return E_OUTOFMEMORY;
  SysFreeString(m_bstrSource);
  m_bstrSource = copy;
  return OpenContainer();
}

STDMETHODIMP CKemusource::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  return ::GetCurFile(m_bstrSource, ppszFileName, pmt);
}

STDMETHODIMP CKemusource::SetFile(IXMLDOMNode* pFileNode) {
  if (!pFileNode) return E_POINTER;
  // The node name is checked before the open state, so a wrong node fails with the helper's error
  // even on an opened filter.
  HRESULT hr = XmlDomHelper::CheckNodeName(pFileNode, u"file");
  if (FAILED(hr)) return hr;
  if (m_bOpened) return VFW_E_WRONG_STATE;
  BSTR path = nullptr;
  hr = XmlDomHelper::GetAttribute(pFileNode, u"path", VT_BSTR, &path);
  if (FAILED(hr)) return hr;
  SysFreeString(m_bstrSource);
  // Takes over the BSTR returned by GetAttribute directly, without copying it.
  m_bstrSource = path;
  return OpenContainer();
}

HRESULT CKemusource::OpenContainer() {
  // Retry settings are read only when open-file support is on, which it is by default; a timeout
  // of zero replaces both values, so num=5 with timeout=0 becomes 3 retries at 10000 ms.
  const DWORD openFile = ReadSetting("kemu.decode.open.file", 1);
  DWORD retryCount = 0, retrySleep = 0;
  if (openFile) {
    retryCount = ReadSetting("decode.read_retry.num", 0);
    retrySleep = ReadSetting("decode.read_retry.timeout", 0);
    SourceTrace("CKemusource::OpenContainer(): Open file support %d %d\n", (int)retryCount, (int)retrySleep);
    if (retrySleep == 0) {
      retryCount = kDefaultRetryCount;
      retrySleep = kDefaultRetrySleepMs;
    }
  }
  if (!m_bstrSource) return E_POINTER;
  const std::string path = win32::WideToUtf8(std::u16string_view(m_bstrSource, SysStringLen(m_bstrSource)));
  // Set before Init so that a failed open still blocks any further open call.
  m_bOpened = true;
  if (!m_pReader->Init(path.c_str(), this, false, openFile != 0, retryCount, retrySleep)) return ReportOpenFailure();
  return CreatePins();
}

HRESULT CKemusource::ReportOpenFailure() {
  // Returns the reader's failure code either way; if ReportError has already run (m_reports above
  // 0), that message stands and no second EC_ERRORABORT is raised.
  const HRESULT hr = m_pReader->InitFailure();
  bool reported = false;
  {
    CAutoLock lock(&m_errorLock);
    reported = m_reports > 0;
  }
  if (!reported) {
    LPCWSTR text = hr == KEMU_E_NOT_KEMU_STREAM ? u"Not a KEMU stream" : u"Cannot open the KEMU source";
    ReportError(text, hr);
  }
  return hr;
}

// A stream constructor sets absent when it has nothing to serve; that pin is deleted and left
// null, while a failed construction returns a fixed HRESULT. The blank pin is always made and
// takes the video frame duration, or 0 without a video pin, so it has to follow the video pin.
HRESULT CKemusource::CreatePins() {
  HRESULT hr = S_OK;
  bool absent = false;
  m_pVideo = new (std::nothrow) CKEMUVideoStream(&hr, this, &absent);
  if (!m_pVideo || FAILED(hr)) return kVideoPinFailure;
  if (absent) {
    delete m_pVideo;
    m_pVideo = nullptr;
  }
  m_pAudio = new (std::nothrow) CKEMUAudioStream(&hr, this, &absent);
  if (!m_pAudio || FAILED(hr)) return kAudioPinFailure;
  if (absent) {
    delete m_pAudio;
    m_pAudio = nullptr;
  }
  m_pBlank = new (std::nothrow)
      CKEMUBlankStream(&hr, this, this, m_pVideo ? m_pVideo->FrameDuration() : 0);
  if (!m_pBlank || FAILED(hr)) return kBlankPinFailure;
  // The pins report no duration of their own.
  SetDuration(0);
  return S_OK;
}

STDMETHODIMP CKemusource::SetPipe(IXMLDOMNode* pPipeNode) {
  if (!pPipeNode) return E_POINTER;
  if (m_bOpened) return VFW_E_WRONG_STATE;
  // GetAttribute results are not checked: a missing attribute leaves its text null, and OpenFeed
  // then returns E_INVALIDARG.
  CAnsiAttribute path, ready, done;
  XmlDomHelper::GetAttribute(pPipeNode, u"path", XMLTYPE_ANSISTRING, &path.text);
  XmlDomHelper::GetAttribute(pPipeNode, u"kemuevent", XMLTYPE_ANSISTRING, &ready.text);
  XmlDomHelper::GetAttribute(pPipeNode, u"kemueventdone", XMLTYPE_ANSISTRING, &done.text);
  m_bOpened = true;
  HRESULT hr = OpenFeed(path.text, ready.text, done.text);
  if (FAILED(hr)) {
    ReportError(u"Cannot open the shared-memory feed", hr);
    return hr;
  }
  // The reader is initialised in feed mode, with no path and no retries.
  if (!m_pReader->Init(nullptr, this, true, false, 0, 0)) return ReportOpenFailure();
  return CreatePins();
}

// Opens the mapping, maps KEMU_FEED_MAPPING_SIZE bytes, then opens the ready and done events, each
// step only if the one before succeeded, so success is judged by m_hDone alone. On failure the
// last Win32 error is captured first, then everything opened so far is released.
HRESULT CKemusource::OpenFeed(LPCSTR mapping, LPCSTR readyEvent, LPCSTR doneEvent) {
  if (!mapping || !readyEvent || !doneEvent) return E_INVALIDARG;
  m_hMapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, mapping);
  if (m_hMapping)
    m_pView = static_cast<BYTE*>(MapViewOfFile(m_hMapping, FILE_MAP_ALL_ACCESS, 0, 0, KEMU_FEED_MAPPING_SIZE));
  if (m_pView) m_hReady = OpenEventA(EVENT_ALL_ACCESS, FALSE, readyEvent);
  if (m_hReady) m_hDone = OpenEventA(EVENT_ALL_ACCESS, FALSE, doneEvent);
  if (m_hDone) return S_OK;
  const DWORD error = GetLastError();
  CloseFeed();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// Closes each member only if it is set and then nulls them all, so it works on a partly opened
// feed and can run again in the destructor.
void CKemusource::CloseFeed() {
  if (m_pView) UnmapViewOfFile(m_pView);
  for (HANDLE h : {m_hMapping, m_hReady, m_hDone})
    if (h) CloseHandle(h);
  m_pView = nullptr;
  m_hMapping = m_hReady = m_hDone = nullptr;
}

// The view and handles stay owned by the filter and are valid only until CloseFeed runs.
KEMUSharedMemoryFeed CKemusource::GetSharedMemoryFeed() {
  KEMUSharedMemoryFeed feed;
  feed.pView = m_pView;
  feed.hReady = m_hReady;
  feed.hDone = m_hDone;
  return feed;
}

STDMETHODIMP CKemusource::GetDescription(IXMLDOMDocument* pDocument, IXMLDOMElement** ppElement) {
  if (!pDocument || !ppElement) return E_POINTER;
  *ppElement = nullptr;
  IXMLDOMElement* pElement = nullptr;
  HRESULT hr = CreateDescribedElement(pDocument, u"container", CLSID_Kemusource,
                                      {{u"type", u"movie"},
                                       {u"name", u"KEMU Decoder"},
                                       {u"mime-type", u"video/x-kemu"},
                                       {u"extensions", u"kemu"},
                                       {u"copyright", u"Copyright \u00A9 Ombrevia. All rights reserved."},
                                       {u"description", u"Decodes Ombrevia KEMU formats."}},
                                      &pElement);
  if (FAILED(hr)) return hr;
  hr = XmlDomHelper::AddPrivateHeader(pDocument, pElement, XmlDomHelper::OwnerIdentifier, kVersion);
  // On failure the element is released and *ppElement stays null, so a caller only ever receives a
  // fully built element.
  if (FAILED(hr)) {
    pElement->Release();
    return hr;
  }
  *ppElement = pElement;
  return S_OK;
}

// Accepts and ignores the stream node, where the base class returns E_NOTIMPL.
STDMETHODIMP CKemusource::SetStream(IXMLDOMNode*) { return S_OK; }

// Returns a new copy that the caller frees with SysFreeString, or S_FALSE with a null text when no
// error has been recorded.
STDMETHODIMP CKemusource::GetErrorText(BSTR* pText) {
  if (!pText) return E_POINTER;
  CAutoLock lock(&m_errorLock);
  *pText = nullptr;
  if (!m_bstrError) return S_FALSE;
  *pText = SysAllocStringLen(m_bstrError, SysStringLen(m_bstrError));
  return *pText ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CKemusource::GetReadReport(KEMUReadReport* pReport) {
  if (!pReport) return E_POINTER;
  *pReport = m_pReader->ReadReport();
  // S_FALSE means no open has been attempted yet; the report is copied in both cases.
  return m_bOpened ? S_OK : S_FALSE;
}

STDMETHODIMP CKemusource::StopReading() {
  m_pReader->Stop();
  return S_OK;
}

// Every call counts in m_reports and raises EC_ERRORABORT with hr, but only the first non-null
// text is kept for GetErrorText; the event is raised after the error lock is released.
HRESULT CKemusource::ReportError(LPCWSTR text, HRESULT hr) {
  {
    CAutoLock lock(&m_errorLock);
    ++m_reports;
    if (!m_bstrError && text) m_bstrError = SysAllocString(text);
  }
  NotifyEvent(EC_ERRORABORT, hr, 0);
  return S_OK;
}

bool CKemusource::VideoStreaming() const { return m_pVideo && m_pVideo->IsConnected(); }

bool CKemusource::HandOverMetadata(std::unique_ptr<FrameMetadataItem> item, HANDLE hWake) {
  // With no connected blank pin the item is destroyed when the function returns and true is
  // returned; otherwise the result of the blank pin's queue push is returned, with hWake passed
  // along.
  if (!m_pBlank || !m_pBlank->IsConnected()) return true;
  return m_pBlank->Queue().Push(std::move(item), hWake);
}

double CKemusource::VideoFrameRate() const {
  const CKEMUTrack* pTrack = m_pReader->VideoTrack();
  // 0.0 when the reader has no video track.
  return pTrack ? pTrack->m_frameRate : 0.0;
}
