// Shared pieces of the DOM layer: the state of one document, the node object and text conversions.
#pragma once

#include <msxml.h>
#include <msxml/parse_error.h>

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace msxml::detail {

// ---- Text ---------------------------------------------------------------------------------------------------

// False for text that XML 1.0 cannot hold (control characters, U+FFFE, U+FFFF, unpaired surrogates): such
// text would make the document unreadable, so it is refused where it enters.
bool IsXmlText(std::u16string_view text);
std::u16string_view View(BSTR text);   // null is empty
std::string ToUtf8(BSTR text);
// A new BSTR of UTF-8 text (null is empty); E_OUTOFMEMORY when it cannot be had.
HRESULT ToBstr(const char* utf8, BSTR* out);
HRESULT ToBstr(const xmlChar* utf8, BSTR* out);
// A value handed to the DOM as text: strings as they are; floats and doubles as the shortest text that reads
// back to the same value; everything else through VariantChangeTypeEx in US English. E_INVALIDARG for
// infinities, NaN and text that XML cannot hold.
HRESULT VariantToText(const VARIANT& value, std::string* utf8);
std::string ShortestRealText(double value, bool single);

// ---- Document state -----------------------------------------------------------------------------------------

// The libxml2 tree of one document and the bookkeeping that keeps node objects valid. Every node object holds
// a reference; the last one frees the tree. A node with a live object (node->_private) is never freed: when it
// leaves the tree it becomes an orphan, freed once no object refers to anything in its subtree.
class CDocState {
 public:
  static CDocState* Create();   // null when memory runs out
  void AddRef() { m_refs++; }
  void Release() {
    if (--m_refs == 0) delete this;
  }

  xmlDocPtr Doc() const { return m_doc; }
  // A node created by the document, not yet in its tree.
  void AddOrphan(xmlNodePtr node) { m_orphans.insert(node); }
  // The node entered the tree: it is no longer the root of a detached subtree.
  void Adopted(xmlNodePtr node) { m_orphans.erase(node); }
  // Unlinks the node and frees it, or keeps it as an orphan while objects refer into it.
  void Discard(xmlNodePtr node);
  // The last object of this node went away.
  void ObjectGone(xmlNodePtr node);
  // Puts a parsed tree (or a new empty one for null) in place of the current one.
  void ReplaceTree(xmlDocPtr parsed);
  // The document object, for nodes whose parent is the document.
  void* DocumentObject() const { return m_doc->_private; }

  VARIANT_BOOL async = VARIANT_TRUE;   // kept to be read back: loading is always synchronous

  // Why the last load failed; code 0 after one that succeeded.
  ParseError parseError;

 private:
  CDocState() = default;
  ~CDocState();
  void FreeDetached(xmlNodePtr root);
  void FreeRetiredDocs();

  int m_refs = 1;
  xmlDocPtr m_doc = nullptr;
  std::unordered_set<xmlNodePtr> m_orphans;
  std::vector<xmlDocPtr> m_retired;   // earlier trees whose orphans are still referred to
};

bool HasObjects(xmlNodePtr root);
// The nodes a caller sees as children: elements, text, CDATA, entity references, comments, instructions.
bool IsExposedChild(xmlNodePtr node);
// "prefix:name" or "name".
std::string QualifiedName(xmlNodePtr node);

// ---- Node object --------------------------------------------------------------------------------------------

// Our own interface id: QueryInterface with it yields the CXmlNode behind an interface pointer.
DEFINE_GUID(IID_CXmlNode, 0x6D4A9E21, 0x3C57, 0x4F0B, 0x9A, 0x61, 0x2E, 0x84, 0xB7, 0x1C, 0x5D, 0x93);

// One object per libxml2 node (node->_private points back), answering IXMLDOMDocument, IXMLDOMElement or
// IXMLDOMText by the node's type.
class CXmlNode final : public IXMLDOMElement, public IXMLDOMText, public IXMLDOMDocument {
 public:
  // The node's object with riid; S_FALSE and null for a null node.
  static HRESULT Wrap(CDocState* state, xmlNodePtr node, REFIID riid, void** ppv);
  // The CXmlNode behind p (AddRef'd), or null for a foreign object.
  static CXmlNode* From(IUnknown* p);

  xmlNodePtr Node() const { return m_node; }
  CDocState* State() const { return m_state; }
  IXMLDOMNode* AsNode() { return static_cast<IXMLDOMElement*>(this); }
  void Retarget(xmlNodePtr node) { m_node = node; }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IXMLDOMNode
  STDMETHODIMP get_nodeName(BSTR* name) override;
  STDMETHODIMP get_nodeValue(VARIANT* value) override;
  STDMETHODIMP put_nodeValue(VARIANT value) override;
  STDMETHODIMP get_nodeType(DOMNodeType* type) override;
  STDMETHODIMP get_parentNode(IXMLDOMNode** parent) override;
  STDMETHODIMP get_childNodes(IXMLDOMNodeList** children) override;
  STDMETHODIMP get_firstChild(IXMLDOMNode** child) override;
  STDMETHODIMP get_nextSibling(IXMLDOMNode** sibling) override;
  STDMETHODIMP get_attributes(IXMLDOMNamedNodeMap** attributes) override;
  STDMETHODIMP appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override;
  STDMETHODIMP get_text(BSTR* text) override;
  STDMETHODIMP put_text(BSTR text) override;
  STDMETHODIMP get_xml(BSTR* xml) override;
  STDMETHODIMP get_nodeTypedValue(VARIANT* value) override;
  STDMETHODIMP selectNodes(BSTR queryString, IXMLDOMNodeList** result) override;
  STDMETHODIMP selectSingleNode(BSTR queryString, IXMLDOMNode** result) override;

  // IXMLDOMElement
  STDMETHODIMP get_tagName(BSTR* tagName) override;
  STDMETHODIMP getAttribute(BSTR name, VARIANT* value) override;
  STDMETHODIMP setAttribute(BSTR name, VARIANT value) override;
  STDMETHODIMP removeAttribute(BSTR name) override;
  STDMETHODIMP getElementsByTagName(BSTR tagName, IXMLDOMNodeList** result) override;   // also the document's

  // IXMLDOMDocument
  STDMETHODIMP get_documentElement(IXMLDOMElement** element) override;
  STDMETHODIMP createElement(BSTR tagName, IXMLDOMElement** element) override;
  STDMETHODIMP createTextNode(BSTR data, IXMLDOMText** text) override;
  STDMETHODIMP createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) override;
  STDMETHODIMP get_async(VARIANT_BOOL* isAsync) override;
  STDMETHODIMP put_async(VARIANT_BOOL isAsync) override;
  STDMETHODIMP load(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) override;
  STDMETHODIMP loadXML(BSTR bstrXML, VARIANT_BOOL* isSuccessful) override;
  STDMETHODIMP save(VARIANT destination) override;

 private:
  CXmlNode(CDocState* state, xmlNodePtr node);
  ~CXmlNode();
  bool IsDocument() const { return m_node->type == XML_DOCUMENT_NODE; }
  bool IsElement() const { return m_node->type == XML_ELEMENT_NODE; }
  xmlAttrPtr FindAttribute(std::string_view name) const;
  HRESULT Load(const char* data, size_t size, const char* encoding, VARIANT_BOOL* isSuccessful, const char* what);
  HRESULT NewNode(xmlNodePtr node, REFIID riid, void** ppv);

  LONG volatile m_refs = 1;
  CDocState* m_state;
  xmlNodePtr m_node;
};

// Node lists: live over a parent's children, or a snapshot of nodes.
HRESULT CreateChildList(CXmlNode* parent, IXMLDOMNodeList** list);
HRESULT CreateSnapshotList(CDocState* state, const std::vector<xmlNodePtr>& nodes, IXMLDOMNodeList** list);
HRESULT CreateAttributeMap(CXmlNode* element, IXMLDOMNamedNodeMap** map);

}  // namespace msxml::detail
