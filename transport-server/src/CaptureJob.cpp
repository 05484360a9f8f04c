/*
 * Reads a capture job out of XML through MSXML. The path attribute of the first "file" element
 * becomes the remote path. Each element child of the first "label" element sets a mark, a flag or
 * a number according to its name. Marks converts the marks for a frame rate, and automation jobs
 * override them. ReportFailure and ErrorText share the error text under a lock, so threads can
 * report while the text is being read.
 */
#include "CaptureJob.h"

#include "com/ref.h"

#include <msxml.h>

namespace {

using com::Ref;

// Holds a BSTR copy of a literal for calls that take a BSTR, and frees it when it leaves scope.
struct CBstr {
  explicit CBstr(const char16_t* text) : value(SysAllocString(text)) {}
  ~CBstr() { SysFreeString(value); }
  BSTR value;
};

// The first element of the document with this name, or null.
Ref<IXMLDOMNode> FirstElement(IXMLDOMDocument* document, const char16_t* name) {
  CBstr tag(name);
  IXMLDOMNodeList* pList = nullptr;
  if (FAILED(document->getElementsByTagName(tag.value, &pList)) || !pList) return nullptr;
  Ref<IXMLDOMNodeList> list(pList);
  IXMLDOMNode* pNode = nullptr;
  // Only S_OK yields a node; an empty list gives null.
  if (list->get_item(0, &pNode) != S_OK) return nullptr;
  return Ref<IXMLDOMNode>(pNode);
}

std::u16string NodeName(IXMLDOMNode* node) {
  BSTR name = nullptr;
  node->get_nodeName(&name);
  std::u16string text = name ? std::u16string(name, SysStringLen(name)) : std::u16string();
  SysFreeString(name);
  return text;
}

}  // namespace

CCaptureJob::~CCaptureJob() { SysFreeString(m_errorText); }

// If MSXML cannot be created or the text does not load, the method returns and leaves every value
// as it was.
void CCaptureJob::SetFile(BSTR bstrXML) {
  IXMLDOMDocument* pDocument = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                              reinterpret_cast<void**>(&pDocument))))
    return;
  Ref<IXMLDOMDocument> document(pDocument);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (document->loadXML(bstrXML, &loaded) != S_OK || loaded != VARIANT_TRUE) return;

  Ref<IXMLDOMNode> file = FirstElement(document.get(), u"file");
  if (Ref<IXMLDOMElement> element = com::Query<IXMLDOMElement>(file.get(), IID_IXMLDOMElement)) {
    {
      CBstr name(u"path");
      VARIANT path;
      VariantInit(&path);
      // Only a string value counts; when the attribute is missing, the remote path and its flag
      // stay unchanged.
      if (element->getAttribute(name.value, &path) == S_OK && path.vt == VT_BSTR) {
        m_remotePath = win32::WideToUtf8(path.bstrVal);
        m_hasRemotePath = true;
      }
      VariantClear(&path);
    }
  }

  Ref<IXMLDOMNode> label = FirstElement(document.get(), u"label");
  if (!label) return;
  IXMLDOMNode* pChild = nullptr;
  label->get_firstChild(&pChild);
  // Children are read in document order, and non-element children are skipped. A later child
  // overrides an earlier one: markin then duration clears the mark-in, while duration then markin
  // keeps it.
  for (Ref<IXMLDOMNode> child(pChild); child;) {
    DOMNodeType type = NODE_INVALID;
    child->get_nodeType(&type);
    if (type == NODE_ELEMENT) {
      VARIANT value;
      VariantInit(&value);
      child->get_nodeTypedValue(&value);
      ReadLabelChild(NodeName(child.get()), value);
      VariantClear(&value);
    }
    IXMLDOMNode* pNext = nullptr;
    child->get_nextSibling(&pNext);
    child.reset(pNext);
  }
}

void CCaptureJob::ReadLabelChild(const std::u16string& name, const VARIANT& value) {
  // A value that is not a string reads as empty text, which sets a flag to false.
  const std::u16string text =
      value.vt == VT_BSTR && value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : u"";
  if (name == u"markin") {
    m_markIn = CCaptureMark::Text(text);
  } else if (name == u"markout") {
    m_markOut = CCaptureMark::Text(text);
  } else if (name == u"duration") {
    m_markOut = CCaptureMark::Text(text);
    m_markIn = CCaptureMark::None();
  } else if (name == u"automation") {
    // Only the exact, case-sensitive text "true" sets the flag; "True" or "1" clears it.
    m_automation = text == u"true";
  } else if (name == u"anamorphic") {
    m_anamorphic = text == u"true";
  } else if (name == u"preroll" || name == u"offset") {
    // A text that is no number leaves the value as it was.
    VARIANT number;
    VariantInit(&number);
    // The text is parsed with the user's locale, so the decimal separator follows that locale.
    if (SUCCEEDED(VariantChangeTypeEx(&number, &value, LOCALE_USER_DEFAULT, 0, VT_R8)))
      (name == u"preroll" ? m_preroll : m_offset) = number.dblVal;
  }
}

void CCaptureJob::Marks(double frameRate, TimecodeRecord* pMarkIn, TimecodeRecord* pMarkOut) const {
  m_markIn.Convert(frameRate, pMarkIn);
  m_markOut.Convert(frameRate, pMarkOut);
  // For automation jobs only the hours fields are overridden after conversion; the other converted
  // fields stay.
  if (m_automation) {
    pMarkIn->hours = kNoMarkIn;
    pMarkOut->hours = 8;
  }
}

std::u16string CCaptureJob::NoFramesText() const {
  return m_automation ? ::NoFramesText(CCaptureMark(), CCaptureMark()) : ::NoFramesText(m_markIn, m_markOut);
}

void CCaptureJob::ReportFailure(HRESULT hr, std::u16string_view text) {
  // The copy is allocated before the lock is taken. The old text is freed under the lock, so
  // ErrorText never copies freed memory.
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  std::lock_guard<std::mutex> guard(m_errorLock);
  SysFreeString(m_errorText);
  m_errorText = copy;
  m_storedResult.store(hr);
}

BSTR CCaptureJob::ErrorText() const {
  std::lock_guard<std::mutex> guard(m_errorLock);
  // Returns a new BSTR that the caller frees. When no text was reported it returns an empty
  // string.
  return m_errorText ? SysAllocStringLen(m_errorText, SysStringLen(m_errorText)) : SysAllocString(u"");
}
