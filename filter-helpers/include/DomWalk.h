// Small helpers over the DOM layer for the filters' readers of job documents.
#pragma once

#include "XmlDomHelper.h"

// Releases the interface it holds when the reading step ends.
template <class T>
struct DomRef {
  T* p = nullptr;
  DomRef() = default;
  DomRef(const DomRef&) = delete;
  DomRef& operator=(const DomRef&) = delete;
  ~DomRef() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// The descendant elements of a node with that name, in document order.
HRESULT Descendants(IXMLDOMNode* pNode, LPCWSTR name, IXMLDOMNodeList** ppList);

// Calls visit(child) for every element in the list, in order; the first failure ends the walk.
template <class Visit>
HRESULT ForEachElement(IXMLDOMNodeList* pList, Visit visit) {
  long count = 0;
  HRESULT hr = pList ? pList->get_length(&count) : S_OK;
  for (long i = 0; SUCCEEDED(hr) && i < count; ++i) {
    DomRef<IXMLDOMNode> node;
    if (pList->get_item(i, &node) != S_OK) continue;
    DOMNodeType type = NODE_INVALID;
    node->get_nodeType(&type);
    if (type == NODE_ELEMENT) hr = visit(node.p);
  }
  return hr;
}

// The same over the child elements of a node.
template <class Visit>
HRESULT ForEachChildElement(IXMLDOMNode* pNode, Visit visit) {
  DomRef<IXMLDOMNodeList> children;
  const HRESULT hr = pNode->get_childNodes(&children);
  return FAILED(hr) ? hr : ForEachElement(children.p, visit);
}
