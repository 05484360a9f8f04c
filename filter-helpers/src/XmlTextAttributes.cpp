#include "XmlTextAttributes.h"

#include "XmlDomHelper.h"

HRESULT SetTextAttributes(IXMLDOMNode* element, std::initializer_list<XmlTextAttribute> attributes) {
  for (const XmlTextAttribute& attribute : attributes) {
    BSTR value = SysAllocString(attribute.value);
    const HRESULT hr = value ? XmlDomHelper::SetAttribute(element, attribute.name, VT_BSTR, &value) : E_OUTOFMEMORY;
    SysFreeString(value);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
