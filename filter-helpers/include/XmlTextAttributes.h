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

// Appends to parent an element without text carrying the uuid (XMLTYPE_GUID) and then the text attributes.
HRESULT AppendDescribedElement(IXMLDOMDocument* document, IXMLDOMNode* parent, LPCWSTR name, REFGUID uuid,
                               std::initializer_list<XmlTextAttribute> attributes);

// A new element without text carrying the uuid (XMLTYPE_GUID) and then the text attributes: the head of a filter's
// description. The element goes to *element, which the caller releases.
HRESULT CreateDescribedElement(IXMLDOMDocument* document, LPCWSTR name, REFGUID uuid,
                               std::initializer_list<XmlTextAttribute> attributes, IXMLDOMElement** element);
