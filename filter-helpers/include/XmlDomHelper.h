// Typed reads and writes of the elements and attributes of settings, job and description documents.
//
// A value is always passed through a pointer to a variable of the type its code names:
//   0 none; 3 (VT_I4) LONG; 4 (VT_R4) float; 5 (VT_R8) double; 8 (VT_BSTR) BSTR; 11 (VT_BOOL) LONG, 1 for true;
//   18 (VT_UI2) USHORT; 19 (VT_UI4) ULONG; 20 LONGLONG; XMLTYPE_ANSISTRING char* (UTF-8, the system code page);
//   XMLTYPE_GUID GUID.
// Which code each operation takes, and which values are not written at all: the table in src/XmlValueTypes.h.
// Strings handed out are the caller's: BSTRs freed with SysFreeString, narrow strings with delete[].
// Numbers are read in US English (LCID 1033). Name comparisons fold only the letters A-Z.
#pragma once

#include <msxml.h>

#define XMLTYPE_ANSISTRING 888
#define XMLTYPE_GUID 999

class XmlDomHelper {
 public:
  // The maker's reverse-domain name, written as the owner of every filter's private header.
  static constexpr const OLECHAR* OwnerIdentifier = u"com.ombrevia";

  // S_OK when the node's name equals name, else E_INVALIDARG; E_POINTER for a null node.
  static HRESULT CheckNodeName(IXMLDOMNode* node, LPCWSTR name);
  // S_OK when the attribute is there and equals *expected: code 8 compares text with A-Z folded,
  // XMLTYPE_GUID the 16 bytes of the parsed text. A missing attribute, another code or another value gives
  // E_INVALIDARG.
  static HRESULT CheckAttribute(IXMLDOMNode* element, LPCWSTR name, int type, const void* expected);
  // The document's createNode without a namespace: node type 1 element, 3 text.
  static HRESULT CreateNode(IXMLDOMDocument* document, int nodeType, LPCWSTR name, IXMLDOMNode** node);
  // The element, with a text child set from value unless value is VT_EMPTY.
  static HRESULT CreateElement(IXMLDOMDocument* document, LPCWSTR name, const VARIANT& value,
                               IXMLDOMElement** element);
  // Appends to parent an element holding the value as text. A value that is not written gives S_OK and no
  // element. The element goes to *element, or is released when element is null.
  static HRESULT AppendElement(IXMLDOMDocument* document, IXMLDOMNode* parent, LPCWSTR name, int type,
                               const void* value, IXMLDOMElement** element = nullptr);
  // Reads the first text child of the element when its name equals name (S_OK and nothing read when not;
  // S_FALSE when it has no text child).
  static HRESULT ReadElementText(IXMLDOMNode* element, LPCWSTR name, int type, void* value);
  // S_FALSE and *value untouched when the attribute is missing; S_OK and nothing read for a null element.
  static HRESULT GetAttribute(IXMLDOMNode* element, LPCWSTR name, int type, void* value);
  // S_OK and nothing written for a null element or a value that is not written.
  static HRESULT SetAttribute(IXMLDOMNode* element, LPCWSTR name, int type, const void* value);
  // Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces, in either case. How much of the
  // pattern matched is not checked; fields the text does not give are 0.
  static HRESULT ParseGuid(LPCWSTR text, GUID* guid);
  // The 36-character upper-case text without braces.
  static HRESULT FormatGuid(REFGUID guid, BSTR* text);
  // Appends a "private" element with the attribute "owner".
  static HRESULT AddPrivateElement(IXMLDOMDocument* document, IXMLDOMNode* parent, LPCWSTR owner,
                                   IXMLDOMElement** element = nullptr);
  // The private element and, when version is given, its "version" child with name="Version", type="fixed".
  static HRESULT AddPrivateHeader(IXMLDOMDocument* document, IXMLDOMNode* parent, LPCWSTR owner,
                                  LPCSTR version = nullptr);
};
