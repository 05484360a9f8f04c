/*
 * Builds elements that carry a uuid attribute followed by string attributes taken from name and
 * value pairs, either appended to a parent or handed back unattached.
 */
#include "XmlTextAttributes.h"

#include "XmlDomHelper.h"

HRESULT SetTextAttributes(IXMLDOMNode* element, std::initializer_list<XmlTextAttribute> attributes) {
  for (const XmlTextAttribute& attribute : attributes) {
    // Each value is copied into a BSTR just for the call and freed straight after, whether or not
    // it was written.
    BSTR value = SysAllocString(attribute.value);
    const HRESULT hr = value ? XmlDomHelper::SetAttribute(element, attribute.name, VT_BSTR, &value) : E_OUTOFMEMORY;
    SysFreeString(value);
    // Stops at the first failure; attributes set before it stay on the element.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT AppendDescribedElement(IXMLDOMDocument* document, IXMLDOMNode* parent, LPCWSTR name, REFGUID uuid,
                               std::initializer_list<XmlTextAttribute> attributes) {
  IXMLDOMElement* element = nullptr;
  // Code 0 is never left out, so element is set whenever this succeeds. It is already in the tree,
  // so a later failure leaves it there.
  HRESULT hr = XmlDomHelper::AppendElement(document, parent, name, 0, nullptr, &element);
  if (FAILED(hr)) return hr;
  hr = XmlDomHelper::SetAttribute(element, u"uuid", XMLTYPE_GUID, &uuid);
  if (SUCCEEDED(hr)) hr = SetTextAttributes(element, attributes);
  element->Release();
  return hr;
}

HRESULT CreateDescribedElement(IXMLDOMDocument* document, LPCWSTR name, REFGUID uuid,
                               std::initializer_list<XmlTextAttribute> attributes, IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  VARIANT none;
  VariantInit(&none);
  IXMLDOMElement* created = nullptr;
  HRESULT hr = XmlDomHelper::CreateElement(document, name, none, &created);
  if (FAILED(hr)) return hr;
  hr = XmlDomHelper::SetAttribute(created, u"uuid", XMLTYPE_GUID, &uuid);
  if (SUCCEEDED(hr)) hr = SetTextAttributes(created, attributes);
  // The element is released on failure and handed out only when every attribute was written.
  if (FAILED(hr)) {
    created->Release();
    return hr;
  }
  *element = created;
  return S_OK;
}
