// Document objects: creation, loading, saving and the factory members of IXMLDOMDocument.
#include "dom_internal.h"
#include "tree.h"

#include <libxml/parser.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <unordered_map>

namespace msxml::detail {

namespace {

// No network, no external entities or DTDs read (XML_PARSE_NOENT and XML_PARSE_DTDLOAD stay off), no
// substitution of entities into the tree.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// White space alone between markup is not kept, except under xml:space="preserve".
void DropBlankText(xmlDocPtr doc) {
  std::vector<xmlNodePtr> blanks;
  ForEachInTree(reinterpret_cast<xmlNodePtr>(doc), [&](xmlNodePtr n) {
    if (n->type == XML_TEXT_NODE && xmlIsBlankNode(n) && xmlNodeGetSpacePreserve(n->parent) != 1)
      blanks.push_back(n);
  });
  for (xmlNodePtr n : blanks) {
    xmlUnlinkNode(n);
    xmlFreeNode(n);
  }
}

// Entity references stay references in the tree, and their text is produced on demand: a small document that
// refers to a large entity many times would hand out far more text than it holds. As libxml2 itself does where
// it substitutes, text from entities is allowed up to 1 MB, or 5 times the document's size beyond that.
constexpr size_t kEntityTextAllowance = 1000000;
constexpr size_t kEntityAmplification = 5;

size_t SaturatingAdd(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// The text an entity reference stands for, as get_text gives it; external entities give none.
size_t EntityTextLength(xmlDocPtr doc, const xmlChar* name, std::unordered_map<const void*, size_t>* known,
                        int depth) {
  xmlEntityPtr entity = xmlGetDocEntity(doc, name);
  if (!entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY || depth > 16) return 0;
  if (auto it = known->find(entity); it != known->end()) return it->second;
  size_t length = 0;
  if (!entity->children && entity->content) length = static_cast<size_t>(xmlStrlen(entity->content));
  for (xmlNodePtr c = entity->children; c; c = c->next) {
    ForEachInTree(c, [&](xmlNodePtr n) {
      if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
        length = SaturatingAdd(length, static_cast<size_t>(xmlStrlen(n->content)));
      else if (n->type == XML_ENTITY_REF_NODE)
        length = SaturatingAdd(length, EntityTextLength(doc, n->name, known, depth + 1));
    });
  }
  (*known)[entity] = length;
  return length;
}

bool EntityTextWithinLimits(xmlDocPtr doc, size_t documentSize) {
  std::unordered_map<const void*, size_t> known;
  size_t total = 0;
  auto count = [&](xmlNodePtr n) {
    if (n->type == XML_ENTITY_REF_NODE) total = SaturatingAdd(total, EntityTextLength(doc, n->name, &known, 0));
  };
  ForEachInTree(reinterpret_cast<xmlNodePtr>(doc), [&](xmlNodePtr n) {
    count(n);
    if (n->type == XML_ELEMENT_NODE)
      for (xmlAttrPtr a = n->properties; a; a = a->next)
        for (xmlNodePtr c = a->children; c; c = c->next) count(c);
  });
  return total <= SaturatingAdd(kEntityTextAllowance, documentSize * kEntityAmplification);
}

struct CFileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

bool ReadFile(const std::string& path, std::string* data) {
  std::unique_ptr<FILE, CFileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    if (data->size() + n > INT_MAX) return false;   // libxml2 takes an int length
    data->append(chunk, n);
  }
  return !std::ferror(file.get());
}

void Trace(const char* method, const std::string& what) {
  OutputDebugStringA(("DOMDocument::" + std::string(method) + "() : " + what + "\n").c_str());
}

}  // namespace

HRESULT CXmlNode::Load(const char* data, size_t size, const char* encoding, VARIANT_BOOL* isSuccessful,
                       const char* what) {
  xmlDocPtr parsed = nullptr;
  if (data && size > 0 && size <= INT_MAX) {
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser) return E_OUTOFMEMORY;
    parsed = xmlCtxtReadMemory(parser, data, static_cast<int>(size), nullptr, encoding, kParseOptions);
    const char* refusal = nullptr;
    if (parsed && !parser->nsWellFormed)
      refusal = "undeclared namespace prefix";
    else if (parsed && !EntityTextWithinLimits(parsed, size))
      refusal = "entities expand to too much text";
    if (refusal) {
      xmlFreeDoc(parsed);
      parsed = nullptr;
      Trace(what, refusal);
    } else if (!parsed) {
      const xmlError* error = xmlCtxtGetLastError(parser);
      Trace(what, error && error->message ? "line " + std::to_string(error->line) + ": " + error->message
                                          : "not well formed");
    }
    xmlFreeParserCtxt(parser);
  } else {
    Trace(what, size ? "too large" : "no text");
  }
  if (parsed) DropBlankText(parsed);
  m_state->ReplaceTree(parsed);   // a failure leaves an empty document
  if (isSuccessful) *isSuccessful = parsed ? VARIANT_TRUE : VARIANT_FALSE;
  return parsed ? S_OK : S_FALSE;
}

STDMETHODIMP CXmlNode::load(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) {
  if (isSuccessful) *isSuccessful = VARIANT_FALSE;
  if (xmlSource.vt != VT_BSTR) return E_INVALIDARG;
  const std::string path = ToUtf8(xmlSource.bstrVal);
  std::string data;
  if (path.empty() || !ReadFile(path, &data)) {
    Trace("load", "cannot read " + path);
    m_state->ReplaceTree(nullptr);
    return S_FALSE;
  }
  return Load(data.data(), data.size(), nullptr, isSuccessful, "load");
}

STDMETHODIMP CXmlNode::loadXML(BSTR bstrXML, VARIANT_BOOL* isSuccessful) {
  if (isSuccessful) *isSuccessful = VARIANT_FALSE;
  if (!IsXmlText(View(bstrXML))) {
    Trace("loadXML", "characters XML cannot hold");
    m_state->ReplaceTree(nullptr);
    return S_FALSE;
  }
  const std::string text = ToUtf8(bstrXML);
  // The text is already decoded: whatever encoding its declaration names does not apply.
  return Load(text.data(), text.size(), "UTF-8", isSuccessful, "loadXML");
}

STDMETHODIMP CXmlNode::save(VARIANT destination) {
  if (destination.vt != VT_BSTR || SysStringLen(destination.bstrVal) == 0) return E_INVALIDARG;
  const std::string path = ToUtf8(destination.bstrVal);
  xmlChar* markup = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(m_node->doc, &markup, &size, "UTF-8");
  if (!markup) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    hr = E_ACCESSDENIED;
  } else {
    const bool written = std::fwrite(markup, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    if (std::fclose(file) != 0 || !written) hr = E_FAIL;
  }
  xmlFree(markup);
  if (FAILED(hr)) Trace("save", "cannot write " + path);
  return hr;
}

STDMETHODIMP CXmlNode::get_async(VARIANT_BOOL* isAsync) {
  if (!isAsync) return E_INVALIDARG;
  *isAsync = m_state->async;
  return S_OK;
}

STDMETHODIMP CXmlNode::put_async(VARIANT_BOOL isAsync) {
  m_state->async = isAsync;
  return S_OK;
}

STDMETHODIMP CXmlNode::get_documentElement(IXMLDOMElement** element) {
  if (!element) return E_INVALIDARG;
  return Wrap(m_state, xmlDocGetRootElement(m_node->doc), IID_IXMLDOMElement, reinterpret_cast<void**>(element));
}

HRESULT CXmlNode::NewNode(xmlNodePtr node, REFIID riid, void** ppv) {
  if (!node) return E_OUTOFMEMORY;
  m_state->AddOrphan(node);
  return Wrap(m_state, node, riid, ppv);
}

STDMETHODIMP CXmlNode::createElement(BSTR tagName, IXMLDOMElement** element) {
  if (!element) return E_INVALIDARG;
  *element = nullptr;
  const std::string name = ToUtf8(tagName);
  // Names with a prefix would need a namespace, which this layer does not create.
  if (!tagName || xmlValidateNCName(BAD_CAST name.c_str(), 0) != 0) return E_FAIL;
  return NewNode(xmlNewDocNode(m_node->doc, nullptr, BAD_CAST name.c_str(), nullptr), IID_IXMLDOMElement,
                 reinterpret_cast<void**>(element));
}

STDMETHODIMP CXmlNode::createTextNode(BSTR data, IXMLDOMText** text) {
  if (!text) return E_INVALIDARG;
  *text = nullptr;
  if (!IsXmlText(View(data))) return E_INVALIDARG;
  return NewNode(xmlNewDocText(m_node->doc, BAD_CAST ToUtf8(data).c_str()), IID_IXMLDOMText,
                 reinterpret_cast<void**>(text));
}

STDMETHODIMP CXmlNode::createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) {
  if (!node) return E_INVALIDARG;
  *node = nullptr;
  VARIANT kind;
  VariantInit(&kind);
  HRESULT hr = VariantChangeTypeEx(&kind, &type, 1033, 0, VT_I4);
  if (FAILED(hr)) return E_INVALIDARG;
  if (SysStringLen(namespaceURI) != 0) return E_NOTIMPL;
  const std::string text = ToUtf8(name);
  xmlNodePtr created = nullptr;
  switch (kind.lVal) {
    case NODE_ELEMENT:
      if (!name || xmlValidateNCName(BAD_CAST text.c_str(), 0) != 0) return E_FAIL;
      created = xmlNewDocNode(m_node->doc, nullptr, BAD_CAST text.c_str(), nullptr);
      break;
    case NODE_TEXT:   // the name is ignored; the node starts empty
      created = xmlNewDocText(m_node->doc, BAD_CAST "");
      break;
    case NODE_CDATA_SECTION:
      created = xmlNewCDataBlock(m_node->doc, BAD_CAST "", 0);
      break;
    case NODE_COMMENT:
      created = xmlNewDocComment(m_node->doc, BAD_CAST "");
      break;
    default:
      return E_INVALIDARG;
  }
  return NewNode(created, IID_IXMLDOMNode, reinterpret_cast<void**>(node));
}

}  // namespace msxml::detail

namespace msxml {

HRESULT CreateDOMDocument(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  detail::CDocState* state = detail::CDocState::Create();
  if (!state) return E_OUTOFMEMORY;
  HRESULT hr = detail::CXmlNode::Wrap(state, reinterpret_cast<xmlNodePtr>(state->Doc()), riid, ppv);
  state->Release();   // the document object holds it from here
  return hr;
}

bool RegisterClasses() {
  com::RegisterBuiltinClass(CLSID_DOMDocument, CreateDOMDocument);
  return true;
}

}  // namespace msxml
