// XML DOM documents, nodes, elements and node lists with the names and behaviour of the MSXML DOM.
//
// Out-pointer conventions as in MSXML: a null out pointer gives E_INVALIDARG; "nothing there" (no child, no
// sibling, no match, a missing attribute, a null node value) gives S_FALSE with a null or VT_NULL result.
// Strings are BSTRs; the caller frees what it gets. Objects are not thread-safe: one document and its nodes
// are used by one thread at a time.
#pragma once

#include <oleauto.h>

typedef enum tagDOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12,
} DOMNodeType;

DEFINE_GUID(IID_IXMLDOMNode, 0x2933BF80, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
DEFINE_GUID(IID_IXMLDOMDocument, 0x2933BF81, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
DEFINE_GUID(IID_IXMLDOMNodeList, 0x2933BF82, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
DEFINE_GUID(IID_IXMLDOMNamedNodeMap, 0x2933BF83, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
DEFINE_GUID(IID_IXMLDOMElement, 0x2933BF86, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
DEFINE_GUID(IID_IXMLDOMText, 0x2933BF87, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);
DEFINE_GUID(CLSID_DOMDocument, 0x2933BF90, 0x7B36, 0x11D2, 0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60);

struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMElement;
struct IXMLDOMText;

struct IXMLDOMNode : public IUnknown {
  // "#text", "#cdata-section", "#comment", "#document", or the qualified name of an element or attribute.
  STDMETHOD(get_nodeName)(BSTR* name) PURE;
  // VT_BSTR for attributes, text, CDATA, comments and processing instructions; VT_NULL and S_FALSE otherwise.
  STDMETHOD(get_nodeValue)(VARIANT* value) PURE;
  // The value is converted to text; E_FAIL for a node type whose value is null.
  STDMETHOD(put_nodeValue)(VARIANT value) PURE;
  STDMETHOD(get_nodeType)(DOMNodeType* type) PURE;
  STDMETHOD(get_parentNode)(IXMLDOMNode** parent) PURE;
  // A live list: it follows later changes of the children.
  STDMETHOD(get_childNodes)(IXMLDOMNodeList** children) PURE;
  STDMETHOD(get_firstChild)(IXMLDOMNode** child) PURE;
  STDMETHOD(get_nextSibling)(IXMLDOMNode** sibling) PURE;
  // Elements only; S_FALSE and null for other nodes.
  STDMETHOD(get_attributes)(IXMLDOMNamedNodeMap** attributes) PURE;
  // Moves newChild (a node of this document) to the end of this node's children.
  STDMETHOD(appendChild)(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) PURE;
  // The text of the node and its descendants, comments and processing instructions left out, with leading
  // and trailing white space removed (CDATA sections and attribute values are kept as they are).
  STDMETHOD(get_text)(BSTR* text) PURE;
  // Replaces the children of an element by one text node; sets the value of other nodes.
  STDMETHOD(put_text)(BSTR text) PURE;
  // The markup of the node and its descendants.
  STDMETHOD(get_xml)(BSTR* xml) PURE;
  // Nodes carry no data types: the text of an element, document or entity reference, else the node value.
  STDMETHOD(get_nodeTypedValue)(VARIANT* value) PURE;
  // XPath 1.0 from this node. The list is a snapshot.
  STDMETHOD(selectNodes)(BSTR queryString, IXMLDOMNodeList** result) PURE;
  STDMETHOD(selectSingleNode)(BSTR queryString, IXMLDOMNode** result) PURE;
};

struct IXMLDOMNodeList : public IUnknown {
  STDMETHOD(get_item)(long index, IXMLDOMNode** item) PURE;
  STDMETHOD(get_length)(long* length) PURE;
};

struct IXMLDOMNamedNodeMap : public IUnknown {
  STDMETHOD(getNamedItem)(BSTR name, IXMLDOMNode** item) PURE;
  STDMETHOD(get_item)(long index, IXMLDOMNode** item) PURE;
  STDMETHOD(get_length)(long* length) PURE;
};

struct IXMLDOMElement : public IXMLDOMNode {
  STDMETHOD(get_tagName)(BSTR* tagName) PURE;
  // VT_BSTR, or VT_NULL and S_FALSE when the element has no such attribute.
  STDMETHOD(getAttribute)(BSTR name, VARIANT* value) PURE;
  // Creates or replaces the attribute; the value is converted to text as by put_nodeValue.
  STDMETHOD(setAttribute)(BSTR name, VARIANT value) PURE;
  // S_FALSE when there is no such attribute.
  STDMETHOD(removeAttribute)(BSTR name) PURE;
  // Descendant elements of that name ("*": all) in document order; a snapshot.
  STDMETHOD(getElementsByTagName)(BSTR tagName, IXMLDOMNodeList** result) PURE;
};

struct IXMLDOMText : public IXMLDOMNode {};

struct IXMLDOMDocument : public IXMLDOMNode {
  STDMETHOD(get_documentElement)(IXMLDOMElement** element) PURE;
  // New nodes belong to the document but are not in its tree until appended.
  STDMETHOD(createElement)(BSTR tagName, IXMLDOMElement** element) PURE;
  STDMETHOD(createTextNode)(BSTR data, IXMLDOMText** text) PURE;
  // type: NODE_ELEMENT, NODE_TEXT, NODE_CDATA_SECTION or NODE_COMMENT, as a number in any integer VARIANT.
  // Only the empty namespace is supported.
  STDMETHOD(createNode)(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) PURE;
  STDMETHOD(getElementsByTagName)(BSTR tagName, IXMLDOMNodeList** result) PURE;
  // Loading is always synchronous; the flag is kept only to be read back.
  STDMETHOD(get_async)(VARIANT_BOOL* isAsync) PURE;
  STDMETHOD(put_async)(VARIANT_BOOL isAsync) PURE;
  // Loads a local file named by a VT_BSTR path. Nothing is ever fetched from a network and external entities
  // are never read. A document that does not parse gives S_FALSE, VARIANT_FALSE and an empty document.
  STDMETHOD(load)(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) PURE;
  // As load, from text; an encoding named in the text's declaration is ignored.
  STDMETHOD(loadXML)(BSTR bstrXML, VARIANT_BOOL* isSuccessful) PURE;
  // Writes the document in UTF-8, with an XML declaration, to the file named by a VT_BSTR path.
  STDMETHOD(save)(VARIANT destination) PURE;
};

namespace msxml {
// Creates a DOM document, the class CLSID_DOMDocument: the usual form of IClassFactory::CreateInstance.
HRESULT CreateDOMDocument(IUnknown* pUnkOuter, REFIID riid, void** ppv);

// Puts CLSID_DOMDocument into CoCreateInstance's table of built-in classes. Every program that includes this
// header runs it before main, so that the class is there however the library was linked.
bool RegisterClasses();
inline const bool g_classesRegistered = RegisterClasses();
}  // namespace msxml
