// Text attributes set in a row on one element, as description documents carry them.
#pragma once

#include <msxml.h>

#include <initializer_list>

struct XmlTextAttribute {
  LPCWSTR name;
  LPCWSTR value;
};

// Sets each attribute in order through XmlDomHelper::SetAttribute; the first failure ends the row and is
// returned.
HRESULT SetTextAttributes(IXMLDOMNode* element, std::initializer_list<XmlTextAttribute> attributes);
