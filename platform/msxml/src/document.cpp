// Document objects: creation, loading, saving and the factory members of IXMLDOMDocument.
#include "dom_internal.h"
#include "tree.h"

#include <libxml/parser.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <regex>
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

// The most attributes one element may carry. libxml2 compares each attribute of a start tag with every one
// before it: 40,000 attributes take seconds, 100,000 minutes.
constexpr size_t kMaxAttributes = 256;

// The markup of a document's text read ahead of the parser, in code units: bytes, or 16-bit units of UTF-16
// (told by its byte-order mark or by a first "<" in either byte order).
class CMarkupScan {
 public:
  CMarkupScan(const char* data, size_t size) : m_data(reinterpret_cast<const unsigned char*>(data)) {
    if (size >= 2) {
      const unsigned char a = m_data[0], b = m_data[1];
      if ((a == 0xFF && b == 0xFE) || (a == '<' && b == 0)) m_width = 2, m_bigEndian = false;
      if ((a == 0xFE && b == 0xFF) || (a == 0 && b == '<')) m_width = 2, m_bigEndian = true;
    }
    m_units = size / m_width;
  }

  // The line of the first start tag with more than kMaxAttributes attributes, 0 when there is none. Comments,
  // CDATA sections, processing instructions, declarations and quoted values are stepped over, so that only
  // the "=" between an attribute's name and its value counts.
  long LineOfCrowdedElement() {
    m_at = 0;
    m_line = 1;
    while (m_at < m_units) {
      if (Unit(m_at) != '<') {
        Step();
        continue;
      }
      if (StartsWith("<!--")) {
        SkipPast("-->");
      } else if (StartsWith("<![CDATA[")) {
        SkipPast("]]>");
      } else if (StartsWith("<?")) {
        SkipPast("?>");
      } else if (StartsWith("<!") || StartsWith("</")) {
        SkipTag(nullptr);
      } else {
        const long line = m_line;
        size_t attributes = 0;
        SkipTag(&attributes);
        if (attributes > kMaxAttributes) return line;
      }
    }
    return 0;
  }

 private:
  unsigned Unit(size_t i) const {
    if (m_width == 1) return m_data[i];
    const unsigned char* p = m_data + 2 * i;
    return m_bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  }
  void Step() {
    if (Unit(m_at) == '\n') ++m_line;
    ++m_at;
  }
  bool StartsWith(const char* text) const {
    for (size_t i = 0; text[i]; ++i)
      if (m_at + i >= m_units || Unit(m_at + i) != static_cast<unsigned char>(text[i])) return false;
    return true;
  }
  void SkipPast(const char* end) {
    while (m_at < m_units && !StartsWith(end)) Step();
    for (size_t i = 0; end[i] && m_at < m_units; ++i) Step();
  }
  // Steps past the tag's ">" outside quotes and brackets (a declaration's internal subset), counting the "="
  // outside quotes when pAttributes is given; stops early once they are too many.
  void SkipTag(size_t* pAttributes) {
    unsigned quote = 0;
    int depth = 0;
    Step();
    while (m_at < m_units) {
      const unsigned c = Unit(m_at);
      Step();
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '=' && pAttributes) {
        if (++*pAttributes > kMaxAttributes) return;
      } else if (c == '>' && depth <= 0) {
        return;
      }
    }
  }

  const unsigned char* m_data;
  size_t m_width = 1;
  bool m_bigEndian = false;
  size_t m_units = 0;
  size_t m_at = 0;
  long m_line = 1;
};

// The parser's words as one line of a message: its line breaks ("... indicate encoding !" then "Bytes: 0xFF ...")
// joined, and without the names of its functions and options, which mean nothing to whoever wrote the document.
std::string OneLineReason(const char* message) {
  std::string reason = message ? message : "";
  for (char& c : reason)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  static const std::regex kInternals(R"(^\s*xml[A-Z][A-Za-z0-9]* ?: *|[,;]? *use XML_PARSE_[A-Z_]+( option)?)");
  reason = std::regex_replace(reason, kInternals, "");
  static const std::regex kBlanks(R"(  +)");
  reason = std::regex_replace(reason, kBlanks, " ");
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  while (!reason.empty() && reason.front() == ' ') reason.erase(0, 1);
  return reason.empty() ? "not well formed" : reason;
}

// One parse on this thread: its first error, and the attributes that the document's own declarations give each
// element by default, which the markup scan does not see ahead.
struct CParseRun {
  ParseError* pFailure = nullptr;
  std::unordered_map<std::string, size_t> defaultAttributes;   // by element name, as declared
  startElementNsSAX2Func startElement = nullptr;
  attributeDeclSAXFunc attributeDecl = nullptr;
};
thread_local CParseRun* t_parse = nullptr;

// The first error: the parser goes on after it and reports what follows from it ("Premature end of data"), which
// says less.
void NoteParseError(void*, xmlErrorPtr error) {
  if (!t_parse || !error || error->level < XML_ERR_ERROR || !t_parse->pFailure->reason.empty()) return;
  t_parse->pFailure->reason = OneLineReason(error->message);
  t_parse->pFailure->line = error->line;
  t_parse->pFailure->linepos = error->int2;
}

// Ends the parse as a failure with the reason.
void RefuseParse(void* ctx, const std::string& reason) {
  auto parser = static_cast<xmlParserCtxtPtr>(ctx);
  ParseError* failure = t_parse->pFailure;
  if (failure->reason.empty()) {
    failure->reason = reason;
    // The document's own line, also where a parameter entity's text is being read.
    failure->line = parser->inputNr > 0 && parser->inputTab[0] ? parser->inputTab[0]->line : 0;
    failure->linepos = 0;
  }
  parser->wellFormed = 0;
  xmlStopParser(parser);
}

// Each default that a declaration gives an element is added to it at every start tag, where libxml2 compares it
// with every attribute before it: 50,000 of them take seconds.
void CountAttributeDeclaration(void* ctx, const xmlChar* element, const xmlChar* name, int type, int def,
                               const xmlChar* defaultValue, xmlEnumerationPtr tree) {
  if (defaultValue && def != XML_ATTRIBUTE_IMPLIED && def != XML_ATTRIBUTE_REQUIRED &&
      ++t_parse->defaultAttributes[reinterpret_cast<const char*>(element)] > kMaxAttributes) {
    if (tree) xmlFreeEnumeration(tree);
    RefuseParse(ctx, "more than " + std::to_string(kMaxAttributes) + " attributes are declared for an element");
    return;
  }
  t_parse->attributeDecl(ctx, element, name, type, def, defaultValue, tree);
}

// The attributes of a start tag with its defaults.
void CheckStartTag(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int namespaces,
                   const xmlChar** ns, int attributes, int defaulted, const xmlChar** values) {
  if (attributes > static_cast<int>(kMaxAttributes)) {
    RefuseParse(ctx, "an element has more than " + std::to_string(kMaxAttributes) + " attributes");
    return;
  }
  t_parse->startElement(ctx, localname, prefix, uri, namespaces, ns, attributes, defaulted, values);
}

}  // namespace

HRESULT CXmlNode::Load(const char* data, size_t size, const char* encoding, VARIANT_BOOL* isSuccessful,
                       const char* what) {
  xmlDocPtr parsed = nullptr;
  ParseError& failure = m_state->parseError;
  failure = {};
  failure.errorCode = E_FAIL;
  const long crowded = data && size > 0 && size <= INT_MAX ? CMarkupScan(data, size).LineOfCrowdedElement() : 0;
  if (crowded) {
    failure.reason = "an element has more than " + std::to_string(kMaxAttributes) + " attributes";
    failure.line = crowded;
    Trace(what, "line " + std::to_string(crowded) + ": " + failure.reason);
  } else if (data && size > 0 && size <= INT_MAX) {
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser) return E_OUTOFMEMORY;
    CParseRun run;
    run.pFailure = &failure;
    run.startElement = parser->sax->startElementNs;
    run.attributeDecl = parser->sax->attributeDecl;
    parser->sax->serror = NoteParseError;
    if (run.startElement) parser->sax->startElementNs = CheckStartTag;
    if (run.attributeDecl) parser->sax->attributeDecl = CountAttributeDeclaration;
    t_parse = &run;
    parsed = xmlCtxtReadMemory(parser, data, static_cast<int>(size), nullptr, encoding, kParseOptions);
    t_parse = nullptr;
    // A parse stopped by a limit may still hand back the tree built so far.
    if (parsed && !parser->wellFormed) {
      xmlFreeDoc(parsed);
      parsed = nullptr;
    }
    const char* refusal = nullptr;
    if (parsed && !parser->nsWellFormed)
      refusal = "undeclared namespace prefix";
    else if (parsed && !EntityTextWithinLimits(parsed, size))
      refusal = "entities expand to too much text";
    if (refusal) {
      xmlFreeDoc(parsed);
      parsed = nullptr;
      failure.reason = refusal;
      failure.line = failure.linepos = 0;
      Trace(what, refusal);
    } else if (!parsed) {
      if (failure.reason.empty()) failure.reason = "not well formed";
      Trace(what, "line " + std::to_string(failure.line) + ": " + failure.reason);
    }
    xmlFreeParserCtxt(parser);
  } else {
    failure.reason = size ? "the document is too large" : "the document is empty";
    Trace(what, size ? "too large" : "no text");
  }
  if (parsed) failure = {};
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
    m_state->parseError = {E_FAIL, "the file cannot be read", 0, 0};
    m_state->ReplaceTree(nullptr);
    return S_FALSE;
  }
  return Load(data.data(), data.size(), nullptr, isSuccessful, "load");
}

STDMETHODIMP CXmlNode::loadXML(BSTR bstrXML, VARIANT_BOOL* isSuccessful) {
  if (isSuccessful) *isSuccessful = VARIANT_FALSE;
  if (!IsXmlText(View(bstrXML))) {
    Trace("loadXML", "characters XML cannot hold");
    m_state->parseError = {E_FAIL, "characters XML cannot hold", 0, 0};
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

HRESULT GetParseError(IXMLDOMDocument* pDocument, ParseError* pError) {
  if (!pError) return E_POINTER;
  detail::CXmlNode* node = detail::CXmlNode::From(pDocument);
  if (!node) return E_INVALIDARG;
  *pError = node->State()->parseError;
  node->Release();
  return S_OK;
}

}  // namespace msxml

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
