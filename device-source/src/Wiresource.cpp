/*
 * A source filter built on the DirectShow base classes that is set up from XML DOM nodes and feeds
 * a CCordavexSession's capture to a video pin, an optional audio pin and a blank pin. SetPipe
 * reads the remote path and, through SetStream, the device host and port, then starts the session
 * and makes the pins; SetFile or Load starts one without a remote path when none exists yet.
 * SetLabel reads the marks and flags into m_label and signals m_labelEvent, which the session
 * waits for. m_pinLock guards m_pVideo, m_labelLock guards the label and original path, and
 * m_errorLock guards the first error text that ReportError keeps.
 */
#include "Wiresource.h"

#include "CaptureErrors.h"
#include "CurFile.h"
#include "DomWalk.h"
#include "SourceTrace.h"
#include "TimecodeConverter.h"
#include "WiresourceLimits.h"
#include "XmlDomHelper.h"
#include "XmlTextAttributes.h"

#include <mutex>
#include <new>

namespace {

// A Blank pin that cannot be made.
constexpr HRESULT kBlankPinFailure = (HRESULT)0x8004025D;
const char* const kVersion = "6.1.53714.0";
// The first descendant element with that name; S_FALSE and null when there is none.
HRESULT FirstElement(IXMLDOMNode* pNode, LPCWSTR name, IXMLDOMNode** ppFound) {
  *ppFound = nullptr;
  // A missing list and a list without item 0 both give S_FALSE, so callers tell "missing" from
  // "failed" with hr != S_OK and SUCCEEDED(hr).
  DomRef<IXMLDOMNodeList> list;
  const HRESULT hr = Descendants(pNode, name, &list);
  if (FAILED(hr)) return hr;
  return list && list->get_item(0, ppFound) == S_OK && *ppFound ? S_OK : S_FALSE;
}

// A mark's text; refused when it does not convert at the frame rate.
HRESULT ReadMark(IXMLDOMNode* pElement, LPCWSTR name, double frameRate, CCaptureMark* pMark) {
  BSTR text = nullptr;
  HRESULT hr = XmlDomHelper::ReadElementText(pElement, name, VT_BSTR, &text);
  // With no text, the read's own result comes back and *pMark is left unchanged.
  if (FAILED(hr) || !text) return hr;
  const CCaptureMark mark = CCaptureMark::Text(std::u16string(text, SysStringLen(text)));
  SysFreeString(text);
  TimecodeRecord record;
  // The converted record is only a check: the mark is kept as text, and *pMark changes only when
  // it converts at this rate.
  hr = mark.Convert(frameRate, &record);
  if (FAILED(hr)) return hr;
  *pMark = mark;
  return S_OK;
}

// An optional element's value of the type; nothing changes when it is missing.
template <typename T>
HRESULT ReadOptional(IXMLDOMNode* pLabel, LPCWSTR name, int type, T* pValue) {
  DomRef<IXMLDOMNode> element;
  const HRESULT hr = FirstElement(pLabel, name, &element);
  // A missing element counts as success with *pValue untouched, so callers preset their defaults;
  // only real failures pass on.
  if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
  return XmlDomHelper::ReadElementText(element.p, name, type, pValue);
}

// A description that was made whole goes to the caller; else it goes, and the failure is returned.
HRESULT HandOutDescription(HRESULT hr, IXMLDOMElement* pElement, IXMLDOMElement** ppElement) {
  *ppElement = nullptr;
  // On failure the element is released here, so the caller never owns a half-built description; on
  // success its reference passes to *ppElement.
  if (FAILED(hr)) {
    if (pElement) pElement->Release();
    return hr;
  }
  *ppElement = pElement;
  return S_OK;
}

// A narrow attribute; S_FALSE when it is missing.
HRESULT ReadNarrowAttribute(IXMLDOMNode* pElement, LPCWSTR name, std::string* pText) {
  // The helper's string is owned here and freed with delete[] whether or not it was copied.
  char* text = nullptr;
  const HRESULT hr = XmlDomHelper::GetAttribute(pElement, name, XMLTYPE_ANSISTRING, &text);
  if (hr == S_OK && text) *pText = text;
  delete[] text;
  // S_OK with a null text is reported as missing (S_FALSE); other results pass through as they
  // are.
  return hr == S_OK && !text ? S_FALSE : hr;
}

}  // namespace

CUnknown* CWiresource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  static std::once_flag limits;
  // The environment's limits are applied once per process, before the first filter is built.
  std::call_once(limits, UseWiresourceLimitsFromEnvironment);
  auto* pFilter = new (std::nothrow) CWiresource(pUnk, phr);
  // phr is set here only when allocation fails; the constructor reports its own errors through
  // phr.
  if (!pFilter && phr) *phr = E_OUTOFMEMORY;
  return pFilter;
}

CWiresource::CWiresource(LPUNKNOWN pUnk, HRESULT* phr)
    : CSourceFilterBase(pUnk, phr, CLSID_Wiresource), m_labelEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  // The event resets manually and starts unsignalled, so once SetLabel sets it, every later wait
  // on it returns at once.
  if (!m_labelEvent && phr) *phr = E_OUTOFMEMORY;
}

CWiresource::~CWiresource() {
  // The video track ends the session's threads; then nothing feeds or reports any more.
  DestroyVideoPin();
  DestroyAudioPin();
  // The blank pin and the session go only after both track pins are gone.
  delete m_pBlank;
  m_pBlank = nullptr;
  m_session.reset();
  SysFreeString(m_errorText);
  if (m_labelEvent) CloseHandle(m_labelEvent);
}

STDMETHODIMP CWiresource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  CAutoLock lock(pStateLock());
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  if (riid == IID_IPluginFile) return GetInterface(static_cast<IPluginFile*>(this), ppv);
  if (riid == IID_IPluginPipe) return GetInterface(static_cast<IPluginPipe*>(this), ppv);
  if (riid == IID_IPluginError) return GetInterface(static_cast<IPluginError*>(this), ppv);
  // Hands out the object itself with a reference added, not a cast to an interface.
  if (riid == IID_Wiresource) {
    *ppv = this;
    AddRef();
    return S_OK;
  }
  return CSourceFilterBase::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CWiresource::Stop() {
  // Pacing stops before the base filter stops, as after an abort, so no pin is left waiting for
  // the other.
  m_pacing.Stop();
  return CSourceFilterBase::Stop();
}

STDMETHODIMP CWiresource::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
  if (!pszFileName) return E_POINTER;
  // The name is kept for GetCurFile even when the session below fails to start.
  m_currentFile = pszFileName;
  m_hasCurrentFile = true;
  SourceTrace("CWiresource::Load():\n%s\n", win32::WideToUtf8(pszFileName).c_str());
  return CreateSession("test");
}

STDMETHODIMP CWiresource::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  return ::GetCurFile(m_hasCurrentFile ? m_currentFile.c_str() : nullptr, ppszFileName, pmt);
}

STDMETHODIMP CWiresource::SetFile(IXMLDOMNode* pFileNode) {
  if (!pFileNode) return E_POINTER;
  HRESULT hr = XmlDomHelper::CheckNodeName(pFileNode, u"file");
  if (FAILED(hr)) return hr;
  std::string path;
  hr = ReadNarrowAttribute(pFileNode, u"path", &path);
  if (FAILED(hr)) return hr;
  m_currentFile = win32::Utf8ToWide(path);
  // A missing path (S_FALSE) leaves the name empty and marks that there is no current file.
  m_hasCurrentFile = hr == S_OK;
  // After a pipe the capture runs already: the file element only names it.
  if (m_session) return S_OK;
  // Without a pipe there is no remote path: the session does not start, the pins wait.
  return CreateSession(nullptr);
}

STDMETHODIMP CWiresource::SetPipe(IXMLDOMNode* pPipeNode) {
  if (!pPipeNode) return E_POINTER;
  HRESULT hr = XmlDomHelper::CheckNodeName(pPipeNode, u"pipe");
  if (FAILED(hr)) return hr;
  // A pipe is accepted only before any session exists; a file element after it only names the
  // file.
  if (m_session) return VFW_E_WRONG_STATE;
  std::string path, original;
  hr = ReadNarrowAttribute(pPipeNode, u"path", &path);
  // The path is required, so a missing one gives E_INVALIDARG; originalpath is optional and may
  // stay empty.
  if (hr != S_OK) return FAILED(hr) ? hr : E_INVALIDARG;
  hr = ReadNarrowAttribute(pPipeNode, u"originalpath", &original);
  if (FAILED(hr)) return hr;
  DomRef<IXMLDOMNode> stream;
  hr = FirstElement(pPipeNode, u"stream", &stream);
  if (hr != S_OK) return FAILED(hr) ? hr : E_INVALIDARG;
  hr = SetStream(stream.p);
  if (FAILED(hr)) return hr;
  m_remotePath = path;
  {
    // OriginalPath reads this from other threads under the same lock.
    std::lock_guard<std::mutex> hold(m_labelLock);
    m_originalPath = original;
  }
  return CreateSession(m_remotePath.c_str());
}

STDMETHODIMP CWiresource::SetStream(IXMLDOMNode* pStreamNode) {
  if (!pStreamNode) return E_POINTER;
  HRESULT hr = XmlDomHelper::CheckNodeName(pStreamNode, u"stream");
  if (SUCCEEDED(hr)) hr = XmlDomHelper::CheckAttribute(pStreamNode, u"uuid", XMLTYPE_GUID, &CLSID_Wiresource);
  if (FAILED(hr)) return hr;
  DomRef<IXMLDOMNodeList> protocols;
  hr = Descendants(pStreamNode, u"protocol", &protocols);
  if (FAILED(hr)) return hr;
  long count = 0;
  // At least one protocol is required; protocols without a connection element are skipped.
  if (!protocols || FAILED(protocols->get_length(&count)) || count == 0) return E_INVALIDARG;
  for (long i = 0; i < count; ++i) {
    DomRef<IXMLDOMNode> protocol, connection;
    if (protocols->get_item(i, &protocol) != S_OK || FirstElement(protocol.p, u"connection", &connection) != S_OK)
      continue;
    DomRef<IXMLDOMNodeList> children;
    if (FAILED(connection->get_childNodes(&children)) || !children) continue;
    long n = 0;
    children->get_length(&n);
    // Each host or port child overwrites the member, so the last one in document order wins.
    for (long c = 0; c < n; ++c) {
      DomRef<IXMLDOMNode> child;
      if (children->get_item(c, &child) != S_OK) continue;
      if (XmlDomHelper::CheckNodeName(child.p, u"host") == S_OK) {
        char* host = nullptr;
        if (SUCCEEDED(XmlDomHelper::ReadElementText(child.p, u"host", XMLTYPE_ANSISTRING, &host)) && host)
          m_host = host;
        delete[] host;
      } else if (XmlDomHelper::CheckNodeName(child.p, u"port") == S_OK) {
        // Preset to the current port, so a port that fails to parse keeps the value it had.
        ULONG port = m_port;
        if (SUCCEEDED(XmlDomHelper::ReadElementText(child.p, u"port", VT_UI4, &port))) m_port = port;
      }
    }
  }
  return S_OK;
}

HRESULT CWiresource::CreateSession(LPCSTR remotePath) {
  if (m_session) return VFW_E_WRONG_STATE;
  m_session.reset(new (std::nothrow) CCordavexSession(this));
  if (!m_session) return E_OUTOFMEMORY;
  const HRESULT hr = m_session->Start(remotePath);
  if (FAILED(hr)) return hr;
  return CreatePins();
}

HRESULT CWiresource::CreatePins() {
  HRESULT hr = S_OK;
  // The video pin is stored under m_pinLock before its hr is checked, so a pin whose constructor
  // failed is still deleted later.
  auto* pVideo = new (std::nothrow) CCordavexVideoStream(&hr, this, m_session.get());
  if (!pVideo) return E_OUTOFMEMORY;
  {
    std::lock_guard<std::mutex> hold(m_pinLock);
    m_pVideo = pVideo;
  }
  if (FAILED(hr)) return hr;
  if (m_audioWanted) {
    bool noTrack = false;
    m_pAudio = new (std::nothrow) CCordavexAudioStream(&hr, this, m_session.get(), &noTrack);
    if (!m_pAudio) return E_OUTOFMEMORY;
    if (FAILED(hr)) return hr;
    // A session without an audio track loses the audio pin at once, and the filter goes on with
    // video only.
    if (noTrack) DestroyAudioPin();
  }
  // The blank pin takes the video pin's frame duration; its failure is mapped to kBlankPinFailure.
  m_pBlank = new (std::nothrow) CCordavexBlankStream(&hr, this, pVideo->FrameDuration());
  if (!m_pBlank) return E_OUTOFMEMORY;
  return FAILED(hr) ? kBlankPinFailure : S_OK;
}

void CWiresource::DestroyVideoPin() {
  CCordavexVideoStream* pVideo;
  {
    std::lock_guard<std::mutex> hold(m_pinLock);
    // Taken and cleared under the lock, so ReportError and VideoStreaming see null from then on.
    pVideo = m_pVideo;
    m_pVideo = nullptr;
  }
  // Outside the lock: the track's end joins the capture's threads, which may be reporting.
  delete pVideo;
}

void CWiresource::DestroyAudioPin() {
  delete m_pAudio;
  m_pAudio = nullptr;
}

STDMETHODIMP CWiresource::SetLabel(IXMLDOMNode* pLabelNode) {
  const HRESULT hr = ReadLabel(pLabelNode);
  // The session waits for the label: it goes on with what the filter holds now.
  SetEvent(m_labelEvent);
  return hr;
}

HRESULT CWiresource::ReadLabel(IXMLDOMNode* pLabel) {
  if (!pLabel) return E_POINTER;
  HRESULT hr = XmlDomHelper::CheckNodeName(pLabel, u"label");
  if (SUCCEEDED(hr)) hr = XmlDomHelper::CheckAttribute(pLabel, u"uuid", XMLTYPE_GUID, &CLSID_WiresourceLabel);
  if (FAILED(hr)) return hr;
  // All four elements must be present, though the audio and video values themselves are optional;
  // a missing one gives E_INVALIDARG.
  for (LPCWSTR required : {u"markin", u"markout", u"audio", u"video"}) {
    DomRef<IXMLDOMNode> element;
    hr = FirstElement(pLabel, required, &element);
    if (hr != S_OK) return FAILED(hr) ? hr : E_INVALIDARG;
  }

  // Starts from the current label, so fields missing from this node keep their earlier values.
  CordavexLabel label = GetLabel();
  const double rate = DeviceFrameRate();
  DomRef<IXMLDOMNode> markIn, markOut;
  FirstElement(pLabel, u"markin", &markIn);
  FirstElement(pLabel, u"markout", &markOut);
  hr = ReadMark(markIn.p, u"markin", rate, &label.markIn);
  if (SUCCEEDED(hr)) hr = ReadMark(markOut.p, u"markout", rate, &label.markOut);
  if (FAILED(hr)) return hr;
  // Audio is read only while it is still wanted: once a label turns it off, no later label turns
  // it back on.
  if (m_audioWanted) {
    LONG audio = 1;
    hr = ReadOptional(pLabel, u"audio", VT_BOOL, &audio);
    if (FAILED(hr)) return hr;
    m_audioWanted = audio != 0;
  }
  // The VT_BOOL reads fill LONGs, preset from the current flags, which are then turned into bools.
  LONG video = 1, abort = label.abort, anamorphic = label.anamorphic;
  if (FAILED(hr = ReadOptional(pLabel, u"video", VT_BOOL, &video)) ||
      FAILED(hr = ReadOptional(pLabel, u"preroll", VT_R8, &label.preroll)) ||
      FAILED(hr = ReadOptional(pLabel, u"abort", VT_BOOL, &abort)) ||
      FAILED(hr = ReadOptional(pLabel, u"anamorphic", VT_BOOL, &anamorphic)) ||
      FAILED(hr = ReadOptional(pLabel, u"offset", VT_R8, &label.offset)))
    return hr;
  m_videoWanted = video != 0;
  label.abort = abort != 0;
  label.anamorphic = anamorphic != 0;
  DomRef<IXMLDOMNode> duration;
  // A duration replaces markout, and markin becomes None, so the capture is measured by its length
  // alone.
  if (FirstElement(pLabel, u"duration", &duration) == S_OK) {
    hr = ReadMark(duration.p, u"duration", rate, &label.markOut);
    if (FAILED(hr)) return hr;
    label.markIn = CCaptureMark::None();
  }
  {
    std::lock_guard<std::mutex> hold(m_labelLock);
    m_label = label;
  }
  // A pin whose stream runs stays until the graph stops: only a stopped filter loses one.
  bool stopped;
  {
    CAutoLock lock(pStateLock());
    stopped = IsStopped();
  }
  // Only a stopped filter destroys an unwanted pin; a running graph keeps it.
  if (stopped && !m_audioWanted) DestroyAudioPin();
  if (stopped && !m_videoWanted) DestroyVideoPin();

  CCordavexVideoStream* pVideo;
  {
    std::lock_guard<std::mutex> hold(m_pinLock);
    pVideo = m_pVideo;
  }
  if (pVideo) {
    TimecodeRecord in, out;
    label.markIn.Convert(rate, &in);
    label.markOut.Convert(rate, &out);
    // The duration is the frame count times the frame duration: 250 frames at 400000 per frame
    // give 100000000, which is 10 s in 100-ns units.
    SetDuration((LONGLONG)((double)CaptureFrameCount(in, out) * (double)pVideo->FrameDuration()));
  }
  return S_OK;
}

// Without a session the non-PAL rate is used.
double CWiresource::DeviceFrameRate() const { return CordavexFrameRate(m_session && m_session->IsPal()); }

CordavexLabel CWiresource::GetLabel() {
  std::lock_guard<std::mutex> hold(m_labelLock);
  return m_label;
}

std::string CWiresource::OriginalPath() {
  std::lock_guard<std::mutex> hold(m_labelLock);
  return m_originalPath;
}

STDMETHODIMP CWiresource::GetDescription(IXMLDOMDocument* pDocument, IXMLDOMElement** ppElement) {
  if (!pDocument || !ppElement) return E_POINTER;
  IXMLDOMElement* pElement = nullptr;
  HRESULT hr = CreateDescribedElement(
      pDocument, u"container", CLSID_Wiresource,
      {{u"type", u"movie"},
       {u"name", u"Cordavex"},
       {u"mime-type", u"video/raw"},
       {u"extensions", u"raw"},
       {u"copyright", u""},
       {u"description", u"Decodes MPEG1 System Stream, MPEG2 Program Stream and Ombrevia MPEG Format"}},
      &pElement);
  // The private header is added only to an element that was made.
  if (SUCCEEDED(hr)) hr = XmlDomHelper::AddPrivateHeader(pDocument, pElement, XmlDomHelper::OwnerIdentifier, kVersion);
  return HandOutDescription(hr, pElement, ppElement);
}

STDMETHODIMP CWiresource::GetStreamDescription(IXMLDOMDocument* pDocument, IXMLDOMElement** ppElement) {
  if (!pDocument || !ppElement) return E_POINTER;
  IXMLDOMElement* pElement = nullptr;
  HRESULT hr = CreateDescribedElement(pDocument, u"stream", CLSID_Wiresource,
                                      {{u"type", u"movie"},
                                       {u"name", u"Cordavex"},
                                       {u"content-type", u"video/raw"},
                                       {u"extensions", u"raw"},
                                       {u"copyright", u"Copyright \u00A9 Ombrevia. All rights reserved."},
                                       {u"description", u"Decodes using the Cordavex SDK"}},
                                      &pElement);
  IXMLDOMElement* pProtocol = nullptr;
  IXMLDOMElement* pConnection = nullptr;
  IXMLDOMElement* pEditor = nullptr;
  if (SUCCEEDED(hr))
    hr = CreateDescribedElement(
        pDocument, u"protocol", CLSID_CordavexProtocol,
        {{u"type", u"Cordavex"}, {u"role", u"destination"}, {u"name", u"Cordavex"}, {u"seperator", u"/"}}, &pProtocol);
  if (SUCCEEDED(hr)) hr = pElement->appendChild(pProtocol, nullptr);
  if (SUCCEEDED(hr)) hr = XmlDomHelper::AppendElement(pDocument, pProtocol, u"connection", 0, nullptr, &pConnection);
  if (SUCCEEDED(hr)) hr = SetTextAttributes(pConnection, {{u"type", u"pull"}, {u"name", u"Cordavex"}});
  if (SUCCEEDED(hr)) hr = XmlDomHelper::AppendElement(pDocument, pConnection, u"editor", 0, nullptr, &pEditor);
  if (SUCCEEDED(hr)) {
    const std::u16string editorClass = std::u16string(XmlDomHelper::OwnerIdentifier) + u".ui.CordavexDialog";
    hr = SetTextAttributes(pEditor,
                           {{u"type", u"dialog"}, {u"name", u"Cordavex Control"}, {u"class", editorClass.c_str()}});
  }
  // Each local child reference is released here, on success and failure alike, with null ones
  // skipped.
  for (IXMLDOMElement* pChild : {pEditor, pConnection, pProtocol})
    if (pChild) pChild->Release();
  if (SUCCEEDED(hr)) hr = XmlDomHelper::AddPrivateHeader(pDocument, pElement, XmlDomHelper::OwnerIdentifier, kVersion);
  return HandOutDescription(hr, pElement, ppElement);
}

STDMETHODIMP CWiresource::GetErrorText(BSTR* pText) {
  if (!pText) return E_POINTER;
  std::lock_guard<std::mutex> hold(m_errorLock);
  *pText = nullptr;
  if (!m_errorText) return S_FALSE;
  *pText = SysAllocStringLen(m_errorText, SysStringLen(m_errorText));
  return *pText ? S_OK : E_OUTOFMEMORY;
}

HRESULT CWiresource::ReportError(LPCWSTR text, HRESULT hr) {
  MarkFailed();
  {
    std::lock_guard<std::mutex> hold(m_pinLock);
    // The abort is signalled under m_pinLock, so the video pin cannot be destroyed while it is
    // signalled.
    if (m_pVideo && m_pVideo->Track()) m_pVideo->Track()->SignalAbort();
  }
  {
    std::lock_guard<std::mutex> hold(m_errorLock);
    // Only the first error text is kept; later reports still mark the failure and send the event.
    if (!m_errorText && text) m_errorText = SysAllocString(text);
  }
  NotifyErrorAbort(hr);
  return S_OK;
}

void CWiresource::Interrupt(LPCWSTR text) {
  ReportError(text, E_ABORT);
  // The failure alone lets the device go on sending: stopping the session ends its stream.
  if (m_session) m_session->Stop();
}

bool CWiresource::WaitingForTurn() const { return m_session && m_session->WaitingForTurn(); }

void CWiresource::MarkFailed() {
  m_failed = true;
  // No pin waits for the other after an abort.
  m_pacing.Stop();
}

void CWiresource::NotifyErrorAbort(HRESULT hr) { NotifyEvent(EC_ERRORABORT, hr, 0); }

std::u16string CWiresource::DiskFailureText(const std::string& file, HRESULT hr) {
  // A wording set through SetDiskFailureWording takes precedence over the built-in texts.
  if (const DiskFailureWording wording = m_diskFailureWording.load()) return win32::Utf8ToWide(wording(file, hr));
  // Both Win32 disk-full codes get the same sentence.
  if (hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL) || hr == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL))
    return u"Unable to write to disk: the disk is full";
  return u"Unable to write to disk";
}

void CWiresource::SetDiskFailureWording(DiskFailureWording wording) { m_diskFailureWording = wording; }

DWORD CWiresource::LastTimecode() const { return m_lastTimecode.load(); }

// Ends the feed by pushing a null item with no wake handle through the same path.
void CWiresource::EndBlankFeed() { FeedBlank(nullptr, nullptr); }

void CWiresource::FeedBlank(std::unique_ptr<FrameMetadataItem> item, HANDLE hWake) {
  // Items are dropped when there is no blank pin or it is not connected.
  if (m_pBlank && m_pBlank->IsConnected()) m_pBlank->Queue().Push(std::move(item), hWake);
}

bool CWiresource::VideoStreaming() const {
  std::lock_guard<std::mutex> hold(m_pinLock);
  return m_pVideo && m_pVideo->IsConnected();
}

double CWiresource::VideoFrameRate() const {
  std::lock_guard<std::mutex> hold(m_pinLock);
  // The frame duration is in 100-ns units: 400000 gives 25.0 frames per second, and a missing pin
  // or a zero duration gives 0.0.
  return m_pVideo && m_pVideo->FrameDuration() > 0 ? 10000000.0 / (double)m_pVideo->FrameDuration() : 0.0;
}
