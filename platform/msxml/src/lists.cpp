// Node lists and the attribute map.
#include "dom_internal.h"
#include "tree.h"

#include <com/object.h>

#include <new>

namespace msxml::detail {

namespace {

// Holds a node object for as long as the list lives.
class CNodeRef {
 public:
  // The constructor takes a reference on the node object and the destructor drops it. This keeps
  // the object, its CDocState and with it the libxml2 tree alive for as long as a list or map
  // refers to them. Copying is refused because a copy would release the same reference twice.
  explicit CNodeRef(CXmlNode* node) : m_node(node) { m_node->AddRef(); }
  CNodeRef(const CNodeRef&) = delete;
  CNodeRef& operator=(const CNodeRef&) = delete;
  ~CNodeRef() { m_node->Release(); }
  CXmlNode* operator->() const { return m_node; }
  CXmlNode* get() const { return m_node; }

 private:
  CXmlNode* m_node;
};

// A null node comes back from Wrap as S_FALSE with a null item, which is how every list and the
// map report an index past the end or a name not found.
HRESULT ItemOut(CDocState* state, xmlNodePtr node, IXMLDOMNode** item) {
  return CXmlNode::Wrap(state, node, IID_IXMLDOMNode, reinterpret_cast<void**>(item));
}

// The children as they are at each call.
class CChildList final : public com::CObjectRoot<CChildList, IXMLDOMNodeList> {
 public:
  explicit CChildList(CXmlNode* parent) : m_parent(parent) {}
  static std::span<const com::InterfaceEntry> InterfaceTable() {
    static const com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(CChildList, IXMLDOMNodeList)};
    return table;
  }

  // The walk counts exposed children from zero and keeps the one whose position equals index. A
  // negative index, or one at or past the length, never matches, so found stays null and ItemOut
  // answers S_FALSE. Each call walks the live tree again, so changes made to the parent since the
  // last call show up, and the cost grows with the number of children.
  STDMETHODIMP get_item(long index, IXMLDOMNode** item) override {
    if (!item) return E_INVALIDARG;
    *item = nullptr;
    xmlNodePtr found = nullptr;
    long i = 0;
    ForEachChild([&](xmlNodePtr c) {
      if (i++ == index) found = c;
    });
    return ItemOut(m_parent->State(), found, item);
  }
  STDMETHODIMP get_length(long* length) override {
    if (!length) return E_INVALIDARG;
    *length = 0;
    // The count is taken again on every call, so it follows the tree as it is now rather than when
    // the list was made.
    ForEachChild([&](xmlNodePtr) { ++*length; });
    return S_OK;
  }

 private:
  template <class F>
  void ForEachChild(F f) {
    xmlNodePtr parent = m_parent->Node();
    // When HasChildrenShown rejects the parent, nothing is visited, so the list reports length 0
    // and has no items.
    if (!HasChildrenShown(parent)) return;
    for (xmlNodePtr c = parent->children; c; c = c->next)
      if (IsExposedChild(c)) f(c);
  }

  CNodeRef m_parent;
};

// Holds one reference per node object, taken when the list is built. The items therefore stay
// fixed even if the tree changes later. The destructor gives the references back.
class CSnapshotList final : public com::CObjectRoot<CSnapshotList, IXMLDOMNodeList> {
 public:
  ~CSnapshotList() override {
    for (CXmlNode* node : m_items) node->Release();
  }
  static std::span<const com::InterfaceEntry> InterfaceTable() {
    static const com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(CSnapshotList, IXMLDOMNodeList)};
    return table;
  }
  // Takes over one reference of node.
  bool Add(CXmlNode* node) {
    // If push_back fails, the reference is released here, so the caller must not release it again;
    // CreateSnapshotList relies on this.
    try {
      m_items.push_back(node);
      return true;
    } catch (const std::bad_alloc&) {
      node->Release();
      return false;
    }
  }

  STDMETHODIMP get_item(long index, IXMLDOMNode** item) override {
    if (!item) return E_INVALIDARG;
    *item = nullptr;
    // An out-of-range index, negative included, is not an error: it gives S_FALSE and a null item.
    if (index < 0 || static_cast<size_t>(index) >= m_items.size()) return S_FALSE;
    m_items[static_cast<size_t>(index)]->AddRef();
    *item = m_items[static_cast<size_t>(index)]->AsNode();
    return S_OK;
  }
  STDMETHODIMP get_length(long* length) override {
    if (!length) return E_INVALIDARG;
    *length = static_cast<long>(m_items.size());
    return S_OK;
  }

 private:
  std::vector<CXmlNode*> m_items;
};

class CAttributeMap final : public com::CObjectRoot<CAttributeMap, IXMLDOMNamedNodeMap> {
 public:
  explicit CAttributeMap(CXmlNode* element) : m_element(element) {}
  static std::span<const com::InterfaceEntry> InterfaceTable() {
    static const com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(CAttributeMap, IXMLDOMNamedNodeMap)};
    return table;
  }

  STDMETHODIMP getNamedItem(BSTR name, IXMLDOMNode** item) override {
    if (!item || !name) return E_INVALIDARG;
    *item = nullptr;
    const std::string wanted = ToUtf8(name);
    xmlAttrPtr found = nullptr;
    // Names are compared in their qualified form, so "x:a" matches only an attribute with prefix
    // x. The loop stops at the first match in attribute order.
    for (xmlAttrPtr a = m_element->Node()->properties; a && !found; a = a->next)
      if (QualifiedName(reinterpret_cast<xmlNodePtr>(a)) == wanted) found = a;
    return ItemOut(m_element->State(), reinterpret_cast<xmlNodePtr>(found), item);
  }
  STDMETHODIMP get_item(long index, IXMLDOMNode** item) override {
    if (!item) return E_INVALIDARG;
    *item = nullptr;
    xmlAttrPtr a = m_element->Node()->properties;
    // The pointer is moved index steps along. Past the end it becomes null, which gives S_FALSE.
    for (long i = 0; a && i < index; i++) a = a->next;
    // For a negative index the loop never runs, which would leave the first attribute in a. This
    // line clears it.
    if (index < 0) a = nullptr;
    return ItemOut(m_element->State(), reinterpret_cast<xmlNodePtr>(a), item);
  }
  STDMETHODIMP get_length(long* length) override {
    if (!length) return E_INVALIDARG;
    *length = 0;
    for (xmlAttrPtr a = m_element->Node()->properties; a; a = a->next) ++*length;
    return S_OK;
  }

 private:
  CNodeRef m_element;
};

}  // namespace

// The list keeps its own reference to the parent, so the caller may release the parent afterwards.
HRESULT CreateChildList(CXmlNode* parent, IXMLDOMNodeList** list) {
  *list = new (std::nothrow) CChildList(parent);
  return *list ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateSnapshotList(CDocState* state, const std::vector<xmlNodePtr>& nodes, IXMLDOMNodeList** list) {
  *list = nullptr;
  CSnapshotList* snapshot = new (std::nothrow) CSnapshotList();
  if (!snapshot) return E_OUTOFMEMORY;
  for (xmlNodePtr node : nodes) {
    CXmlNode* object = nullptr;
    // IID_CXmlNode yields the CXmlNode itself, with one reference that Add takes over.
    HRESULT hr = CXmlNode::Wrap(state, node, IID_CXmlNode, reinterpret_cast<void**>(&object));
    if (FAILED(hr) || !snapshot->Add(object)) {
      // Releasing the partly built list also releases every object already added to it.
      snapshot->Release();
      return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
  }
  *list = snapshot;
  return S_OK;
}

HRESULT CreateAttributeMap(CXmlNode* element, IXMLDOMNamedNodeMap** map) {
  *map = new (std::nothrow) CAttributeMap(element);
  return *map ? S_OK : E_OUTOFMEMORY;
}

}  // namespace msxml::detail
