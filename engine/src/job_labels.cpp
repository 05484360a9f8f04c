#include "job_labels.h"

#include "com_ref.h"
#include "job_document.h"
#include "job_runner.h"
#include "source_job.h"

#include <KEMUFormat.h>
#include <PluginInterfaces.h>
#include <DomWalk.h>
#include <XmlDomHelper.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace engine {
namespace {

DEFINE_GUID(LABEL_Timecode, 0x1F3C112C, 0x744A, 0x4763, 0x89, 0x14, 0x1B, 0x1B, 0x62, 0x2B, 0x5E, 0x86);
constexpr char kTimecodeLabelUuid[] = "1F3C112C-744A-4763-8914-1B1B622B5E86";

// The pair names under which Kemusource takes a frame's metadata in place of its timecode word.
bool IsMetadataPair(const CKEMUMetaPair& pair) {
  return (pair.m_nameLength == 9 && pair.NameBeginsWith("meta_atom", 9)) || pair.NameBeginsWith("atom", 4) ||
         pair.NameBeginsWith("mota", 4);
}

Ref<IXMLDOMDocument> NewDocument(std::string* pWhy) {
  IXMLDOMDocument* pDocument = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                      reinterpret_cast<void**>(&pDocument));
  if (FAILED(hr)) *pWhy = "cannot create an XML document: " + HrText(hr);
  return Ref<IXMLDOMDocument>(pDocument);
}

bool IsTimecodeLabel(IXMLDOMNode* pLabel) {
  GUID uuid = GUID_NULL;
  return XmlDomHelper::GetAttribute(pLabel, u"uuid", XMLTYPE_GUID, &uuid) == S_OK && uuid == LABEL_Timecode;
}

// The text of the label's first "timecode" element; false when it has none.
bool LabelTimecodeText(IXMLDOMNode* pLabel, std::string* pText) {
  IXMLDOMNodeList* pList = nullptr;
  Descendants(pLabel, u"timecode", &pList);
  Ref<IXMLDOMNodeList> list(pList);
  IXMLDOMNode* pNode = nullptr;
  if (!list || list->get_item(0, &pNode) != S_OK || !pNode) return false;
  Ref<IXMLDOMNode> node(pNode);
  BSTR text = nullptr;
  if (FAILED(node->get_text(&text))) return false;
  *pText = text ? win32::WideToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
  SysFreeString(text);
  return true;
}

// A source filter answers a label that is not its business with S_FALSE; only a failure stops the job.
HRESULT HandOver(IBaseFilter* pFilter, const char* filterName, IXMLDOMNode* pLabel, std::string* pWhy) {
  Ref<IPluginLabel> plugin = Query<IPluginLabel>(pFilter, IID_IPluginLabel);
  if (!plugin) return S_OK;
  const HRESULT hr = plugin->SetLabel(pLabel);
  if (FAILED(hr)) *pWhy = std::string(filterName) + " refuses it: " + CJobRunner::ErrorText(pFilter, hr);
  return hr;
}

}  // namespace

std::string SourceTimecodeLabel(const std::string& kemuPath) {
  DWORD word = 0;
  WalkKemuVideoFrames(kemuPath, [&word](const CKEMUFrameHeader& frame) {
    bool metadata = false;
    for (const CKEMUMetaPair& pair : frame.m_pairs) metadata = metadata || IsMetadataPair(pair);
    if (!metadata) word = frame.m_timecode;
    return false;
  });
  if (word == 0) return {};
  // Bits 24-31 hours, 16-23 minutes, 8-15 seconds, bit 7 drop frame, 0-6 frames; ';' marks drop-frame counting.
  char timecode[32];
  std::snprintf(timecode, sizeof timecode, "%02u:%02u:%02u%c%02u", unsigned(word >> 24), unsigned(word >> 16 & 0xFF),
                unsigned(word >> 8 & 0xFF), (word & 0x80) ? ';' : ':', unsigned(word & 0x7F));
  return std::string("<label uuid=\"") + kTimecodeLabelUuid + "\"><timecode>" + timecode + "</timecode></label>";
}

std::string TimecodeLabelProblem(const std::string& text, double frameRate) {
  // The clock form the writer converts, HH:MM:SS:FF (";" before the frames for drop-frame counting), optionally
  // at a rate of its own after "@", which the writer judges.
  const size_t at = text.find('@');
  const std::string clock = text.substr(0, at);
  if (at != std::string::npos) frameRate = std::strtod(text.c_str() + at + 1, nullptr);
  auto field = [&clock](size_t i) {
    return std::isdigit(static_cast<unsigned char>(clock[i])) && std::isdigit(static_cast<unsigned char>(clock[i + 1]))
               ? (clock[i] - '0') * 10 + (clock[i + 1] - '0')
               : -1;
  };
  const bool shaped = clock.size() == 11 && clock[2] == ':' && clock[5] == ':' && (clock[8] == ':' || clock[8] == ';');
  const int hours = shaped ? field(0) : -1, minutes = shaped ? field(3) : -1, seconds = shaped ? field(6) : -1,
            frames = shaped ? field(9) : -1;
  if (hours < 0 || minutes < 0 || seconds < 0 || frames < 0) return "not a timecode HH:MM:SS:FF";
  const long fps = frameRate > 0 && std::isfinite(frameRate) ? std::lround(std::ceil(frameRate - 0.01)) : 100;
  const std::string range = "00:00:00:01 to 23:59:59:" + std::to_string(fps - 1);
  if (hours > 23 || minutes > 59 || seconds > 59 || frames >= fps) return "out of range, " + range;
  // The writer takes a start at frame 0 for no start at all and would use the source's timecode.
  if (hours + minutes + seconds + frames == 0) return "a start at frame 0 counts as none, " + range;
  return {};
}

HRESULT HandOverJobLabels(IBaseFilter* pSource, IBaseFilter* pWriter,
                          const std::vector<Ref<IXMLDOMNode>>& jobLabels, const std::string& sourcePath,
                          double frameRate, std::string* pWhy) {
  std::vector<IXMLDOMNode*> labels;
  for (const Ref<IXMLDOMNode>& label : jobLabels) labels.push_back(label.get());
  bool timecode = false;
  for (IXMLDOMNode* label : labels) {
    if (!IsTimecodeLabel(label)) continue;
    timecode = true;
    std::string text;
    if (!LabelTimecodeText(label, &text)) {
      *pWhy = "the timecode label has no timecode element";
      return E_INVALIDARG;
    }
    if (const std::string problem = TimecodeLabelProblem(text, frameRate); !problem.empty()) {
      *pWhy = "timecode \"" + Excerpt(text) + "\": " + problem;
      return E_INVALIDARG;
    }
  }

  Ref<IXMLDOMDocument> made;
  Ref<IXMLDOMNode> madeLabel;
  const std::string sourceLabel = timecode || sourcePath.empty() ? std::string() : SourceTimecodeLabel(sourcePath);
  if (!sourceLabel.empty()) {
    made = NewDocument(pWhy);
    if (!made) return E_FAIL;
    BSTR xml = SysAllocString(win32::Utf8ToWide(sourceLabel).c_str());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = made->loadXML(xml, &loaded);
    SysFreeString(xml);
    IXMLDOMElement* pRoot = nullptr;
    if (SUCCEEDED(hr) && loaded == VARIANT_TRUE) hr = made->get_documentElement(&pRoot);
    Ref<IXMLDOMElement> root(pRoot);
    if (FAILED(hr) || !root) {
      *pWhy = "the source's timecode label cannot be made: " + HrText(FAILED(hr) ? hr : E_FAIL);
      return FAILED(hr) ? hr : E_FAIL;
    }
    madeLabel = Query<IXMLDOMNode>(root.get(), IID_IXMLDOMNode);
    labels.push_back(madeLabel.get());
  }

  for (IXMLDOMNode* label : labels) {
    HRESULT hr = HandOver(pSource, "the source", label, pWhy);
    if (SUCCEEDED(hr)) hr = HandOver(pWriter, "the movie writer", label, pWhy);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace engine
