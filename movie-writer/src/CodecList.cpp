#include "CodecList.h"

#include "DomWalk.h"
#include "EncoderFilter.h"
#include "XmlDomHelper.h"

#include <cmath>
#include <new>


double SnapCodecFrameRate(double rate) {
  static constexpr struct {
    double nominal;
    double exact[2];   // rates that stay as written
    double snapped;
  } kNtscRates[] = {
      {23.976, {23.976, 23.98}, 24000.0 / 1001},
      {29.97, {29.97, 29.97}, 30000.0 / 1001},
      {59.94, {59.94, 59.94}, 60000.0 / 1001},
  };
  for (const auto& entry : kNtscRates) {
    if (rate == entry.exact[0] || rate == entry.exact[1]) return rate;
    if (std::fabs(rate - entry.nominal) <= 0.01) return entry.snapped;
  }
  return rate;
}

HRESULT CCodecList::Add(std::unique_ptr<CCodecDescriptor> entry) {
  if (!entry) return E_POINTER;
  try {
    m_entries.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

CCodecDescriptor* CCodecList::Find(REFGUID uuid) const {
  for (const auto& entry : m_entries)
    if (entry->Uuid() == uuid) return entry.get();
  return nullptr;
}

HRESULT CCodecList::GetDescription(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent) {
  if (!pDocument || !pParent || m_entries.empty()) return E_POINTER;
  for (const auto& entry : m_entries) {
    const HRESULT hr = entry->GetDescription(pDocument, pParent);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CCodecList::ReadVideoParameter(IXMLDOMNode* pChild) {
  CEncoderEx& w = *m_pWriter;
  DWORD width = static_cast<DWORD>(w.m_frameWidth), height = static_cast<DWORD>(w.m_frameHeight);
  HRESULT hr = XmlDomHelper::ReadElementText(pChild, u"video-rate", VT_UI4, &w.m_videoBitRate);
  if (SUCCEEDED(hr)) hr = XmlDomHelper::ReadElementText(pChild, u"frame-width", VT_UI4, &width);
  if (SUCCEEDED(hr)) hr = XmlDomHelper::ReadElementText(pChild, u"frame-height", VT_UI4, &height);
  if (SUCCEEDED(hr)) hr = XmlDomHelper::ReadElementText(pChild, u"frame-rate", VT_R8, &w.m_frameRate);
  w.m_frameWidth = static_cast<LONG>(width);
  w.m_frameHeight = static_cast<LONG>(height);
  return hr;
}

HRESULT CCodecList::SetCodec(IXMLDOMNode* pCodec) {
  m_currentUuid = GUID_NULL;
  if (!pCodec || !m_pWriter) return E_POINTER;
  CEncoderEx& w = *m_pWriter;
  HRESULT hr = XmlDomHelper::GetAttribute(pCodec, u"uuid", XMLTYPE_GUID, &m_currentUuid);
  if (FAILED(hr)) return hr;
  BSTR type = nullptr;
  hr = XmlDomHelper::GetAttribute(pCodec, u"type", VT_BSTR, &type);
  if (FAILED(hr)) return hr;
  const std::u16string_view kind = type ? std::u16string_view(type) : std::u16string_view();
  if (kind == u"video" || kind == u"movie") hr = XmlDomHelper::GetAttribute(pCodec, u"uuid", XMLTYPE_GUID, &w.m_videoCodecId);
  if (SUCCEEDED(hr) && (kind == u"audio" || kind == u"movie"))
    hr = XmlDomHelper::GetAttribute(pCodec, u"uuid", XMLTYPE_GUID, &w.m_audioCodecId);
  SysFreeString(type);
  if (FAILED(hr)) return hr;

  hr = ForEachChildElement(pCodec, [&](IXMLDOMNode* pChild) {
    HRESULT hrChild = ReadVideoParameter(pChild);
    if (SUCCEEDED(hrChild) && XmlDomHelper::CheckNodeName(pChild, u"frame-window") == S_OK) {
      DWORD window = 0;
      if (SUCCEEDED(XmlDomHelper::ReadElementText(pChild, u"frame-window", VT_UI4, &window))) {
        w.m_frameWindow = window;
        // A number replaces a pattern read from an earlier element.
        SysFreeString(w.m_bstrFrameWindowText);
        w.m_bstrFrameWindowText = nullptr;
      } else {
        BSTR text = nullptr;
        hr = XmlDomHelper::ReadElementText(pChild, u"frame-window", VT_BSTR, &text);
        if (SUCCEEDED(hrChild) && text) {
          SysFreeString(w.m_bstrFrameWindowText);
          w.m_bstrFrameWindowText = text;
        }
      }
    }
    if (SUCCEEDED(hrChild)) hrChild = XmlDomHelper::ReadElementText(pChild, u"audio-rate", VT_UI4, &w.m_audioBitRate);
    // The wave format's fields are packed: read through copies.
    USHORT channels = w.m_audioFormat.nChannels, bits = w.m_audioFormat.wBitsPerSample;
    ULONG rate = w.m_audioFormat.nSamplesPerSec;
    if (SUCCEEDED(hrChild)) hrChild = XmlDomHelper::ReadElementText(pChild, u"channels", VT_UI2, &channels);
    if (SUCCEEDED(hrChild)) hrChild = XmlDomHelper::ReadElementText(pChild, u"sample-size", VT_UI2, &bits);
    if (SUCCEEDED(hrChild)) hrChild = XmlDomHelper::ReadElementText(pChild, u"sample-rate", VT_UI4, &rate);
    w.m_audioFormat.nChannels = channels;
    w.m_audioFormat.wBitsPerSample = bits;
    w.m_audioFormat.nSamplesPerSec = rate;
    if (SUCCEEDED(hrChild)) hrChild = ParseOption(pChild);
    return hrChild;
  });
  if (FAILED(hr)) return hr;
  w.m_frameRate = SnapCodecFrameRate(w.m_frameRate);
  return ParseFrameWindowText();
}

HRESULT CCodecList::ParseFrameWindowText() {
  CEncoderEx& w = *m_pWriter;
  if (!w.m_bstrFrameWindowText) return S_OK;
  const std::u16string_view text(w.m_bstrFrameWindowText, SysStringLen(w.m_bstrFrameWindowText));
  if (!text.empty() && text[0] == u'I') {
    const CCodecDescriptor* pEntry = Find(m_currentUuid);
    if (!pEntry) return S_FALSE;
    DWORD gopLength = 0, subLength = 0;
    if (pEntry->FindFrameWindowChoice(text, &gopLength, &subLength)) {
      w.m_frameWindow = gopLength;
      w.m_gopSubLength = subLength;
    }
    return S_OK;
  }
  std::string narrow;
  try {
    narrow = win32::WideToUtf8(text);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  DWORD n = 0;
  for (char c : narrow) {
    if (c < '0' || c > '9') break;
    n = n > 100000000 ? n : n * 10 + static_cast<DWORD>(c - '0');   // a GOP is never that long: stop growing
  }
  // Each later match overrides: 15 gives 5, 12 gives 4; a length that none divides keeps the sub-length.
  const struct {
    bool matches;
    DWORD subLength;
  } kRules[] = {{n % 2 == 0, 2}, {n % 3 == 0, 3}, {n % 4 == 0, 4}, {n % 5 == 0, 5}, {n == 1, 1}, {n == 2, 1}};
  for (const auto& rule : kRules)
    if (rule.matches) w.m_gopSubLength = rule.subLength;
  w.m_frameWindow = n;
  return S_OK;
}
