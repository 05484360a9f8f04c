/*
 * Reads and writes typed values as element text and attributes through the COM XML DOM interfaces,
 * each value passed as an untyped pointer plus an int type code. FindXmlValueType's table decides
 * which operations accept a code and whether a write is left out. Writes go through ToVariant into
 * a VARIANT that the DOM turns into text, and reads bring the text back through FromText. Numbers
 * are parsed in a fixed US English locale, and GUIDs travel as 36 hex-and-dash characters without
 * braces. The small holder classes release every BSTR, interface and VARIANT on each early return,
 * and CreateElement, AppendElement and AddPrivateElement null their out-pointer first and fill it
 * only once the whole step has worked.
 */
#include "XmlDomHelper.h"

#include "XmlValueTypes.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

// Passed to VariantChangeTypeEx in FromText, so numeric text parses the same whatever the user's
// locale is.
constexpr LCID kNumberLocale = 1033;   // US English: "." is the decimal point

// A null pointer becomes an empty view, so comparisons treat null and empty names alike.
std::u16string_view View(const OLECHAR* text) { return text ? std::u16string_view(text) : std::u16string_view(); }
// Uses the stored BSTR length rather than a terminator, so embedded nulls take part in
// comparisons; a null BSTR is empty.
std::u16string_view BstrView(BSTR text) {
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// Case-insensitive only for ASCII A to Z: "TRUE" equals "true", but any other letter must match
// exactly. Differing lengths return false before any folding.
bool EqualFoldingAZ(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; };
  for (size_t i = 0; i < a.size(); i++)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Owns a BSTR for the length of a call.
class CBstr {
 public:
  // A non-const BSTR is adopted as it is; string literals and LPCWSTR arguments pick the const
  // overload below and are copied.
  explicit CBstr(BSTR b = nullptr) : m_b(b) {}
  // A null pointer gives an empty string, and an allocation failure leaves the holder null, which
  // callers test with !.
  explicit CBstr(const OLECHAR* text) : m_b(SysAllocString(text ? text : u"")) {}
  CBstr(const CBstr&) = delete;
  CBstr& operator=(const CBstr&) = delete;
  ~CBstr() { SysFreeString(m_b); }
  operator BSTR() const { return m_b; }
  // Gives the slot to a callee that fills it, such as get_nodeName; here it is only used on empty
  // holders.
  BSTR* operator&() { return &m_b; }
  BSTR Detach() {
    BSTR b = m_b;
    m_b = nullptr;
    return b;
  }

 private:
  BSTR m_b;
};

// Owns an interface pointer for the length of a call.
template <class T>
class CRef {
 public:
  CRef() = default;
  explicit CRef(T* p) : m_p(p) {}
  CRef(const CRef&) = delete;
  CRef& operator=(const CRef&) = delete;
  // Releases the one reference that a creating or querying call handed out.
  ~CRef() {
    if (m_p) m_p->Release();
  }
  T** operator&() { return &m_p; }
  T* operator->() const { return m_p; }
  T* get() const { return m_p; }
  // Hands the reference on without releasing it; used to fill an out-pointer only on success.
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }

 private:
  T* m_p = nullptr;
};

// VariantInit starts the value as VT_EMPTY, and VariantClear frees any BSTR it holds when the
// holder goes.
class CVariant {
 public:
  CVariant() { VariantInit(&m_v); }
  CVariant(const CVariant&) = delete;
  CVariant& operator=(const CVariant&) = delete;
  ~CVariant() { VariantClear(&m_v); }
  VARIANT* operator&() { return &m_v; }
  VARIANT& get() { return m_v; }

 private:
  VARIANT m_v;
};

// The first call measures the converted length including the terminator: "abc" gives 4 and a BSTR
// of 3 characters. A failed measure of 0 falls back to 1, giving an empty string.
HRESULT NarrowToBstr(const char* text, BSTR* out) {
  int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 0) length = 1;
  *out = SysAllocStringLen(nullptr, static_cast<UINT>(length - 1));
  if (!*out) return E_OUTOFMEMORY;
  if (length > 1) MultiByteToWideChar(CP_ACP, 0, text, -1, *out, length);
  (*out)[length - 1] = 0;
  return S_OK;
}

// Converts exactly SysStringLen characters, so a null or empty BSTR yields a one-byte "" buffer.
// The result is allocated with new[] and belongs to the caller.
HRESULT BstrToNarrow(BSTR text, char** out) {
  const int wide = static_cast<int>(SysStringLen(text));
  // This length counts characters alone, with no terminator, hence the + 1 below.
  const int length = wide ? WideCharToMultiByte(CP_ACP, 0, text, wide, nullptr, 0, nullptr, nullptr) : 0;
  char* narrow = new (std::nothrow) char[static_cast<size_t>(length) + 1];
  if (!narrow) return E_OUTOFMEMORY;
  if (length) WideCharToMultiByte(CP_ACP, 0, text, wide, narrow, length, nullptr, nullptr);
  narrow[length] = 0;
  *out = narrow;
  return S_OK;
}

// Only the four numeric types that the table marks XmlSkip::Zero can count as zero; strings never
// do.
bool IsZero(const VARIANT& v) {
  switch (v.vt) {
    case VT_R4: return v.fltVal == 0;
    case VT_R8: return v.dblVal == 0;
    case VT_UI2: return v.uiVal == 0;
    case VT_UI4: return v.ulVal == 0;
    default: return false;
  }
}

// The VARIANT to hand to the DOM for a value; *skip when the table says the value is not written.
HRESULT ToVariant(const XmlValueType& type, const void* value, VARIANT* out, bool* skip) {
  *skip = false;
  // Code 0 leaves out as VT_EMPTY, which CreateElement takes to mean an element without text.
  if (type.code == 0) return S_OK;
  if (!value) {
    // Only the GUID is passed as the value itself; for the others a null pointer is a caller's error.
    *skip = type.code == XMLTYPE_GUID && type.skip == XmlSkip::Null;
    return *skip ? S_OK : E_POINTER;
  }
  switch (type.code) {
    case VT_R4:
      out->vt = VT_R4;
      out->fltVal = *static_cast<const float*>(value);
      break;
    case VT_R8:
      out->vt = VT_R8;
      out->dblVal = *static_cast<const double*>(value);
      break;
    case VT_UI2:
      out->vt = VT_UI2;
      out->uiVal = *static_cast<const USHORT*>(value);
      break;
    case VT_UI4:
      out->vt = VT_UI4;
      out->ulVal = *static_cast<const ULONG*>(value);
      break;
    // A 64-bit integer is handed to the DOM as VT_R8, and FromText reads it back the same way.
    case VT_I8:
      out->vt = VT_R8;
      out->dblVal = static_cast<double>(*static_cast<const LONGLONG*>(value));
      break;
    // Only exactly 1 gives "true"; 0, -1 or any other value gives "false".
    case VT_BOOL:
      if (!(out->bstrVal = SysAllocString(*static_cast<const LONG*>(value) == 1 ? u"true" : u"false")))
        return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      break;
    case VT_BSTR: {
      BSTR text = *static_cast<const BSTR*>(value);
      // Under XmlSkip::Null a null BSTR is left unwritten. Otherwise the full length is copied,
      // embedded nulls included.
      if ((*skip = !text && type.skip == XmlSkip::Null)) return S_OK;
      if (!(out->bstrVal = SysAllocStringLen(text, SysStringLen(text)))) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      break;
    }
    case XMLTYPE_ANSISTRING: {
      const char* text = *static_cast<const char* const*>(value);
      if ((*skip = !text && type.skip == XmlSkip::Null)) return S_OK;
      HRESULT hr = NarrowToBstr(text ? text : "", &out->bstrVal);
      if (FAILED(hr)) return hr;
      out->vt = VT_BSTR;
      break;
    }
    case XMLTYPE_GUID: {
      // FormatGuid allocates the BSTR straight into the VARIANT, which the caller's holder later
      // frees.
      HRESULT hr = XmlDomHelper::FormatGuid(*static_cast<const GUID*>(value), &out->bstrVal);
      if (FAILED(hr)) return hr;
      out->vt = VT_BSTR;
      break;
    }
    default:
      return E_INVALIDARG;
  }
  *skip = type.skip == XmlSkip::Zero && IsZero(*out);
  return S_OK;
}

// Converts text into the caller's variable; the variable is written only on success.
HRESULT FromText(int code, BSTR text, void* value) {
  VARTYPE vt = VT_EMPTY;
  switch (code) {
    case VT_BSTR: {
      // The caller gets its own copy and owns it; text itself stays with whoever passed it in.
      BSTR copy = SysAllocStringLen(text, SysStringLen(text));
      if (!copy) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(value) = copy;
      return S_OK;
    }
    case XMLTYPE_ANSISTRING:
      return BstrToNarrow(text, static_cast<char**>(value));
    case XMLTYPE_GUID:
      return XmlDomHelper::ParseGuid(text ? text : u"", static_cast<GUID*>(value));
    case VT_BOOL:
      *static_cast<LONG*>(value) = EqualFoldingAZ(BstrView(text), u"true") ? 1 : 0;
      return S_OK;
    // The text is parsed as a double and truncated below, which mirrors how ToVariant writes
    // 64-bit integers.
    case VT_I8: vt = VT_R8; break;
    default: vt = static_cast<VARTYPE>(code); break;
  }
  // Borrows text without copying it and is never cleared, so the BSTR stays owned by the VARIANT
  // it came from.
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = text;
  CVariant number;
  // For text that isn't a number this fails, and the caller's variable is left untouched.
  HRESULT hr = VariantChangeTypeEx(&number, &source, kNumberLocale, 0, vt);
  if (FAILED(hr)) return hr;
  const VARIANT& n = number.get();
  switch (code) {
    case VT_I4: *static_cast<LONG*>(value) = n.lVal; break;
    case VT_R4: *static_cast<float*>(value) = n.fltVal; break;
    case VT_R8: *static_cast<double*>(value) = n.dblVal; break;
    case VT_UI2: *static_cast<USHORT*>(value) = n.uiVal; break;
    case VT_UI4: *static_cast<ULONG*>(value) = n.ulVal; break;
    case VT_I8:
      // Truncation toward zero; a double outside the 64-bit range has no such value.
      if (!(n.dblVal >= -9223372036854775808.0 && n.dblVal < 9223372036854775808.0)) return DISP_E_OVERFLOW;
      *static_cast<LONGLONG*>(value) = static_cast<LONGLONG>(n.dblVal);
      break;
    default: return E_INVALIDARG;
  }
  return S_OK;
}

// Fails for nodes that are not elements, which stops attribute access on text and other kinds of
// node.
HRESULT ElementOf(IXMLDOMNode* node, IXMLDOMElement** element) {
  return node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element));
}

}  // namespace

// A mismatch gives E_INVALIDARG, and ReadElementText takes that code to mean "another element". A
// null name compares as empty.
HRESULT XmlDomHelper::CheckNodeName(IXMLDOMNode* node, LPCWSTR name) {
  if (!node) return E_POINTER;
  CBstr nodeName;
  HRESULT hr = node->get_nodeName(&nodeName);
  if (FAILED(hr)) return hr;
  return EqualFoldingAZ(BstrView(nodeName), View(name)) ? S_OK : E_INVALIDARG;
}

// Accepts only the VT_BSTR and GUID codes; expected must point at a BSTR or a GUID to match.
HRESULT XmlDomHelper::CheckAttribute(IXMLDOMNode* element, LPCWSTR name, int type, const void* expected) {
  if (!element || !expected) return E_POINTER;
  if (type != VT_BSTR && type != XMLTYPE_GUID) return E_INVALIDARG;
  CRef<IXMLDOMElement> e;
  HRESULT hr = ElementOf(element, &e);
  if (FAILED(hr)) return hr;
  CBstr attributeName(name);
  if (!attributeName) return E_OUTOFMEMORY;
  CVariant value;
  hr = e->getAttribute(attributeName, &value);
  if (FAILED(hr)) return hr;
  if (value.get().vt != VT_BSTR) return E_INVALIDARG;   // missing
  // Strings compare with ASCII-only case folding.
  if (type == VT_BSTR)
    return EqualFoldingAZ(BstrView(value.get().bstrVal), BstrView(*static_cast<const BSTR*>(expected)))
               ? S_OK
               : E_INVALIDARG;
  GUID read;
  // ParseGuid returns S_OK even for text it cannot read, with any unmatched fields left 0, so such
  // an attribute is compared as that partly filled value.
  hr = ParseGuid(value.get().bstrVal ? value.get().bstrVal : u"", &read);
  if (FAILED(hr)) return hr;
  return std::memcmp(&read, expected, sizeof(GUID)) == 0 ? S_OK : E_INVALIDARG;
}

// The node type is passed as a VT_I4 VARIANT and no namespace is given; createNode fills *node
// itself.
HRESULT XmlDomHelper::CreateNode(IXMLDOMDocument* document, int nodeType, LPCWSTR name, IXMLDOMNode** node) {
  if (!document || !node) return E_POINTER;
  *node = nullptr;
  CBstr nodeName(name);
  if (!nodeName) return E_OUTOFMEMORY;
  VARIANT kind;
  VariantInit(&kind);
  kind.vt = VT_I4;
  kind.lVal = nodeType;
  return document->createNode(kind, nodeName, nullptr, node);
}

HRESULT XmlDomHelper::CreateElement(IXMLDOMDocument* document, LPCWSTR name, const VARIANT& value,
                                    IXMLDOMElement** element) {
  if (!document || !element) return E_POINTER;
  *element = nullptr;
  CBstr elementName(name);
  if (!elementName) return E_OUTOFMEMORY;
  CRef<IXMLDOMElement> created;
  HRESULT hr = document->createElement(elementName, &created);
  if (FAILED(hr)) return hr;
  // The text goes in through put_nodeValue, so the DOM converts the VARIANT to text. On any
  // failure the unfinished element is released and *element stays null.
  if (value.vt != VT_EMPTY) {
    CBstr empty(u"");
    CRef<IXMLDOMText> text;
    if (!empty) return E_OUTOFMEMORY;
    if (FAILED(hr = document->createTextNode(empty, &text))) return hr;
    if (FAILED(hr = text->put_nodeValue(value))) return hr;
    if (FAILED(hr = created->appendChild(text.get(), nullptr))) return hr;
  }
  *element = created.Detach();
  return S_OK;
}

// *element is cleared before the argument checks, so the caller never sees a stale pointer. A
// value the table leaves out returns S_OK with nothing appended and *element null.
HRESULT XmlDomHelper::AppendElement(IXMLDOMDocument* document, IXMLDOMNode* parent, LPCWSTR name, int type,
                                    const void* value, IXMLDOMElement** element) {
  if (element) *element = nullptr;
  if (!document || !parent) return E_POINTER;
  const XmlValueType* valueType = FindXmlValueType(type);
  if (!valueType || !valueType->elementAppend) return E_INVALIDARG;
  CVariant variant;
  bool skip = false;
  HRESULT hr = ToVariant(*valueType, value, &variant, &skip);
  // hr is S_OK on a skip, so a value that is left out counts as success.
  if (FAILED(hr) || skip) return hr;
  CRef<IXMLDOMElement> created;
  if (FAILED(hr = CreateElement(document, name, variant.get(), &created))) return hr;
  // The element is appended only once its text is in place.
  if (FAILED(hr = parent->appendChild(created.get(), nullptr))) return hr;
  if (element) *element = created.Detach();
  return S_OK;
}

// Returns S_OK without writing when the name differs and S_FALSE when there is no text child.
// Otherwise it converts the first text child, walking past and releasing any other children before
// it.
HRESULT XmlDomHelper::ReadElementText(IXMLDOMNode* element, LPCWSTR name, int type, void* value) {
  if (!element || !value) return E_POINTER;
  HRESULT hr = CheckNodeName(element, name);
  if (hr == E_INVALIDARG) return S_OK;   // another element: nothing to read here
  if (FAILED(hr)) return hr;
  IXMLDOMNode* node = nullptr;
  hr = element->get_firstChild(&node);
  while (SUCCEEDED(hr) && node) {
    DOMNodeType nodeType = NODE_INVALID;
    hr = node->get_nodeType(&nodeType);
    if (FAILED(hr) || nodeType == NODE_TEXT) break;
    IXMLDOMNode* next = nullptr;
    hr = node->get_nextSibling(&next);
    node->Release();
    node = next;
  }
  // Adopts whichever node the loop stopped on, including after a failed get_nodeType, so that node
  // is released on every return.
  CRef<IXMLDOMNode> child(node);
  if (FAILED(hr)) return hr;
  if (!child.get()) return S_FALSE;
  const XmlValueType* valueType = FindXmlValueType(type);
  // The type is checked only after a text child is found, so an unsupported code on an element
  // without text still returns S_FALSE.
  if (!valueType || !valueType->elementRead) return E_INVALIDARG;
  CVariant text;
  if (FAILED(hr = child->get_nodeValue(&text))) return hr;
  if (text.get().vt != VT_BSTR) return E_INVALIDARG;
  return FromText(type, text.get().bstrVal, value);
}

// A null element is a no-op returning S_OK. The S_FALSE that getAttribute gives for a missing
// attribute is passed on with value untouched.
HRESULT XmlDomHelper::GetAttribute(IXMLDOMNode* element, LPCWSTR name, int type, void* value) {
  if (!element) return S_OK;
  if (!value) return E_POINTER;
  CRef<IXMLDOMElement> e;
  HRESULT hr = ElementOf(element, &e);
  if (FAILED(hr)) return hr;
  CBstr attributeName(name);
  if (!attributeName) return E_OUTOFMEMORY;
  CVariant text;
  hr = e->getAttribute(attributeName, &text);
  if (hr != S_OK) return hr;   // S_FALSE: missing
  if (text.get().vt != VT_BSTR) return E_INVALIDARG;
  const XmlValueType* valueType = FindXmlValueType(type);
  if (!valueType || !valueType->attributeRead) return E_INVALIDARG;
  return FromText(type, text.get().bstrVal, value);
}

// A null element is a no-op, and a value the table leaves out returns S_OK without touching the
// element.
HRESULT XmlDomHelper::SetAttribute(IXMLDOMNode* element, LPCWSTR name, int type, const void* value) {
  if (!element) return S_OK;
  const XmlValueType* valueType = FindXmlValueType(type);
  if (!valueType || !valueType->attributeWrite) return E_INVALIDARG;
  CVariant variant;
  bool skip = false;
  HRESULT hr = ToVariant(*valueType, value, &variant, &skip);
  if (FAILED(hr) || skip) return hr;
  CRef<IXMLDOMElement> e;
  if (FAILED(hr = ElementOf(element, &e))) return hr;
  CBstr attributeName(name);
  if (!attributeName) return E_OUTOFMEMORY;
  return e->setAttribute(attributeName, variant.get());
}

// The text is narrowed through the ANSI code page and braces become spaces, which %8lx skips, so
// the braced and bare forms both parse.
HRESULT XmlDomHelper::ParseGuid(LPCWSTR text, GUID* guid) {
  if (!text || !guid) return E_POINTER;
  const int wide = static_cast<int>(View(text).size());
  const int length = wide ? WideCharToMultiByte(CP_ACP, 0, text, wide, nullptr, 0, nullptr, nullptr) : 0;
  char* narrow = new (std::nothrow) char[static_cast<size_t>(length) + 1];
  if (!narrow) return E_OUTOFMEMORY;
  if (length) WideCharToMultiByte(CP_ACP, 0, text, wide, narrow, length, nullptr, nullptr);
  narrow[length] = 0;
  for (char* p = narrow; *p; p++)
    if (*p == '{' || *p == '}') *p = ' ';
  unsigned long f[11] = {};
  // The count from sscanf is not checked: unmatched fields stay 0, text after the last field is
  // ignored, and S_OK follows. For example "00112233-4455-6677-8899-AABBCCDDEEFF" gives Data1
  // 0x00112233, Data2 0x4455, Data3 0x6677 and Data4 88 99 AA BB CC DD EE FF.
  std::sscanf(narrow, "%8lx-%4lx-%4lx-%2lx%2lx-%2lx%2lx%2lx%2lx%2lx%2lx", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5],
              &f[6], &f[7], &f[8], &f[9], &f[10]);
  delete[] narrow;
  guid->Data1 = static_cast<DWORD>(f[0]);
  guid->Data2 = static_cast<WORD>(f[1]);
  guid->Data3 = static_cast<WORD>(f[2]);
  for (int i = 0; i < 8; i++) guid->Data4[i] = static_cast<BYTE>(f[3 + i]);
  return S_OK;
}

HRESULT XmlDomHelper::FormatGuid(REFGUID guid, BSTR* text) {
  if (!text) return E_POINTER;
  char narrow[40];
  // Uppercase hex without braces: 32 digits and 4 dashes make 36 characters, which fit the 40-byte
  // buffer.
  std::snprintf(narrow, sizeof narrow, "%08lX-%04lX-%04lX-%02lX%02lX-%02lX%02lX%02lX%02lX%02lX%02lX",
                static_cast<unsigned long>(guid.Data1), static_cast<unsigned long>(guid.Data2),
                static_cast<unsigned long>(guid.Data3), static_cast<unsigned long>(guid.Data4[0]),
                static_cast<unsigned long>(guid.Data4[1]), static_cast<unsigned long>(guid.Data4[2]),
                static_cast<unsigned long>(guid.Data4[3]), static_cast<unsigned long>(guid.Data4[4]),
                static_cast<unsigned long>(guid.Data4[5]), static_cast<unsigned long>(guid.Data4[6]),
                static_cast<unsigned long>(guid.Data4[7]));
  OLECHAR wide[40];
  size_t i = 0;
  // A plain per-character cast widens correctly because the text holds only hex digits and dashes.
  for (; narrow[i]; i++) wide[i] = static_cast<OLECHAR>(narrow[i]);
  *text = SysAllocStringLen(wide, static_cast<UINT>(i));
  return *text ? S_OK : E_OUTOFMEMORY;
}

// The element is appended only after its owner attribute is set. A null owner writes owner=""
// because CBstr copies null as "".
HRESULT XmlDomHelper::AddPrivateElement(IXMLDOMDocument* document, IXMLDOMNode* parent, LPCWSTR owner,
                                        IXMLDOMElement** element) {
  if (element) *element = nullptr;
  if (!document || !parent) return E_POINTER;
  VARIANT none;
  VariantInit(&none);
  CRef<IXMLDOMElement> created;
  HRESULT hr = CreateElement(document, u"private", none, &created);
  if (FAILED(hr)) return hr;
  CBstr ownerText(owner);
  if (!ownerText) return E_OUTOFMEMORY;
  // SetAttribute takes a pointer to a BSTR, so the holder's string is passed by address and the
  // holder keeps ownership.
  BSTR ownerValue = ownerText;
  if (FAILED(hr = SetAttribute(created.get(), u"owner", VT_BSTR, &ownerValue))) return hr;
  if (FAILED(hr = parent->appendChild(created.get(), nullptr))) return hr;
  if (element) *element = created.Detach();
  return S_OK;
}

// A null version stops after the private element. Otherwise the version text goes into a version
// child that carries name and type attributes.
HRESULT XmlDomHelper::AddPrivateHeader(IXMLDOMDocument* document, IXMLDOMNode* parent, LPCWSTR owner,
                                       LPCSTR version) {
  CRef<IXMLDOMElement> privateElement;
  HRESULT hr = AddPrivateElement(document, parent, owner, &privateElement);
  if (FAILED(hr) || !version) return hr;
  CRef<IXMLDOMElement> versionElement;
  // The ANSI string type with a non-null version is never skipped, so versionElement is set
  // whenever this succeeds.
  if (FAILED(hr = AppendElement(document, privateElement.get(), u"version", XMLTYPE_ANSISTRING, &version,
                                &versionElement)))
    return hr;
  // Both strings are allocated before either attribute is written, so an allocation failure leaves
  // the version element with no attributes.
  CBstr versionName(u"Version"), fixed(u"fixed");
  if (!versionName || !fixed) return E_OUTOFMEMORY;
  BSTR nameValue = versionName, typeValue = fixed;
  if (FAILED(hr = SetAttribute(versionElement.get(), u"name", VT_BSTR, &nameValue))) return hr;
  return SetAttribute(versionElement.get(), u"type", VT_BSTR, &typeValue);
}
