#include "CodecDescriptor.h"

#include "XmlDomHelper.h"
#include "XmlTextAttributes.h"

#include <new>
#include <string>

const char16_t kHelpPageFolder[] = u"com/ombrevia/Zarn Server/Plugins/";

namespace {

// An element appended by a step, released when the step ends.
struct Element {
  IXMLDOMElement* p = nullptr;
  ~Element() {
    if (p) p->Release();
  }
  IXMLDOMElement** operator&() { return &p; }
};

// A text element; the text is copied into a BSTR for the DOM.
HRESULT AppendText(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent, LPCWSTR name, LPCWSTR text,
                   IXMLDOMElement** ppElement = nullptr) {
  BSTR value = SysAllocString(text);
  if (!value) return E_OUTOFMEMORY;
  const HRESULT hr = XmlDomHelper::AppendElement(pDocument, pParent, name, VT_BSTR, &value, ppElement);
  SysFreeString(value);
  return hr;
}

// "type", "name" and, when given, "unit" of a parameter element (null element: nothing was written).
HRESULT Describe(IXMLDOMElement* pElement, LPCWSTR type, LPCWSTR name, LPCWSTR unit) {
  if (!pElement) return S_OK;
  if (!unit) return SetTextAttributes(pElement, {{u"type", type}, {u"name", name}});
  return SetTextAttributes(pElement, {{u"type", type}, {u"name", name}, {u"unit", unit}});
}

HRESULT AppendNumber(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent, LPCWSTR name, DWORD value, LPCWSTR type,
                     LPCWSTR displayName, LPCWSTR unit, IXMLDOMElement** ppElement = nullptr) {
  Element element;
  HRESULT hr = XmlDomHelper::AppendElement(pDocument, pParent, name, VT_UI4, &value, &element);
  if (SUCCEEDED(hr)) hr = Describe(element.p, type, displayName, unit);
  if (SUCCEEDED(hr) && ppElement && element.p) {
    *ppElement = element.p;
    element.p = nullptr;
  }
  return hr;
}

HRESULT AppendBoolean(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent, LPCWSTR name, bool value,
                      LPCWSTR displayName, IXMLDOMElement** ppElement = nullptr) {
  LONG flag = value ? 1 : 0;
  Element element;
  HRESULT hr = XmlDomHelper::AppendElement(pDocument, pParent, name, VT_BOOL, &flag, &element);
  if (SUCCEEDED(hr)) hr = Describe(element.p, u"boolean", displayName, nullptr);
  if (SUCCEEDED(hr) && ppElement) {
    *ppElement = element.p;
    element.p = nullptr;
  }
  return hr;
}

HRESULT AppendExclusiveText(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent, LPCWSTR name, LPCWSTR text,
                            LPCWSTR displayName, LPCWSTR unit, IXMLDOMElement** ppElement = nullptr) {
  Element element;
  HRESULT hr = AppendText(pDocument, pParent, name, text, &element);
  if (SUCCEEDED(hr)) hr = Describe(element.p, u"exclusive", displayName, unit);
  if (SUCCEEDED(hr) && ppElement) {
    *ppElement = element.p;
    element.p = nullptr;
  }
  return hr;
}

template <class T>
HRESULT CopyList(const T* values, std::vector<T>* pList) {
  if (!values) return E_POINTER;
  try {
    pList->clear();
    for (; *values; ++values) pList->push_back(*values);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

const char16_t* ListType(size_t count) { return count > 1 ? u"exclusive" : u"fixed"; }

}  // namespace

// Copies a text into an owned string; E_POINTER for null, E_OUTOFMEMORY when it cannot be had.
static HRESULT CopyText(LPCWSTR text, std::u16string* pTarget) {
  if (!text) return E_POINTER;
  try {
    *pTarget = text;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CCodecDescriptor::Init(REFGUID uuid, LPCWSTR name, CodecDescriptorType type, LPCWSTR standard) {
  if (!name || !standard) return E_POINTER;
  HRESULT hr = CopyText(name, &m_name);
  if (SUCCEEDED(hr)) hr = CopyText(standard, &m_standard);
  if (FAILED(hr)) return hr;
  m_uuid = uuid;
  m_type = type;
  return S_OK;
}

HRESULT CCodecDescriptor::SetHelpPage(LPCWSTR page) {
  std::u16string text;
  HRESULT hr = CopyText(page, &text);
  if (SUCCEEDED(hr)) m_helpPage = std::move(text);
  return hr;
}

HRESULT CCodecDescriptor::SetExtension(LPCWSTR extension) {
  std::u16string text;
  HRESULT hr = CopyText(extension, &text);
  if (SUCCEEDED(hr)) m_extension = std::move(text);
  return hr;
}

// A value with its display name into one of the descriptor's optional items.
template <class T, class Item>
static HRESULT StoreNamed(T value, LPCWSTR displayName, std::optional<Item>* pTarget) {
  Item item{std::move(value), {}};
  HRESULT hr = CopyText(displayName, &item.displayName);
  if (SUCCEEDED(hr)) *pTarget = std::move(item);
  return hr;
}

HRESULT CCodecDescriptor::SetCodecRate(const CodecRange& range, LPCWSTR name) { return StoreNamed(range, name, &m_codecRate); }
HRESULT CCodecDescriptor::SetVideoRate(const CodecRange& range, LPCWSTR name) { return StoreNamed(range, name, &m_videoRate); }
HRESULT CCodecDescriptor::SetFrameWidthRange(const CodecRange& range, LPCWSTR name) {
  return StoreNamed(range, name, &m_frameWidthRange);
}
HRESULT CCodecDescriptor::SetFrameHeightRange(const CodecRange& range, LPCWSTR name) {
  return StoreNamed(range, name, &m_frameHeightRange);
}
HRESULT CCodecDescriptor::SetFrameWindowRange(const CodecRange& range, LPCWSTR name) {
  return StoreNamed(range, name, &m_frameWindowRange);
}
HRESULT CCodecDescriptor::SetFixedFrameWidth(LONG width, LPCWSTR name) { return StoreNamed(width, name, &m_fixedFrameWidth); }
HRESULT CCodecDescriptor::SetFixedFrameHeight(LONG height, LPCWSTR name) {
  return StoreNamed(height, name, &m_fixedFrameHeight);
}

HRESULT CCodecDescriptor::SetFrameRates(const double* rates, bool suggestive, LPCWSTR name) {
  std::vector<double> list;
  HRESULT hr = CopyList(rates, &list);
  if (SUCCEEDED(hr)) hr = StoreNamed(std::move(list), name, &m_frameRates);
  if (SUCCEEDED(hr)) m_frameRatesSuggestive = suggestive;
  return hr;
}

HRESULT CCodecDescriptor::SetFrameWindowChoices(const FrameWindowChoice* choices, LPCWSTR name) {
  if (!choices) return E_POINTER;
  std::vector<Choice> list;
  try {
    for (; choices->text; ++choices) list.push_back({choices->text, choices->gopLength, choices->subLength});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return StoreNamed(std::move(list), name, &m_frameWindowChoices);
}

HRESULT CCodecDescriptor::SetNumberList(const DWORD* values, LPCWSTR name, std::optional<Named<std::vector<DWORD>>>* pList) {
  std::vector<DWORD> list;
  HRESULT hr = CopyList(values, &list);
  return SUCCEEDED(hr) ? StoreNamed(std::move(list), name, pList) : hr;
}

HRESULT CCodecDescriptor::SetAudioRates(const DWORD* rates, LPCWSTR name) { return SetNumberList(rates, name, &m_audioRates); }
HRESULT CCodecDescriptor::SetChannels(const DWORD* counts, LPCWSTR name) { return SetNumberList(counts, name, &m_channels); }
HRESULT CCodecDescriptor::SetSampleRates(const DWORD* rates, LPCWSTR name) {
  return SetNumberList(rates, name, &m_sampleRates);
}
HRESULT CCodecDescriptor::SetSampleSizes(const DWORD* sizes, LPCWSTR name) {
  return SetNumberList(sizes, name, &m_sampleSizes);
}

HRESULT CCodecDescriptor::SetExtensions(const LPCWSTR* extensions, LPCWSTR name) {
  if (!extensions) return E_POINTER;
  std::vector<std::u16string> list;
  try {
    for (; *extensions; ++extensions) list.emplace_back(*extensions);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return StoreNamed(std::move(list), name, &m_extensions);
}

bool CCodecDescriptor::FindFrameWindowChoice(std::u16string_view text, DWORD* gopLength, DWORD* subLength) const {
  if (!m_frameWindowChoices) return false;
  for (const Choice& choice : m_frameWindowChoices->value) {
    if (choice.text == text) {
      *gopLength = choice.gopLength;
      *subLength = choice.subLength;
      return true;
    }
  }
  return false;
}

namespace {

// A range: the default as text, then "variable" with its bounds and step (bounds of 0 are left out).
template <class Named>
HRESULT AppendRange(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent, LPCWSTR name, const std::optional<Named>& range,
                    LPCWSTR unit, bool fixedWhenEqual = false) {
  if (!range) return S_OK;
  const CodecRange& r = range->value;
  Element element;
  const DWORD defaultValue = static_cast<DWORD>(r.defaultValue);
  HRESULT hr = XmlDomHelper::AppendElement(pDocument, pParent, name, VT_UI4, &defaultValue, &element);
  if (FAILED(hr) || !element.p) return hr;
  if (fixedWhenEqual && r.minimum == r.maximum) return Describe(element.p, u"fixed", range->displayName.c_str(), unit);
  hr = Describe(element.p, u"variable", range->displayName.c_str(), unit);
  const struct {
    LPCWSTR attribute;
    LONG value;
  } kBounds[] = {{u"min", r.minimum}, {u"max", r.maximum}, {u"mod", r.step}};
  for (const auto& bound : kBounds) {
    if (FAILED(hr)) break;
    const DWORD value = static_cast<DWORD>(bound.value);
    hr = XmlDomHelper::SetAttribute(element.p, bound.attribute, VT_UI4, &value);
  }
  return hr;
}

template <class Named>
HRESULT AppendFixed(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent, LPCWSTR name, const std::optional<Named>& fixed,
                    LPCWSTR unit) {
  if (!fixed) return S_OK;
  return AppendNumber(pDocument, pParent, name, static_cast<DWORD>(fixed->value), u"fixed", fixed->displayName.c_str(),
                      unit);
}

template <class Named>
HRESULT AppendNumberList(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent, LPCWSTR name,
                         const std::optional<Named>& list, LPCWSTR unit) {
  if (!list) return S_OK;
  HRESULT hr = S_OK;
  for (DWORD value : list->value) {
    hr = AppendNumber(pDocument, pParent, name, value, ListType(list->value.size()), list->displayName.c_str(), unit);
    if (FAILED(hr)) break;
  }
  return hr;
}

}  // namespace

HRESULT CCodecDescriptor::GetDescription(IXMLDOMDocument* pDocument, IXMLDOMNode* pParent) {
  if (!pDocument || !pParent) return E_POINTER;
  static const LPCWSTR kTypeNames[] = {u"video", u"audio", u"movie"};
  if (m_type < CodecTypeVideo || m_type > CodecTypeMovie) return E_INVALIDARG;
  VARIANT none;
  VariantInit(&none);
  Element codec;
  HRESULT hr = XmlDomHelper::CreateElement(pDocument, u"codec", none, &codec);
  if (FAILED(hr)) return hr;
  IXMLDOMElement* const e = codec.p;
  hr = XmlDomHelper::SetAttribute(e, u"uuid", XMLTYPE_GUID, &m_uuid);
  if (SUCCEEDED(hr))
    hr = SetTextAttributes(e, {{u"type", kTypeNames[m_type]}, {u"name", m_name.c_str()}, {u"standard", m_standard.c_str()}});
  if (SUCCEEDED(hr)) hr = AppendRange(pDocument, e, u"codec-rate", m_codecRate, u"bits/second");
  if (SUCCEEDED(hr)) hr = AppendRange(pDocument, e, u"video-rate", m_videoRate, u"bits/second", true);
  if (SUCCEEDED(hr)) hr = AppendRange(pDocument, e, u"frame-width", m_frameWidthRange, u"pixels");
  if (SUCCEEDED(hr)) hr = AppendFixed(pDocument, e, u"frame-width", m_fixedFrameWidth, u"pixels");
  if (SUCCEEDED(hr)) hr = AppendRange(pDocument, e, u"frame-height", m_frameHeightRange, u"pixels");
  if (SUCCEEDED(hr)) hr = AppendFixed(pDocument, e, u"frame-height", m_fixedFrameHeight, u"pixels");
  if (SUCCEEDED(hr) && m_frameRates) {
    const LPCWSTR type = m_frameRatesSuggestive ? u"suggestive" : ListType(m_frameRates->value.size());
    for (double rate : m_frameRates->value) {
      Element element;
      hr = XmlDomHelper::AppendElement(pDocument, e, u"frame-rate", VT_R8, &rate, &element);
      if (SUCCEEDED(hr)) hr = Describe(element.p, type, m_frameRates->displayName.c_str(), u"frames/second");
      if (FAILED(hr)) break;
    }
  }
  if (SUCCEEDED(hr)) {
    if (m_frameWindowRange) {
      hr = AppendRange(pDocument, e, u"frame-window", m_frameWindowRange, u"frames");
    } else if (m_frameWindowChoices) {
      for (const Choice& choice : m_frameWindowChoices->value) {
        hr = AppendExclusiveText(pDocument, e, u"frame-window", choice.text.c_str(),
                                 m_frameWindowChoices->displayName.c_str(), u"frames");
        if (FAILED(hr)) break;
      }
    }
  }
  if (SUCCEEDED(hr)) hr = AppendNumberList(pDocument, e, u"audio-rate", m_audioRates, u"bits/second");
  if (SUCCEEDED(hr)) hr = AppendNumberList(pDocument, e, u"channels", m_channels, u"channels");
  if (SUCCEEDED(hr)) hr = AppendNumberList(pDocument, e, u"sample-rate", m_sampleRates, u"Hz");
  if (SUCCEEDED(hr)) hr = AppendNumberList(pDocument, e, u"sample-size", m_sampleSizes, u"bits");
  if (SUCCEEDED(hr) && m_extension) {
    Element element;
    hr = AppendText(pDocument, e, u"extension", m_extension->c_str(), &element);
    if (SUCCEEDED(hr)) hr = Describe(element.p, u"fixed", u"Extension", nullptr);
  }
  if (SUCCEEDED(hr) && m_extensions) {
    for (const std::u16string& extension : m_extensions->value) {
      Element element;
      hr = AppendText(pDocument, e, u"extension", extension.c_str(), &element);
      if (SUCCEEDED(hr)) hr = Describe(element.p, u"exclusive", m_extensions->displayName.c_str(), nullptr);
      if (FAILED(hr)) break;
    }
  }
  if (SUCCEEDED(hr) && m_helpPage) {
    Element element;
    hr = AppendText(pDocument, e, u"manual", m_helpPage->c_str(), &element);
    const std::u16string path = kHelpPageFolder + *m_helpPage;
    if (SUCCEEDED(hr)) hr = SetTextAttributes(element.p, {{u"content-type", u"text/html"}, {u"path", path.c_str()}});
  }
  if (SUCCEEDED(hr)) hr = AppendOptions(pDocument, e);
  if (SUCCEEDED(hr)) {
    IXMLDOMNode* pAppended = nullptr;
    hr = pParent->appendChild(e, &pAppended);
    if (pAppended) pAppended->Release();
  }
  return hr;
}

HRESULT CFCPCodecDescriptor::AppendOptions(IXMLDOMDocument* pDocument, IXMLDOMElement* pCodec) {
  if (!pDocument || !pCodec) return E_POINTER;
  HRESULT hr = AppendBoolean(pDocument, pCodec, u"enable-stereo-audio-tracks", false, u"Enable Stereo Audio Tracks");
  if (SUCCEEDED(hr) && m_bigEndianOption)
    hr = AppendBoolean(pDocument, pCodec, u"audio-big-endian", false, u"Big Endian Audio Format");
  if (SUCCEEDED(hr) && m_quality) {
    const std::optional<Named<CodecRange>> quality = Named<CodecRange>{*m_quality, u"Quality"};
    hr = AppendRange(pDocument, pCodec, u"quality", quality, u"%");
  }
  if (SUCCEEDED(hr) && m_dnxhdQualityOption) {
    for (LPCWSTR level : {u"High", u"Medium", u"Low"}) {
      hr = AppendExclusiveText(pDocument, pCodec, u"DNXquality", level, u"DNxHD Quality Level", u"");
      if (FAILED(hr)) break;
    }
  }
  for (const VideoProfile* p = m_pVideoProfiles; SUCCEEDED(hr) && p && p->name; ++p) {
    Element profile;
    hr = AppendText(pDocument, pCodec, u"video-profile", p->name, &profile);
    if (SUCCEEDED(hr)) hr = XmlDomHelper::SetAttribute(profile.p, u"uuid", XMLTYPE_GUID, &p->uuid);
    if (SUCCEEDED(hr)) hr = SetTextAttributes(profile.p, {{u"type", u"exclusive"}, {u"name", u"Video Profile"}});
    if (SUCCEEDED(hr))
      hr = AppendNumber(pDocument, profile.p, u"frame-width", p->width, u"fixed", u"Frame Width", u"pixels");
    if (SUCCEEDED(hr))
      hr = AppendNumber(pDocument, profile.p, u"frame-height", p->height, u"fixed", u"Frame Height", u"pixels");
    if (SUCCEEDED(hr)) {
      Element rate;
      hr = XmlDomHelper::AppendElement(pDocument, profile.p, u"frame-rate", VT_R8, &p->rate, &rate);
      if (SUCCEEDED(hr)) hr = Describe(rate.p, u"fixed", u"Frame Rate", u"frames/second");
    }
    if (SUCCEEDED(hr)) {
      Element mode;
      hr = AppendText(pDocument, profile.p, u"frame-mode",
                      p->mode == FrameModeInterlaced ? u"Interlaced" : u"Progressive", &mode);
      if (SUCCEEDED(hr)) hr = Describe(mode.p, u"fixed", u"Frame Mode", u"");
    }
  }
  if (SUCCEEDED(hr) && m_fieldOrder) {
    static const LPCWSTR kFieldOrders[] = {u"Auto Detect", u"Upper Field First", u"Lower Field First"};
    const DWORD current = *m_fieldOrder < 3 ? *m_fieldOrder : 0;
    // The current choice first, then the other two in id order; id 0 writes no "id".
    DWORD order[3] = {current, 0, 0};
    for (DWORD id = 0, n = 1; id < 3; ++id)
      if (id != current) order[n++] = id;
    for (DWORD id : order) {
      Element element;
      hr = AppendExclusiveText(pDocument, pCodec, u"field-order", kFieldOrders[id], u"Field Order", nullptr, &element.p);
      if (SUCCEEDED(hr)) hr = XmlDomHelper::SetAttribute(element.p, u"id", VT_UI4, &id);
      if (FAILED(hr)) break;
    }
  }
  for (const AacProfile* p = m_pAacProfiles; SUCCEEDED(hr) && p && p->name; ++p) {
    Element profile;
    hr = AppendText(pDocument, pCodec, u"audio-profile-mp4", p->name, &profile);
    if (SUCCEEDED(hr)) hr = SetTextAttributes(profile.p, {{u"type", u"exclusive"}, {u"name", u"Audio Profile"}});
    if (SUCCEEDED(hr))
      hr = AppendNumber(pDocument, profile.p, u"audio-rate", p->bitRate, u"fixed", u"Audio Bit Rate", u"bits/second");
    if (SUCCEEDED(hr)) {
      Element channels;
      hr = XmlDomHelper::AppendElement(pDocument, profile.p, u"channels", VT_UI2, &p->channels, &channels);
      if (SUCCEEDED(hr)) hr = Describe(channels.p, u"fixed", u"Audio Channels", u"channels");
    }
    if (SUCCEEDED(hr))
      hr = AppendNumber(pDocument, profile.p, u"sample-rate", p->sampleRate, u"fixed", u"Audio Sample Rate", u"Hz");
  }
  if (SUCCEEDED(hr) && m_pTrackCounts) {
    size_t count = 0;
    while (m_pTrackCounts[count]) ++count;
    for (size_t i = 0; SUCCEEDED(hr) && i < count; ++i)
      hr = AppendNumber(pDocument, pCodec, u"tracks", m_pTrackCounts[i], ListType(count), u"Audio Tracks", u"tracks");
  }
  for (DWORD i = 1; SUCCEEDED(hr) && i <= m_audioTrackEnables; ++i) {
    const std::u16string name = u"Enable Audio Track " + win32::Utf8ToWide(std::to_string(i));
    Element enable;
    hr = AppendBoolean(pDocument, pCodec, u"enable-audio-track", i <= 2, name.c_str(), &enable.p);
    if (SUCCEEDED(hr)) hr = XmlDomHelper::SetAttribute(enable.p, u"number", VT_UI4, &i);
  }
  if (SUCCEEDED(hr)) {
    Element timecode;
    hr = AppendBoolean(pDocument, pCodec, u"timecode", false, u"Generate Timecode Track", &timecode.p);
    if (SUCCEEDED(hr)) hr = AppendBoolean(pDocument, timecode.p, u"timecode-visible", true, u"Timecode Visible");
    if (SUCCEEDED(hr))
      hr = AppendBoolean(pDocument, timecode.p, u"timecode-fcp-compatible", false,
                         u"Generate FCP Compatible Timecode Track");
  }
  if (SUCCEEDED(hr) && m_fastStartOption) hr = AppendBoolean(pDocument, pCodec, u"fast-start", false, u"Fast Start");
  if (SUCCEEDED(hr) && m_streamingOption) {
    Element streaming;
    hr = AppendBoolean(pDocument, pCodec, u"streaming", false, u"Streaming", &streaming.p);
    const struct {
      LPCWSTR text;
      DWORD value;
    } kHints[] = {{u"Basic", 2}, {u"Optimized for server", 3}};
    for (const auto& hint : kHints) {
      if (FAILED(hr)) break;
      Element element;
      hr = AppendExclusiveText(pDocument, streaming.p, u"hint", hint.text, u"Hinting type", nullptr, &element.p);
      if (SUCCEEDED(hr)) hr = XmlDomHelper::SetAttribute(element.p, u"value", VT_UI4, &hint.value);
    }
    for (DWORD size : {1450u, 512u, 1024u, 1466u}) {
      if (FAILED(hr)) break;
      hr = AppendNumber(pDocument, streaming.p, u"max-pack-size", size, u"exclusive", u"Maximum packet size", u"bytes");
    }
    for (DWORD duration : {100u, 20u, 30u, 50u, 200u, 500u}) {
      if (FAILED(hr)) break;
      hr = AppendNumber(pDocument, streaming.p, u"max-pack-dur", duration, u"exclusive", u"Maximum packet duration",
                        u"ms");
    }
  }
  return hr;
}
