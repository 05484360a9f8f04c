// Node objects: the IXMLDOMNode and IXMLDOMElement members over libxml2 nodes.
#include "dom_internal.h"
#include "tree.h"

#include <com/object.h>
#include <libxml/xpath.h>

#include <new>

namespace msxml::detail {

namespace {

// Only the four XML whitespace characters count as blank here, so other whitespace such as a
// non-breaking space is kept by Trim.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Example: "  a b \n" has two blanks at the front and two at the end; they are removed and "a b"
// is returned.
std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) begin++;
  while (end > begin && IsBlank(text[end - 1])) end--;
  return text.substr(begin, end - begin);
}

// Entity references nest; libxml2 refuses loops when parsing, the limit guards what it let through.
constexpr int kMaxEntityDepth = 16;

// Builds the text of each text and CDATA node in document order. Elements and the document recurse
// without raising depth; depth counts only entity levels. Comments, instructions and other types
// add nothing. Example: <a>x<!--c-->y</a> gives "xy".
void AppendText(xmlNodePtr node, std::string* out, int depth) {
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      if (node->content) out->append(reinterpret_cast<const char*>(node->content));
      break;
    case XML_ENTITY_REF_NODE: {
      xmlEntityPtr entity = xmlGetDocEntity(node->doc, node->name);
      // External entities are never read, so they add no text.
      if (!entity || depth >= kMaxEntityDepth || entity->etype != XML_INTERNAL_GENERAL_ENTITY) break;
      // When an entity has parsed children they are used, and references inside them recurse one
      // level deeper, so a chain of references stops after kMaxEntityDepth levels. Otherwise the
      // entity's raw content is appended.
      if (entity->children) {
        for (xmlNodePtr c = entity->children; c; c = c->next) AppendText(c, out, depth + 1);
      } else if (entity->content) {
        out->append(reinterpret_cast<const char*>(entity->content));
      }
      break;
    }
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
      for (xmlNodePtr c = node->children; c; c = c->next) AppendText(c, out, depth);
      break;
    default:
      break;
  }
}

// Copies libxml2's content and frees libxml2's buffer. A node with no content gives an empty
// string.
std::string Content(xmlNodePtr node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

// Children that are not exposed, such as the DTD among a document's children, are skipped both
// here and in NextShown. This keeps firstChild and nextSibling in step with the child list.
xmlNodePtr FirstShown(xmlNodePtr parent) {
  if (!HasChildrenShown(parent)) return nullptr;
  xmlNodePtr c = parent->children;
  while (c && !IsExposedChild(c)) c = c->next;
  return c;
}

xmlNodePtr NextShown(xmlNodePtr node) {
  xmlNodePtr c = node->next;
  while (c && !IsExposedChild(c)) c = c->next;
  return c;
}

void LinkLast(xmlNodePtr parent, xmlNodePtr child) {
  // By hand: libxml2's own linking merges adjacent text nodes and frees one of them, which would leave an
  // object pointing at freed memory.
  child->parent = parent;
  // Nothing here sets child->doc or the namespaces. Callers must pass a child that is already
  // unlinked and belongs to the same document.
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last)
    parent->last->next = child;
  else
    parent->children = child;
  parent->last = child;
}

// Text some node types cannot hold without breaking the markup around it.
bool FitsNode(xmlElementType type, std::string_view text) {
  switch (type) {
    // Example: "a-" is refused because it would be written as "<!--a--->", which ends the comment
    // one dash early.
    case XML_COMMENT_NODE: return text.find("--") == std::string_view::npos && (text.empty() || text.back() != '-');
    case XML_CDATA_SECTION_NODE: return text.find("]]>") == std::string_view::npos;
    case XML_PI_NODE: return text.find("?>") == std::string_view::npos;
    default: return true;
  }
}

HRESULT SetAttributeValue(xmlAttrPtr attr, const std::string& value) {
  // The new text node is made before the old ones are freed, so running out of memory leaves the
  // old value in place.
  xmlNodePtr text = xmlNewDocText(attr->doc, BAD_CAST value.c_str());
  if (!text) return E_OUTOFMEMORY;
  xmlFreeNodeList(attr->children);   // the value's text nodes never have objects
  attr->children = attr->last = text;
  text->parent = reinterpret_cast<xmlNodePtr>(attr);
  return S_OK;
}

// Sets the value of a node that has one.
HRESULT SetValue(xmlNodePtr node, const std::string& value) {
  // Attribute values and text take any text. Comments, CDATA and instructions must first pass
  // FitsNode. Elements, the document and entity references give E_FAIL, and put_text handles
  // elements itself.
  switch (node->type) {
    case XML_ATTRIBUTE_NODE:
      return SetAttributeValue(reinterpret_cast<xmlAttrPtr>(node), value);
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      if (!FitsNode(node->type, value)) return E_INVALIDARG;
      xmlNodeSetContent(node, BAD_CAST value.c_str());
      return S_OK;
    default:
      return E_FAIL;
  }
}

// Only nodes of the tree proper get objects: not the text inside attribute values, and nothing inside the
// DTD's declarations, which the document keeps and frees on its own terms.
bool Selectable(xmlNodePtr node) {
  if (node->type == XML_DOCUMENT_NODE) return true;
  if (node->type == XML_ATTRIBUTE_NODE) {
    // An attribute counts only when it hangs on an element.
    if (!node->parent || node->parent->type != XML_ELEMENT_NODE) return false;
  } else if (!IsExposedChild(node)) {
    return false;
  }
  // Every ancestor must be an element or the document. This excludes nodes inside entity
  // declarations or the DTD, together with the attributes of elements found there.
  for (xmlNodePtr p = node->parent; p; p = p->parent)
    if (p->type != XML_ELEMENT_NODE && p->type != XML_DOCUMENT_NODE) return false;
  return true;
}

// The handler does nothing, so libxml2's report of a bad expression goes nowhere, and the caller
// sees only E_FAIL.
void IgnoreXPathError(void*, xmlErrorPtr) {}

HRESULT Select(xmlNodePtr context, BSTR query, std::vector<xmlNodePtr>* found) {
  if (!query) return E_INVALIDARG;
  const std::string expression = ToUtf8(query);
  xmlXPathContextPtr xpath = xmlXPathNewContext(context->doc);
  if (!xpath) return E_OUTOFMEMORY;
  // Relative paths start at this node. For example, "b" evaluated on element a finds a's b
  // children.
  xpath->node = context;
  xpath->error = IgnoreXPathError;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression.c_str(), xpath);
  HRESULT hr = S_OK;
  // Expressions whose result is a number, string or boolean, such as "count(*)", also fail with
  // E_FAIL.
  if (!result || result->type != XPATH_NODESET) {
    hr = E_FAIL;   // not an expression, or not one that gives nodes
  } else if (result->nodesetval) {
    for (int i = 0; i < result->nodesetval->nodeNr; i++) {
      xmlNodePtr n = result->nodesetval->nodeTab[i];
      // The type is tested first because a namespace entry in a node set is not an xmlNode, so
      // Selectable must not read its parent chain.
      if (n->type != XML_NAMESPACE_DECL && Selectable(n)) found->push_back(n);
    }
  }
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(xpath);
  return hr;
}

}  // namespace

// Attributes, the document, the DTD and declarations are not children as a caller sees them.
bool IsExposedChild(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
      return true;
    default:
      return false;
  }
}

// Example: a node named "a" in a namespace with prefix "x" gives "x:a". A default namespace has no
// prefix and gives "a".
std::string QualifiedName(xmlNodePtr node) {
  std::string name = node->name ? reinterpret_cast<const char*>(node->name) : "";
  if (node->ns && node->ns->prefix) return reinterpret_cast<const char*>(node->ns->prefix) + (":" + name);
  return name;
}

// ---- Object -------------------------------------------------------------------------------------------------

CXmlNode::CXmlNode(CDocState* state, xmlNodePtr node) : m_state(state), m_node(node) {
  m_state->AddRef();
  m_node->_private = this;
  com::ModuleLock();
}

CXmlNode::~CXmlNode() {
  // _private is cleared before ObjectGone so the state sees the node as having no object and may
  // free it. The state is released last because that Release may delete the tree.
  m_node->_private = nullptr;
  m_state->ObjectGone(m_node);
  m_state->Release();
  com::ModuleUnlock();
}

// An existing object is reused, so a node has at most one object. Either the AddRef or a new
// object's first reference is dropped after QueryInterface, leaving only the caller's reference.
// If QueryInterface fails, for example IID_IXMLDOMElement asked of a text node, a newly made
// object is deleted again.
HRESULT CXmlNode::Wrap(CDocState* state, xmlNodePtr node, REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (!node) return S_FALSE;
  CXmlNode* object = static_cast<CXmlNode*>(node->_private);
  if (object)
    object->AddRef();
  else if (!(object = new (std::nothrow) CXmlNode(state, node)))
    return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

CXmlNode* CXmlNode::From(IUnknown* p) {
  CXmlNode* node = nullptr;
  // Only this class answers IID_CXmlNode, so other implementations of the interfaces give null. A
  // non-null result carries a reference that the caller must release.
  if (p && SUCCEEDED(p->QueryInterface(IID_CXmlNode, reinterpret_cast<void**>(&node)))) return node;
  return nullptr;
}

STDMETHODIMP CXmlNode::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The interfaces offered depend on the node's type at the time of the call. IUnknown and
  // IXMLDOMNode go through the same base so that COM identity comparisons hold.
  const xmlElementType type = m_node->type;
  if (riid == IID_IUnknown || riid == IID_IXMLDOMNode)
    *ppv = static_cast<IUnknown*>(AsNode());
  else if (riid == IID_IXMLDOMElement && type == XML_ELEMENT_NODE)
    *ppv = static_cast<IXMLDOMElement*>(this);
  else if (riid == IID_IXMLDOMText && (type == XML_TEXT_NODE || type == XML_CDATA_SECTION_NODE))
    *ppv = static_cast<IXMLDOMText*>(this);
  else if (riid == IID_IXMLDOMDocument && type == XML_DOCUMENT_NODE)
    *ppv = static_cast<IXMLDOMDocument*>(this);
  else if (riid == IID_CXmlNode)
    *ppv = this;
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CXmlNode::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

STDMETHODIMP_(ULONG) CXmlNode::Release() {
  LONG refs = InterlockedDecrement(&m_refs);
  if (refs == 0) delete this;
  return static_cast<ULONG>(refs);
}

// ---- IXMLDOMNode --------------------------------------------------------------------------------------------

STDMETHODIMP CXmlNode::get_nodeName(BSTR* name) {
  if (!name) return E_INVALIDARG;
  *name = nullptr;
  switch (m_node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: return ToBstr(QualifiedName(m_node).c_str(), name);
    case XML_TEXT_NODE: return ToBstr("#text", name);
    case XML_CDATA_SECTION_NODE: return ToBstr("#cdata-section", name);
    case XML_COMMENT_NODE: return ToBstr("#comment", name);
    case XML_DOCUMENT_NODE: return ToBstr("#document", name);
    // Entity references and instructions take their name from node->name.
    default: return ToBstr(m_node->name, name);
  }
}

STDMETHODIMP CXmlNode::get_nodeValue(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  VariantInit(value);
  switch (m_node->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: {
      HRESULT hr = ToBstr(Content(m_node).c_str(), &value->bstrVal);
      if (SUCCEEDED(hr)) value->vt = VT_BSTR;
      return hr;
    }
    // Nodes without a value, such as elements and the document, answer VT_NULL with S_FALSE.
    default:
      value->vt = VT_NULL;
      return S_FALSE;
  }
}

STDMETHODIMP CXmlNode::put_nodeValue(VARIANT value) {
  std::string text;
  // VariantToText refuses infinities, NaN and text XML cannot hold before SetValue is reached;
  // SetValue then refuses elements with E_FAIL.
  HRESULT hr = VariantToText(value, &text);
  if (FAILED(hr)) return hr;
  return SetValue(m_node, text);
}

STDMETHODIMP CXmlNode::get_nodeType(DOMNodeType* type) {
  if (!type) return E_INVALIDARG;
  switch (m_node->type) {
    case XML_ELEMENT_NODE: *type = NODE_ELEMENT; break;
    case XML_ATTRIBUTE_NODE: *type = NODE_ATTRIBUTE; break;
    case XML_TEXT_NODE: *type = NODE_TEXT; break;
    case XML_CDATA_SECTION_NODE: *type = NODE_CDATA_SECTION; break;
    case XML_ENTITY_REF_NODE: *type = NODE_ENTITY_REFERENCE; break;
    case XML_PI_NODE: *type = NODE_PROCESSING_INSTRUCTION; break;
    case XML_COMMENT_NODE: *type = NODE_COMMENT; break;
    case XML_DOCUMENT_NODE: *type = NODE_DOCUMENT; break;
    default: *type = NODE_INVALID; break;
  }
  return S_OK;
}

STDMETHODIMP CXmlNode::get_parentNode(IXMLDOMNode** parent) {
  if (!parent) return E_INVALIDARG;
  // Attributes have no parent in the DOM; their element is not one.
  xmlNodePtr p = m_node->type == XML_ATTRIBUTE_NODE ? nullptr : m_node->parent;
  // For a child of the document, parent is the xmlDoc, so the document's object is returned. The
  // document itself has no parent, which gives S_FALSE.
  return Wrap(m_state, p, IID_IXMLDOMNode, reinterpret_cast<void**>(parent));
}

STDMETHODIMP CXmlNode::get_childNodes(IXMLDOMNodeList** children) {
  if (!children) return E_INVALIDARG;
  return CreateChildList(this, children);
}

STDMETHODIMP CXmlNode::get_firstChild(IXMLDOMNode** child) {
  if (!child) return E_INVALIDARG;
  return Wrap(m_state, FirstShown(m_node), IID_IXMLDOMNode, reinterpret_cast<void**>(child));
}

STDMETHODIMP CXmlNode::get_nextSibling(IXMLDOMNode** sibling) {
  if (!sibling) return E_INVALIDARG;
  // Only exposed children have siblings. An attribute's next link points to the following
  // attribute and is not followed, and the document has none.
  xmlNodePtr next = IsExposedChild(m_node) ? NextShown(m_node) : nullptr;
  return Wrap(m_state, next, IID_IXMLDOMNode, reinterpret_cast<void**>(sibling));
}

STDMETHODIMP CXmlNode::get_attributes(IXMLDOMNamedNodeMap** attributes) {
  if (!attributes) return E_INVALIDARG;
  *attributes = nullptr;
  // Nodes other than elements answer S_FALSE with a null map.
  if (!IsElement()) return S_FALSE;
  return CreateAttributeMap(this, attributes);
}

STDMETHODIMP CXmlNode::appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) {
  if (outNewChild) *outNewChild = nullptr;
  CXmlNode* child = From(newChild);
  if (!child) return E_INVALIDARG;
  xmlNodePtr c = child->m_node;
  xmlNodePtr p = m_node;
  HRESULT hr = S_OK;
  // The checks run in order, and the first failing one decides the result. The child's own
  // reference from From is released at the end on every path.
  if (child->m_state != m_state || c->doc != p->doc) {
    hr = E_INVALIDARG;   // a node of another document
  } else if (!HasChildrenShown(p) || !IsExposedChild(c)) {
    hr = E_FAIL;
  } else if (p->type == XML_DOCUMENT_NODE && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE ||
                                              c->type == XML_ENTITY_REF_NODE)) {
    hr = E_FAIL;   // no text at the top level
  } else if (p->type == XML_DOCUMENT_NODE && c->type == XML_ELEMENT_NODE &&
             xmlDocGetRootElement(p->doc) && xmlDocGetRootElement(p->doc) != c) {
    hr = E_FAIL;   // one root element
  } else {
    // Walks from the new parent up to the top; finding the child there means the move would make a
    // cycle.
    for (xmlNodePtr a = p; a; a = a->parent)
      if (a == c) hr = E_FAIL;   // a node cannot go below itself
  }
  if (SUCCEEDED(hr)) {
    // The top of the child's old tree is found before unlinking, because afterwards the child has
    // no parent.
    xmlNodePtr oldRoot = c;
    while (oldRoot->parent) oldRoot = oldRoot->parent;
    xmlUnlinkNode(c);
    m_state->Adopted(c);
    LinkLast(p, c);
    // A namespace declared above the node's old place is declared again where it is needed.
    if (c->type == XML_ELEMENT_NODE) xmlReconciliateNs(p->doc, c);
    // The detached tree it came out of may now be referred to by nothing.
    if (oldRoot != c && oldRoot->type != XML_DOCUMENT_NODE) m_state->ObjectGone(oldRoot);
    if (outNewChild) {
      child->AddRef();
      *outNewChild = child->AsNode();
    }
  }
  // Drops the reference From took, on every path.
  child->Release();
  return hr;
}

STDMETHODIMP CXmlNode::get_text(BSTR* text) {
  if (!text) return E_INVALIDARG;
  *text = nullptr;
  try {
    std::string value;
    // Attribute, comment and instruction values come out as they are, and CDATA untrimmed. Other
    // nodes gather descendant text and trim both ends. Example: <a> x <b>y</b> </a> gathers " x y
    // " and returns "x y".
    switch (m_node->type) {
      case XML_ATTRIBUTE_NODE:
      case XML_COMMENT_NODE:
      case XML_PI_NODE:
        value = Content(m_node);
        break;
      case XML_CDATA_SECTION_NODE:
        AppendText(m_node, &value, 0);
        break;
      default:
        AppendText(m_node, &value, 0);
        value = Trim(value);
        break;
    }
    return ToBstr(value.c_str(), text);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

STDMETHODIMP CXmlNode::put_text(BSTR text) {
  // A null BSTR counts as empty, so it clears an element.
  if (!IsXmlText(View(text))) return E_INVALIDARG;
  const std::string value = ToUtf8(text);
  if (IsDocument()) return E_FAIL;
  if (!IsElement()) return SetValue(m_node, value);
  xmlNodePtr node = nullptr;
  // The new text node is made before the old children go, so running out of memory leaves the
  // element unchanged. An empty value makes no node, and the element ends up with no children.
  // Attributes are in properties, not children, so they are kept.
  if (!value.empty() && !(node = xmlNewDocText(m_node->doc, BAD_CAST value.c_str()))) return E_OUTOFMEMORY;
  for (xmlNodePtr c = m_node->children, next; c; c = next) {
    // next is read before Discard unlinks c. Children that have objects survive as orphans.
    next = c->next;
    m_state->Discard(c);
  }
  if (node) LinkLast(m_node, node);
  return S_OK;
}

STDMETHODIMP CXmlNode::get_xml(BSTR* xml) {
  if (!xml) return E_INVALIDARG;
  *xml = nullptr;
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  try {
    std::string markup;
    if (IsDocument()) {
      for (xmlNodePtr c = m_node->children; c; c = c->next) {
        // The buffer is emptied for each child so each append takes only that child's markup.
        // Since only the children are dumped, no XML declaration is written, and each child is
        // followed by CRLF.
        xmlBufferEmpty(buffer);
        xmlNodeDump(buffer, m_node->doc, c, 0, 0);
        markup.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)));
        markup.append("\r\n");
      }
    } else {
      xmlNodeDump(buffer, m_node->doc, m_node, 0, 0);
      markup = reinterpret_cast<const char*>(xmlBufferContent(buffer));
      // Dumping an attribute writes a leading space, as in ' a="1"'. Removing it gives 'a="1"'.
      if (m_node->type == XML_ATTRIBUTE_NODE && !markup.empty() && markup[0] == ' ') markup.erase(0, 1);
    }
    hr = ToBstr(markup.c_str(), xml);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  xmlBufferFree(buffer);
  return hr;
}

STDMETHODIMP CXmlNode::get_nodeTypedValue(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  VariantInit(value);
  // Elements, the document and entity references give their trimmed text as a BSTR; other types
  // give their nodeValue.
  switch (m_node->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
    case XML_ENTITY_REF_NODE: {
      HRESULT hr = get_text(&value->bstrVal);
      if (SUCCEEDED(hr)) value->vt = VT_BSTR;
      return hr;
    }
    default:
      return get_nodeValue(value);
  }
}

STDMETHODIMP CXmlNode::selectNodes(BSTR queryString, IXMLDOMNodeList** result) {
  if (!result) return E_INVALIDARG;
  *result = nullptr;
  std::vector<xmlNodePtr> found;
  // Select fails on a null query or on a result that is not a node set. Nodes that Selectable
  // refuses are left out of the list.
  HRESULT hr = Select(m_node, queryString, &found);
  if (FAILED(hr)) return hr;
  return CreateSnapshotList(m_state, found, result);
}

STDMETHODIMP CXmlNode::selectSingleNode(BSTR queryString, IXMLDOMNode** result) {
  if (!result) return E_INVALIDARG;
  *result = nullptr;
  std::vector<xmlNodePtr> found;
  HRESULT hr = Select(m_node, queryString, &found);
  if (FAILED(hr)) return hr;
  // The first node found is returned; none gives S_FALSE and a null result.
  return Wrap(m_state, found.empty() ? nullptr : found.front(), IID_IXMLDOMNode, reinterpret_cast<void**>(result));
}

// ---- IXMLDOMElement -----------------------------------------------------------------------------------------

xmlAttrPtr CXmlNode::FindAttribute(std::string_view name) const {
  // Returns the first attribute whose qualified name matches, or null.
  for (xmlAttrPtr a = m_node->properties; a; a = a->next)
    if (QualifiedName(reinterpret_cast<xmlNodePtr>(a)) == name) return a;
  return nullptr;
}

// Only elements expose IXMLDOMElement, so this gives the qualified element name.
STDMETHODIMP CXmlNode::get_tagName(BSTR* tagName) { return get_nodeName(tagName); }

STDMETHODIMP CXmlNode::getAttribute(BSTR name, VARIANT* value) {
  if (!value || !name) return E_INVALIDARG;
  VariantInit(value);
  xmlAttrPtr attr = FindAttribute(ToUtf8(name));
  // A missing attribute is not an error: it answers VT_NULL with S_FALSE.
  if (!attr) {
    value->vt = VT_NULL;
    return S_FALSE;
  }
  HRESULT hr = ToBstr(Content(reinterpret_cast<xmlNodePtr>(attr)).c_str(), &value->bstrVal);
  if (SUCCEEDED(hr)) value->vt = VT_BSTR;
  return hr;
}

STDMETHODIMP CXmlNode::setAttribute(BSTR name, VARIANT value) {
  const std::string attrName = ToUtf8(name);
  // Names with a prefix would need a namespace, which this layer does not create.
  if (!name || xmlValidateNCName(BAD_CAST attrName.c_str(), 0) != 0) return E_FAIL;
  std::string text;
  HRESULT hr = VariantToText(value, &text);
  if (FAILED(hr)) return hr;
  // An existing attribute is updated in place, so any object already made for it stays valid.
  // Otherwise xmlNewProp adds a new attribute to the element.
  if (xmlAttrPtr attr = FindAttribute(attrName)) return SetAttributeValue(attr, text);
  return xmlNewProp(m_node, BAD_CAST attrName.c_str(), BAD_CAST text.c_str()) ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CXmlNode::removeAttribute(BSTR name) {
  if (!name) return E_INVALIDARG;
  xmlAttrPtr attr = FindAttribute(ToUtf8(name));
  if (!attr) return S_FALSE;
  // Discard unlinks the attribute and frees it unless objects refer into it.
  m_state->Discard(reinterpret_cast<xmlNodePtr>(attr));
  return S_OK;
}

STDMETHODIMP CXmlNode::getElementsByTagName(BSTR tagName, IXMLDOMNodeList** result) {
  if (!result || !tagName) return E_INVALIDARG;
  *result = nullptr;
  const std::string name = ToUtf8(tagName);
  const bool any = name == "*";
  std::vector<xmlNodePtr> found;
  ForEachInTree(m_node, [&](xmlNodePtr n) {
    // The node itself is left out, so only the other nodes ForEachInTree visits are matched, by
    // qualified name. "*" takes every element among them.
    if (n != m_node && n->type == XML_ELEMENT_NODE && (any || QualifiedName(n) == name)) found.push_back(n);
  });
  return CreateSnapshotList(m_state, found, result);
}

}  // namespace msxml::detail
