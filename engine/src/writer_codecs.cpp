/*
 * Reads the movie writer's plug-in description, an XML DOM that IPluginSettings::GetDescription
 * fills, into WriterCodec values. ReadWriterCodecs takes each "codec" child. Codec reads its
 * attributes and child elements, and hands "video-profile" to Profile, "audio-profile-mp4" to
 * AacProfile, and numeric bounds to Range. Unknown elements are passed over, and values that
 * cannot be read keep their defaults. The Find functions then look codecs and profiles up by name
 * without regard to case.
 */
#include "writer_codecs.h"

#include "com_ref.h"

#include <WriterInterfaces.h>
#include <XmlDomHelper.h>

#include <algorithm>
#include <cctype>
#include <functional>

namespace engine {
namespace {

// Each char is cast to unsigned char before std::tolower, because a negative char, such as a byte
// of UTF-8 text, is undefined input to tolower.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Utf8(BSTR text) { return text ? win32::WideToUtf8(text) : std::string(); }

std::string NodeName(IXMLDOMNode* pNode) {
  BSTR name = nullptr;
  pNode->get_nodeName(&name);
  std::string text = Utf8(name);
  SysFreeString(name);
  return text;
}

// Visits only element children, each with its node name, so text and comment nodes are skipped. An
// item that cannot be fetched is skipped too, and a failed get_length leaves count 0.
void ForEachChildElement(IXMLDOMNode* pNode, const std::function<void(IXMLDOMNode*, const std::string&)>& visit) {
  IXMLDOMNodeList* pList = nullptr;
  if (FAILED(pNode->get_childNodes(&pList)) || !pList) return;
  Ref<IXMLDOMNodeList> list(pList);
  long count = 0;
  list->get_length(&count);
  for (long i = 0; i < count; ++i) {
    IXMLDOMNode* pChild = nullptr;
    if (list->get_item(i, &pChild) != S_OK || !pChild) continue;
    Ref<IXMLDOMNode> child(pChild);
    DOMNodeType type = NODE_INVALID;
    child->get_nodeType(&type);
    if (type == NODE_ELEMENT) visit(child.get(), NodeName(child.get()));
  }
}

std::string Attribute(IXMLDOMNode* pNode, const char16_t* name) {
  BSTR text = nullptr;
  // The BSTR starts null, so if the helper leaves it unset the value reads as "". SysFreeString
  // accepts null.
  XmlDomHelper::GetAttribute(pNode, name, VT_BSTR, &text);
  std::string value = Utf8(text);
  SysFreeString(text);
  return value;
}

std::string Text(IXMLDOMNode* pNode, const char16_t* name) {
  BSTR text = nullptr;
  XmlDomHelper::ReadElementText(pNode, name, VT_BSTR, &text);
  std::string value = Utf8(text);
  SysFreeString(text);
  return value;
}

// Marks the range present once the element exists, even if its text or attributes do not read. The
// default comes from the element text, and the bounds and step come from min, max and mod. For
// example, a default of 720 with max left at 0 gives minimum and maximum 720.
WriterRange Range(IXMLDOMNode* pNode, const char16_t* name) {
  WriterRange range;
  range.present = true;
  XmlDomHelper::ReadElementText(pNode, name, VT_UI4, &range.defaultValue);
  XmlDomHelper::GetAttribute(pNode, u"min", VT_UI4, &range.minimum);
  XmlDomHelper::GetAttribute(pNode, u"max", VT_UI4, &range.maximum);
  XmlDomHelper::GetAttribute(pNode, u"mod", VT_UI4, &range.step);
  // A range fixed at one value is written without its bounds.
  if (range.maximum == 0) range.minimum = range.maximum = range.defaultValue;
  return range;
}

WriterProfile Profile(IXMLDOMNode* pNode) {
  WriterProfile profile;
  profile.name = Text(pNode, u"video-profile");
  profile.uuid = Attribute(pNode, u"uuid");
  ForEachChildElement(pNode, [&](IXMLDOMNode* pChild, const std::string& name) {
    ULONG value = 0;
    // Width and height are set only when the text reads as an unsigned number, so a bad value
    // leaves 0.
    if (name == "frame-width" && SUCCEEDED(XmlDomHelper::ReadElementText(pChild, u"frame-width", VT_UI4, &value)))
      profile.width = static_cast<long>(value);
    if (name == "frame-height" && SUCCEEDED(XmlDomHelper::ReadElementText(pChild, u"frame-height", VT_UI4, &value)))
      profile.height = static_cast<long>(value);
    if (name == "frame-rate") XmlDomHelper::ReadElementText(pChild, u"frame-rate", VT_R8, &profile.frameRate);
    // Any text but exactly "Interlaced" (case counts here) leaves interlaced false.
    if (name == "frame-mode") profile.interlaced = Text(pChild, u"frame-mode") == "Interlaced";
  });
  return profile;
}

WriterAacProfile AacProfile(IXMLDOMNode* pNode) {
  WriterAacProfile profile;
  profile.name = Text(pNode, u"audio-profile-mp4");
  ForEachChildElement(pNode, [&](IXMLDOMNode* pChild, const std::string& name) {
    ULONG value = 0;
    if (name == "audio-rate" && SUCCEEDED(XmlDomHelper::ReadElementText(pChild, u"audio-rate", VT_UI4, &value)))
      profile.bitRate = value;
  });
  return profile;
}

WriterCodec Codec(IXMLDOMNode* pNode) {
  WriterCodec codec;
  codec.name = Attribute(pNode, u"name");
  codec.type = Attribute(pNode, u"type");
  codec.uuid = Attribute(pNode, u"uuid");
  ForEachChildElement(pNode, [&](IXMLDOMNode* pChild, const std::string& name) {
    // Profiles and AAC profiles build up in document order, while a repeated video-rate,
    // frame-width or frame-height element replaces the earlier one.
    if (name == "video-profile") codec.profiles.push_back(Profile(pChild));
    if (name == "video-rate") codec.videoRate = Range(pChild, u"video-rate");
    if (name == "frame-width") codec.frameWidth = Range(pChild, u"frame-width");
    if (name == "frame-height") codec.frameHeight = Range(pChild, u"frame-height");
    if (name == "audio-profile-mp4") codec.aacProfiles.push_back(AacProfile(pChild));
    // A rate that does not parse, or is zero or negative, is dropped, so frameRates holds only
    // positive values.
    double rate = 0;
    if (name == "frame-rate" && SUCCEEDED(XmlDomHelper::ReadElementText(pChild, u"frame-rate", VT_R8, &rate)) &&
        rate > 0)
      codec.frameRates.push_back(rate);
  });
  return codec;
}

}  // namespace

bool WriterCodec::IsDirectConvert() const {
  static const std::string kSuffix = " Direct Convert";
  // The name must be longer than the suffix, so " Direct Convert" alone does not count, while
  // "DV25 Direct Convert" does. The match is case-sensitive, unlike FindWriterCodec.
  return name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

HRESULT ReadWriterCodecs(IBaseFilter* pWriter, std::vector<WriterCodec>* pCodecs, std::string* pWhy) {
  // Cleared first, so every failure leaves the caller an empty list and not the old entries.
  pCodecs->clear();
  Ref<IPluginSettings> settings = Query<IPluginSettings>(pWriter, IID_IPluginSettings);
  if (!settings) {
    *pWhy = "the movie writer offers no plug-in description";
    return E_NOINTERFACE;
  }
  IXMLDOMDocument* pDocument = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                reinterpret_cast<void**>(&pDocument));
  Ref<IXMLDOMDocument> document(pDocument);
  if (FAILED(hr)) {
    *pWhy = "cannot create an XML document: " + HrText(hr);
    return hr;
  }
  IXMLDOMNode* pDescription = nullptr;
  hr = settings->GetDescription(document.get(), &pDescription);
  Ref<IXMLDOMNode> description(pDescription);
  // A success code with a null node still fails, with E_FAIL, so every return that sets pWhy
  // carries a failure HRESULT.
  if (FAILED(hr) || !description) {
    *pWhy = "the movie writer gives no description: " + HrText(hr);
    return FAILED(hr) ? hr : E_FAIL;
  }
  ForEachChildElement(description.get(), [&](IXMLDOMNode* pChild, const std::string& name) {
    if (name == "codec") pCodecs->push_back(Codec(pChild));
  });
  return S_OK;
}

const WriterCodec* FindWriterCodec(const std::vector<WriterCodec>& codecs, const std::string& name) {
  // When two codecs share a name up to case, the first in description order wins.
  for (const WriterCodec& codec : codecs)
    if (SameText(codec.name, name)) return &codec;
  return nullptr;
}

const WriterProfile* FindWriterProfile(const WriterCodec& codec, const std::string& name) {
  for (const WriterProfile& profile : codec.profiles)
    if (SameText(profile.name, name)) return &profile;
  return nullptr;
}

}  // namespace engine
