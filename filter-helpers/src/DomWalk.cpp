/*
 * Finds the descendant elements with a tag name through the node's element interface.
 */
#include "DomWalk.h"

HRESULT Descendants(IXMLDOMNode* pNode, LPCWSTR name, IXMLDOMNodeList** ppList) {
  DomRef<IXMLDOMElement> element;
  // A node without the element interface returns the QueryInterface failure.
  HRESULT hr = pNode->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element));
  if (FAILED(hr)) return hr;
  // getElementsByTagName takes a BSTR, so the name is copied into one and freed after.
  BSTR tag = SysAllocString(name);
  if (!tag) return E_OUTOFMEMORY;
  hr = element->getElementsByTagName(tag, ppList);
  SysFreeString(tag);
  return hr;
}
