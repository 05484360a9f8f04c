// libFuzzer target for the XML DOM layer: the input is loaded as a job or settings document would be, every
// node is visited through the DOM and read with the typed helper, and the tree is changed and reloaded while
// node objects are still held. A document that loads must serialise to text that loads again.
#include "XmlDomHelper.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kMaxDepth = 64;

void Visit(IXMLDOMNode* node, int depth, std::vector<IXMLDOMNode*>* held) {
  if (depth > kMaxDepth) return;
  BSTR text = nullptr;
  node->get_nodeName(&text);
  SysFreeString(text);
  text = nullptr;
  node->get_text(&text);
  SysFreeString(text);
  VARIANT value;
  node->get_nodeTypedValue(&value);
  VariantClear(&value);
  double number = 0;
  BSTR string = nullptr;
  GUID guid;
  if (XmlDomHelper::ReadElementText(node, u"rate", 5, &number) == S_OK) {}
  if (XmlDomHelper::ReadElementText(node, u"name", 8, &string) == S_OK) SysFreeString(string);
  string = nullptr;
  if (XmlDomHelper::GetAttribute(node, u"uuid", XMLTYPE_GUID, &guid) == S_OK) {}
  if (XmlDomHelper::GetAttribute(node, u"path", 8, &string) == S_OK) SysFreeString(string);

  IXMLDOMNamedNodeMap* attributes = nullptr;
  if (node->get_attributes(&attributes) == S_OK) {
    long length = 0;
    attributes->get_length(&length);
    for (long i = 0; i < length; i++) {
      IXMLDOMNode* attribute = nullptr;
      if (attributes->get_item(i, &attribute) == S_OK) held->push_back(attribute);
    }
    attributes->Release();
  }
  IXMLDOMNode* child = nullptr;
  node->get_firstChild(&child);
  while (child) {
    Visit(child, depth + 1, held);
    IXMLDOMNode* next = nullptr;
    child->get_nextSibling(&next);
    held->push_back(child);
    child = next;
  }
}

bool Load(IXMLDOMDocument* doc, BSTR xml) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr = doc->loadXML(xml, &ok);
  if ((hr == S_OK) != (ok == VARIANT_TRUE)) std::abort();
  IXMLDOMElement* root = nullptr;
  if ((doc->get_documentElement(&root) == S_OK) != (hr == S_OK)) std::abort();   // a failure leaves it empty
  if (root) root->Release();
  return hr == S_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IXMLDOMDocument* doc = nullptr;
  if (FAILED(msxml::CreateDOMDocument(nullptr, IID_IXMLDOMDocument, reinterpret_cast<void**>(&doc)))) std::abort();
  const std::u16string wide = win32::Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
  BSTR xml = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  const bool loaded = Load(doc, xml);
  SysFreeString(xml);

  std::vector<IXMLDOMNode*> held;
  Visit(doc, 0, &held);
  if (loaded) {
    BSTR markup = nullptr;
    if (doc->get_xml(&markup) != S_OK) std::abort();
    // With a DTD the limits on entity text depend on the document's size, which blank text changes.
    if (std::u16string_view(markup, SysStringLen(markup)).find(u"<!DOCTYPE") == std::u16string_view::npos) {
      IXMLDOMDocument* again = nullptr;
      msxml::CreateDOMDocument(nullptr, IID_IXMLDOMDocument, reinterpret_cast<void**>(&again));
      if (!Load(again, markup)) std::abort();
      again->Release();
    }
    SysFreeString(markup);

    IXMLDOMElement* root = nullptr;
    doc->get_documentElement(&root);
    BSTR query = SysAllocString(u"//*[1]");
    IXMLDOMNodeList* selected = nullptr;
    if (root->selectNodes(query, &selected) == S_OK) selected->Release();
    SysFreeString(query);
    XmlDomHelper::AddPrivateHeader(doc, root, XmlDomHelper::OwnerIdentifier, "1.0");
    BSTR replaced = SysAllocString(u"replaced");
    root->put_text(replaced);
    SysFreeString(replaced);
    root->Release();
  }
  // Held nodes outlive their tree.
  BSTR other = SysAllocString(u"<other/>");
  Load(doc, other);
  SysFreeString(other);
  doc->Release();
  for (IXMLDOMNode* node : held) {
    BSTR text = nullptr;
    node->get_xml(&text);
    SysFreeString(text);
    node->Release();
  }
  return 0;
}
