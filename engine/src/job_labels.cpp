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
#include <cstdint>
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

// The texts of the label's "timecode" child elements, in order: the writer takes the last.
std::vector<std::string> LabelTimecodeTexts(IXMLDOMNode* pLabel) {
  std::vector<std::string> texts;
  ForEachChildElement(pLabel, [&texts](IXMLDOMNode* pChild) {
    if (XmlDomHelper::CheckNodeName(pChild, u"timecode") != S_OK) return S_OK;
    BSTR text = nullptr;
    if (FAILED(pChild->get_text(&text))) return S_OK;
    texts.push_back(text ? win32::WideToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string());
    SysFreeString(text);
    return S_OK;
  });
  return texts;
}

constexpr double kDropFrameRate = 29.97;
// The highest rate the timecode converter counts a day of frames at in 32 bits.
constexpr double kMaxLabelRate = double(UINT32_MAX / 3600);

// The fields of a label's clock text HH:MM:SS:FF, and the rate its frames count at, as the writer converts it:
// drop-frame text (";" before the frames) at 29.97 whatever follows it, else at the rate after an "@", else at
// the source's.
struct LabelClock {
  int hours = 0, minutes = 0, seconds = 0, frames = 0;
  bool dropFrame = false;
  bool rateGiven = false;
  double rate = 0;
};

// False when the text has not that shape.
bool ParseLabelClock(const std::string& text, double frameRate, LabelClock* pClock) {
  const size_t at = text.find('@');
  const std::string clock = text.substr(0, at);
  if (clock.size() != 11 || clock[2] != ':' || clock[5] != ':' || (clock[8] != ':' && clock[8] != ';')) return false;
  int* fields[4] = {&pClock->hours, &pClock->minutes, &pClock->seconds, &pClock->frames};
  for (size_t i = 0; i < 4; ++i) {
    const char tens = clock[3 * i], units = clock[3 * i + 1];
    if (!std::isdigit(static_cast<unsigned char>(tens)) || !std::isdigit(static_cast<unsigned char>(units)))
      return false;
    *fields[i] = (tens - '0') * 10 + (units - '0');
  }
  pClock->dropFrame = clock[8] == ';';
  pClock->rate = pClock->dropFrame ? kDropFrameRate : frameRate;
  pClock->rateGiven = at != std::string::npos && !pClock->dropFrame;
  if (pClock->rateGiven) {
    const std::string rate = text.substr(at + 1);
    char* end = nullptr;
    pClock->rate = rate.empty() ? 0 : std::strtod(rate.c_str(), &end);
    if (end && *end != '\0') pClock->rate = 0;
  }
  return true;
}

// A source filter answers a label that is not its business with S_FALSE; only a failure stops the job.
HRESULT HandOver(IBaseFilter* pFilter, const char* filterName, IXMLDOMNode* pLabel, std::string* pWhy) {
  if (!pFilter) return S_OK;
  Ref<IPluginLabel> plugin = Query<IPluginLabel>(pFilter, IID_IPluginLabel);
  if (!plugin) return S_OK;
  const HRESULT hr = plugin->SetLabel(pLabel);
  if (FAILED(hr)) *pWhy = std::string(filterName) + " refuses it: " + CJobRunner::ErrorText(pFilter, hr);
  // E_INVALIDARG says that the label itself is unusable, which the engine judges before any filter sees it.
  return hr == E_INVALIDARG ? E_FAIL : hr;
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
  LabelClock clock;
  if (!ParseLabelClock(text, frameRate, &clock)) return "not a timecode HH:MM:SS:FF";
  if (clock.rateGiven && !(clock.rate > 0 && clock.rate <= kMaxLabelRate))
    return "the rate after @ is not a frame rate above 0";
  const long fps = clock.rate > 0 && std::isfinite(clock.rate) ? std::lround(std::ceil(clock.rate - 0.01)) : 100;
  if (clock.hours > 23 || clock.minutes > 59 || clock.seconds > 59 || clock.frames >= fps)
    return "out of range, 00:00:00:00 to 23:59:59:" + std::to_string(fps - 1);
  // A label drop-frame counting never reaches: the writer would find no frame for it and leave the movie without
  // a timecode track.
  if (clock.dropFrame && clock.minutes % 10 != 0 && clock.seconds == 0 && clock.frames < 2)
    return "drop-frame counting has no such frame: it skips the frames 00 and 01 of every minute but each tenth";
  return {};
}

bool StartsAtFrameZero(const std::string& text) {
  LabelClock clock;
  return ParseLabelClock(text, 0, &clock) && clock.hours + clock.minutes + clock.seconds + clock.frames == 0;
}

HRESULT HandOverJobLabels(IBaseFilter* pSource, IBaseFilter* pWriter,
                          const std::vector<Ref<IXMLDOMNode>>& jobLabels, const std::string& sourcePath,
                          double frameRate, std::string* pWhy) {
  std::vector<IXMLDOMNode*> labels;
  for (const Ref<IXMLDOMNode>& label : jobLabels) labels.push_back(label.get());
  bool timecode = false;
  for (IXMLDOMNode* label : labels) {
    if (!IsTimecodeLabel(label)) continue;
    const std::vector<std::string> texts = LabelTimecodeTexts(label);
    if (texts.empty()) {
      *pWhy = "the timecode label has no timecode element";
      return E_INVALIDARG;
    }
    for (const std::string& text : texts) {
      if (const std::string problem = TimecodeLabelProblem(text, frameRate); !problem.empty()) {
        *pWhy = "timecode \"" + Excerpt(text) + "\": " + problem;
        return E_INVALIDARG;
      }
    }
    // The writer keeps the last label's start, and takes a start at frame 0 for none, reading the source's
    // timecode instead: the engine then still makes the source's label.
    timecode = !StartsAtFrameZero(texts.back());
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
      return E_FAIL;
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
