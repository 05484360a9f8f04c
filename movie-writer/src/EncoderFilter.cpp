#include "EncoderFilter.h"

#include "CodecList.h"
#include "CurFile.h"
#include "DomWalk.h"
#include "WriterTrace.h"
#include "XmlDomHelper.h"
#include "XmlTextAttributes.h"

#include <cstdio>
#include <new>
#include <string>

namespace {

constexpr size_t kMaxPathLength = 260;

struct Text {
  BSTR b = nullptr;
  ~Text() { SysFreeString(b); }
  BSTR* operator&() { return &b; }
};

std::string Utf8(LPCWSTR text) { return win32::WideToUtf8(text); }

bool HasName(IXMLDOMNode* pNode, LPCWSTR name) { return XmlDomHelper::CheckNodeName(pNode, name) == S_OK; }

// The text of a child element with that name, replacing *pText (the last one wins).
HRESULT TakeChildText(IXMLDOMNode* pChild, LPCWSTR name, BSTR* pText) {
  if (!HasName(pChild, name)) return S_OK;
  BSTR text = nullptr;
  HRESULT hr = XmlDomHelper::ReadElementText(pChild, name, VT_BSTR, &text);
  if (FAILED(hr)) return hr;
  if (text) {
    SysFreeString(*pText);
    *pText = text;
  }
  return S_OK;
}

}  // namespace

CEncoderFilter::CEncoderFilter(LPCSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, pLock, clsid), m_pFilterLock(pLock) {}

CEncoderFilter::~CEncoderFilter() { delete m_pPosition; }

CEncoderEx::CEncoderEx(LPCSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, const EncoderContainerDescription* pContainer,
                       HRESULT* phr)
    : CEncoderFilter(pName, pUnk, &m_csFilter, clsid), m_pContainer(pContainer) {
  m_outputVideoFormat.biSize = sizeof(BITMAPINFOHEADER);
  m_outputVideoFormat.biWidth = m_frameWidth;
  m_outputVideoFormat.biHeight = m_frameHeight;
  m_outputVideoFormat.biPlanes = 1;
  m_outputVideoFormat.biBitCount = 24;
  m_outputVideoFormat.biCompression = BI_RGB;
  m_audioFormat.wFormatTag = WAVE_FORMAT_PCM;
  m_audioFormat.nChannels = 2;
  m_audioFormat.nSamplesPerSec = 48000;
  m_audioFormat.nAvgBytesPerSec = 192000;
  m_audioFormat.nBlockAlign = 4;
  m_audioFormat.wBitsPerSample = 16;
  m_pFramewright = new (std::nothrow) CFramewright();
  m_pSoundwright = new (std::nothrow) CSoundwright();
  if ((!m_pFramewright || !m_pSoundwright) && phr) *phr = E_OUTOFMEMORY;
}

CEncoderEx::~CEncoderEx() {
  delete m_pVideoPin;
  delete m_pAudioPin;
  delete m_pThirdPin;
  SysFreeString(m_bstrTargetPath);
  delete m_pFramewright;
  delete m_pSoundwright;
  delete m_pCodecList;
  SysFreeString(m_bstrFrameWindowText);
}

STDMETHODIMP CEncoderEx::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  if (riid == IID_IPluginFile) return GetInterface(static_cast<IPluginFile*>(this), ppv);
  if (riid == IID_IPluginSettings) return GetInterface(static_cast<IPluginSettings*>(this), ppv);
  if (riid == IID_IPluginLabel) return GetInterface(static_cast<IPluginLabel*>(this), ppv);
  if ((riid == IID_IMediaPosition || riid == IID_IMediaSeeking) && m_pPosition)
    return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CEncoderEx::GetPinCount() {
  return (m_pVideoPin != nullptr) + (m_pAudioPin != nullptr) + (m_pThirdPin != nullptr);
}

CBasePin* CEncoderEx::GetPin(int n) {
  switch (n) {
    case 0: return m_pVideoPin;
    case 1: return m_pAudioPin;
    case 2: return m_pThirdPin;
    default: return nullptr;
  }
}

STDMETHODIMP CEncoderEx::Stop() {
  const HRESULT hr = CBaseFilter::Stop();
  m_bWriterStarted = FALSE;
  return hr;
}

STDMETHODIMP CEncoderEx::Pause() {
  const HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  if (m_bCanRun && m_bSourceQualifies) return hr;
  OutputDebugStringA("EncoderEX::Pause return E_FAIL.............\n");
  for (int i = 0, n = GetPinCount(); i < n; ++i)
    if (CBasePin* pPin = GetPin(i)) pPin->Inactive();
  return E_FAIL;
}

STDMETHODIMP CEncoderEx::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Running) return S_OK;
  if (m_bWriterStarted) return CBaseFilter::Run(tStart);
  HRESULT hr = InitVideoProcessing();
  if (FAILED(hr)) return hr;
  hr = InitAudioProcessing();
  if (FAILED(hr)) {
    m_bCanRun = FALSE;
    if (m_pAudioPin) EndOfStream(m_pAudioPin);
    if (m_pVideoPin) EndOfStream(m_pVideoPin);
    return hr;
  }
  hr = StartFileWriter();
  if (FAILED(hr)) return hr;
  m_bWriterStarted = TRUE;
  for (CEncoderInputPin* pPin : {static_cast<CEncoderInputPin*>(m_pVideoPin),
                                 static_cast<CEncoderInputPin*>(m_pAudioPin), m_pThirdPin})
    if (pPin) pPin->OpenGate();
  return CBaseFilter::Run(tStart);
}

// Hands every output that a processing chain has ready to encode; a refused output ends the drain with S_FALSE.
template <class Chain, class Encode>
static HRESULT DrainChain(Chain* pChain, Encode encode, const char* failureTrace) {
  for (;;) {
    BYTE* pData = nullptr;
    LONG cbData = 0;
    REFERENCE_TIME tData = 0;
    const HRESULT hr = pChain->GetSample(&pData, &cbData, &tData);
    if (FAILED(hr)) {
      WriterTrace(failureTrace, static_cast<unsigned>(hr));
      return hr;
    }
    if (!pData) return hr;
    if (FAILED(encode(pData, cbData, tData))) return S_FALSE;
  }
}

HRESULT CEncoderEx::DrainFramewright() {
  return DrainChain(
      m_pFramewright, [this](BYTE* p, LONG cb, REFERENCE_TIME t) { return EncodeVideoSample(p, cb, t); },
      "CPVEncoder::ReceiveVideo() : CVideoProcess::GetSample() failed: 0x%x\n");
}

HRESULT CEncoderEx::DrainSoundwright(const char* failureTrace) {
  return DrainChain(
      m_pSoundwright, [this](BYTE* p, LONG cb, REFERENCE_TIME t) { return EncodeAudioSample(p, cb, t); }, failureTrace);
}

HRESULT CEncoderEx::ReceiveVideo(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  if (!m_bWriterStarted || pSample->IsPreroll() == S_OK) return S_OK;
  REFERENCE_TIME tStart = 0, tStop = 0;
  pSample->GetTime(&tStart, &tStop);
  const LONG cbActual = pSample->GetActualDataLength();
  const LONG cbBuffer = pSample->GetSize();
  BYTE* pData = nullptr;
  HRESULT hr = pSample->GetPointer(&pData);
  if (FAILED(hr)) return hr;
  // A sample without data carries no picture (at most a metadata blob); a compressed stream's keeps its slot,
  // which the writer thread fills with a picture next to it.
  if (cbActual < 0 || (cbActual == 0 && !m_bDirectVideo)) return S_OK;
  if (m_bDirectVideo) return SUCCEEDED(EncodeVideoSample(pData, cbActual, tStart)) ? S_OK : S_FALSE;
  if (!m_pFramewright) return E_POINTER;
  hr = m_pFramewright->PutSample(pData, cbActual, cbBuffer, tStart, tStop);
  if (FAILED(hr)) {
    WriterTrace("CPVEncoder::ReceiveVideo() : CVideoProcess::PutSample() failed: 0x%x\n", static_cast<unsigned>(hr));
    return hr;
  }
  return DrainFramewright();
}

HRESULT CEncoderEx::ReceiveAudio(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  if (!m_bWriterStarted || pSample->IsPreroll() == S_OK) return S_OK;
  REFERENCE_TIME tStart = 0, tStop = 0;
  pSample->GetTime(&tStart, &tStop);
  const LONG cbActual = pSample->GetActualDataLength();
  BYTE* pData = nullptr;
  HRESULT hr = pSample->GetPointer(&pData);
  if (FAILED(hr)) return hr;
  if (cbActual <= 0) return S_OK;
  if (!m_pSoundwright) return E_POINTER;
  hr = m_pSoundwright->PutSample(pData, cbActual, tStart);
  if (FAILED(hr)) {
    WriterTrace("CEncoderEx::ReceiveAudio() : PutSample() failed\n");
    return hr;
  }
  return DrainSoundwright("CEncoderEx::ReceiveAudio() : GetSample() failed\n");
}

HRESULT CEncoderEx::EndOfVideoStream() {
  if (m_bDirectVideo || !m_pFramewright) return S_OK;
  if (m_pFramewright->SetFlushInProcess() != S_OK) return S_OK;
  return DrainFramewright();
}

HRESULT CEncoderEx::EndOfAudioStream() {
  if (!m_pSoundwright) return S_OK;
  if (m_pSoundwright->SetFlushInProcess() != S_OK) return S_OK;
  return DrainSoundwright("CEncoderEx::EndOfAudioStream() : GetSample() failed\n");
}

HRESULT CEncoderEx::EndOfStream(CBasePin* pPin) {
  if (!pPin) return E_POINTER;
  CAutoLock lock(&m_csFilter);
  CEncoderInputPin* pThis = nullptr;
  CEncoderInputPin* pOther = nullptr;
  BOOL* pThisEnded = nullptr;
  BOOL* pOtherEnded = nullptr;
  if (pPin == m_pVideoPin) {
    pThis = m_pVideoPin;
    pOther = m_pAudioPin;
    pThisEnded = &m_bVideoEnded;
    pOtherEnded = &m_bAudioEnded;
  } else if (pPin == m_pAudioPin) {
    pThis = m_pAudioPin;
    pOther = m_pVideoPin;
    pThisEnded = &m_bAudioEnded;
    pOtherEnded = &m_bVideoEnded;
  } else {
    return E_POINTER;
  }
  if (!pOther || !pOther->IsConnected()) {
    AllStreamsEnded();
    return pThis->BaseEndOfStream();
  }
  if (*pOtherEnded && !*pThisEnded) AllStreamsEnded();
  *pThisEnded = TRUE;
  if (!*pOtherEnded) return S_OK;
  pOther->BaseEndOfStream();
  return pThis->BaseEndOfStream();
}

HRESULT CEncoderEx::ReceiveMetadata(BYTE*, REFERENCE_TIME, REFERENCE_TIME) { return S_OK; }

HRESULT CEncoderEx::AllStreamsEnded() { return S_OK; }

STDMETHODIMP CEncoderEx::SetSettings(IXMLDOMNode* pContainer) {
  if (!pContainer) return E_POINTER;
  HRESULT hr = XmlDomHelper::CheckNodeName(pContainer, u"container");
  if (SUCCEEDED(hr) && m_pContainer) {
    Text type;
    type.b = SysAllocString(m_pContainer->type);
    hr = XmlDomHelper::CheckAttribute(pContainer, u"type", VT_BSTR, &type.b);
  }
  if (SUCCEEDED(hr)) hr = XmlDomHelper::CheckAttribute(pContainer, u"uuid", XMLTYPE_GUID, &m_clsid);
  if (FAILED(hr)) return hr;

  DomRef<IXMLDOMNodeList> codecs;
  hr = Descendants(pContainer, u"codec", &codecs);
  if (FAILED(hr)) return hr;
  hr = ForEachElement(codecs.p, [this](IXMLDOMNode* pCodec) {
    return m_pCodecList ? m_pCodecList->SetCodec(pCodec) : E_POINTER;
  });
  if (FAILED(hr)) return hr;

  DomRef<IXMLDOMNodeList> filters;
  const HRESULT hrFilters = Descendants(pContainer, u"filter", &filters);
  if (FAILED(hrFilters)) return hrFilters;
  // Each filter element goes to the chain of its kind; the result is that of the last call made.
  const HRESULT hrWalk = ForEachElement(filters.p, [this, &hr](IXMLDOMNode* pFilter) {
    Text type;
    GUID uuid = GUID_NULL;
    HRESULT hrRead = XmlDomHelper::GetAttribute(pFilter, u"type", VT_BSTR, &type);
    if (SUCCEEDED(hrRead)) hrRead = XmlDomHelper::GetAttribute(pFilter, u"uuid", XMLTYPE_GUID, &uuid);
    if (FAILED(hrRead)) return hrRead;
    const std::u16string_view kind = type.b ? std::u16string_view(type.b) : std::u16string_view();
    if (kind == u"audio" || uuid == FILTER_Audio) {
      hr = m_pSoundwright->SetFilter(pFilter);
    } else if (kind == u"video") {
      hr = m_pFramewright->SetFilter(pFilter);
      if (SUCCEEDED(hr)) m_bVideoFilterSet = TRUE;
    }
    return FAILED(hr) ? hr : S_OK;
  });
  return FAILED(hrWalk) ? hrWalk : hr;
}

STDMETHODIMP CEncoderEx::GetDescription(IXMLDOMDocument* pDocument, IXMLDOMNode** ppDescription) {
  if (!pDocument || !ppDescription || !m_pContainer) return E_POINTER;
  *ppDescription = nullptr;
  VARIANT none;
  VariantInit(&none);
  IXMLDOMElement* pContainer = nullptr;
  HRESULT hr = XmlDomHelper::CreateElement(pDocument, u"container", none, &pContainer);
  if (FAILED(hr)) return hr;
  hr = XmlDomHelper::SetAttribute(pContainer, u"uuid", XMLTYPE_GUID, &m_clsid);
  if (SUCCEEDED(hr))
    hr = SetTextAttributes(pContainer, {{u"type", m_pContainer->type},
                                        {u"name", m_pContainer->displayName},
                                        {u"mime-type", m_pContainer->mimeType},
                                        {u"extensions", m_pContainer->extensions},
                                        {u"copyright", m_pContainer->rightsNotice ? m_pContainer->rightsNotice : u""},
                                        {u"standard", m_pContainer->description}});
  if (SUCCEEDED(hr)) hr = m_pCodecList ? m_pCodecList->GetDescription(pDocument, pContainer) : E_POINTER;
  if (SUCCEEDED(hr)) hr = m_pSoundwright->GetFilter(pDocument, pContainer);
  if (SUCCEEDED(hr)) hr = m_pFramewright->GetFilter(pDocument, pContainer);
  if (SUCCEEDED(hr))
    hr = XmlDomHelper::AddPrivateHeader(pDocument, pContainer, XmlDomHelper::OwnerIdentifier, m_pContainer->version);
  if (SUCCEEDED(hr) && m_pContainer->exclusion) {
    DomRef<IXMLDOMNode> pPrivate;
    BSTR query = SysAllocString(u"private");
    hr = query ? pContainer->selectSingleNode(query, &pPrivate) : E_OUTOFMEMORY;
    SysFreeString(query);
    BSTR exclusion = SUCCEEDED(hr) && pPrivate ? SysAllocString(m_pContainer->exclusion) : nullptr;
    IXMLDOMElement* pExclude = nullptr;
    hr = exclusion ? XmlDomHelper::AppendElement(pDocument, pPrivate.p, u"exclude", VT_BSTR, &exclusion, &pExclude)
                   : E_FAIL;
    if (pExclude) {
      hr = SetTextAttributes(pExclude, {{u"name", u"Exclusion"}, {u"type", u"fixed"}});
      pExclude->Release();
    }
    SysFreeString(exclusion);
  }
  if (FAILED(hr)) {
    pContainer->Release();
    return hr;
  }
  *ppDescription = pContainer;
  return S_OK;
}

STDMETHODIMP CEncoderEx::SetFile(IXMLDOMNode* pFileNode) {
  if (!pFileNode) return E_POINTER;
  HRESULT hr = XmlDomHelper::CheckNodeName(pFileNode, u"file");
  if (FAILED(hr)) return hr;
  BSTR path = nullptr;
  hr = XmlDomHelper::GetAttribute(pFileNode, u"path", VT_BSTR, &path);
  if (hr == S_FALSE) hr = XmlDomHelper::GetAttribute(pFileNode, u"url", VT_BSTR, &path);
  if (FAILED(hr)) return hr;
  if (path) {
    SysFreeString(m_bstrTargetPath);
    m_bstrTargetPath = path;
  }
  DomRef<IXMLDOMNodeList> containers;
  hr = Descendants(pFileNode, u"container", &containers);
  if (FAILED(hr)) return hr;
  DomRef<IXMLDOMNode> container;
  hr = containers->get_item(0, &container) == S_OK ? SetSettings(container.p) : E_INVALIDARG;
  WriterTrace("CEncoderEx::SetFile() : %s\n", Utf8(m_bstrTargetPath).c_str());
  return hr;
}

STDMETHODIMP CEncoderEx::SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* /*pmt*/) {
  CAutoLock lock(&m_csFilter);
  WriterTrace("CEncoderEx::SetFileName() : %s\n", Utf8(pszFileName).c_str());
  if (!pszFileName) return E_POINTER;
  if (std::char_traits<OLECHAR>::length(pszFileName) > kMaxPathLength)
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  DomRef<IXMLDOMDocument> document;
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                reinterpret_cast<void**>(&document));
  if (FAILED(hr)) return hr;
  document->put_async(VARIANT_FALSE);
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocString(pszFileName);
  if (!source.bstrVal) return E_OUTOFMEMORY;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = document->load(source, &loaded);
  VariantClear(&source);
  if (hr != S_OK || loaded != VARIANT_TRUE) return E_INVALIDARG;
  DomRef<IXMLDOMNodeList> files;
  BSTR tag = SysAllocString(u"file");
  hr = tag ? document->getElementsByTagName(tag, &files) : E_OUTOFMEMORY;
  SysFreeString(tag);
  if (FAILED(hr)) return hr;
  DomRef<IXMLDOMNode> file;
  if (files->get_item(0, &file) != S_OK) return E_INVALIDARG;
  return SetFile(file.p);
}

STDMETHODIMP CEncoderEx::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  return ::GetCurFile(m_bstrTargetPath, ppszFileName, pmt);
}

STDMETHODIMP CEncoderEx::SetLabel(IXMLDOMNode* pLabel) {
  if (!pLabel) return E_POINTER;
  HRESULT hr = XmlDomHelper::CheckNodeName(pLabel, u"label");
  if (SUCCEEDED(hr)) hr = m_pSoundwright->SetLabel(pLabel);
  if (SUCCEEDED(hr)) hr = m_pFramewright->SetLabel(pLabel);
  if (FAILED(hr)) return hr;
  return ProcessTimeCodeLabel(pLabel);
}

// Label texts are converted at the writer's frame rate, so that their frame counts are frames of the movie.
HRESULT CEncoderEx::ProcessTimeCodeLabel(IXMLDOMNode* pLabel) {
  DomRef<IXMLDOMNodeList> children;
  if (FAILED(pLabel->get_childNodes(&children)) || !children) return E_INVALIDARG;
  GUID uuid = GUID_NULL;
  HRESULT hr = XmlDomHelper::GetAttribute(pLabel, u"uuid", XMLTYPE_GUID, &uuid);
  if (FAILED(hr)) return hr;

  if (uuid == LABEL_Timecode) {
    OutputDebugStringA("EncoderEx::ProcessTimeCodeLabel -- Encountered Time Code Label");
    Text timecode;
    hr = ForEachElement(children.p, [&](IXMLDOMNode* pChild) { return TakeChildText(pChild, u"timecode", &timecode.b); });
    if (FAILED(hr)) return hr;
    if (timecode.b) {
      const std::string line = "ProcessTimeCode Label -- Timecode string: " + Utf8(timecode.b) + "  \n";
      OutputDebugStringA(line.c_str());
      TimecodeConverter::Reset(&m_labelStartTimecode);
      hr = TimecodeConverter::Convert(&m_labelStartTimecode, TimecodeInputText, m_frameRate, 0, timecode.b);
      if (FAILED(hr)) return hr;
    }
  } else if (uuid == LABEL_Editor) {
    Text start, end;
    hr = ForEachElement(children.p, [&](IXMLDOMNode* pChild) {
      if (!HasName(pChild, u"editor")) return S_OK;
      return ForEachChildElement(pChild, [&](IXMLDOMNode* pMark) {
        HRESULT hrMark = TakeChildText(pMark, u"start", &start.b);
        return SUCCEEDED(hrMark) ? TakeChildText(pMark, u"end", &end.b) : hrMark;
      });
    });
    if (FAILED(hr)) return hr;
    if (start.b && end.b) {
      TimecodeRecord first, last;
      hr = TimecodeConverter::Convert(&first, TimecodeInputText, m_frameRate, 0, start.b);
      if (SUCCEEDED(hr)) hr = TimecodeConverter::Convert(&last, TimecodeInputText, m_frameRate, 0, end.b);
      if (FAILED(hr)) return hr;
      m_labelStartFrame = static_cast<LONG>(first.frameCount);
      m_labelEndFrame = static_cast<LONG>(last.frameCount);
      WriterTrace("SetLabel::: Start Frame = %d     Stop Frame = %d\n", static_cast<int>(m_labelStartFrame),
                  static_cast<int>(m_labelEndFrame));
    }
  }
  return S_OK;
}
