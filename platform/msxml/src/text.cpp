// Text conversions between BSTRs, libxml2's UTF-8 and VARIANT values.
#include "dom_internal.h"

#include <charconv>
#include <cmath>

namespace msxml::detail {

// True when the text holds only characters XML allows: tab, line feed, carriage return, anything
// from 0x20 up except 0xFFFE and 0xFFFF, and surrogates only as a high one followed by a low one.
// An empty view passes.
bool IsXmlText(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); i++) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Steps over the low half that was just checked, so a valid pair is taken as one character.
      i++;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    } else if (c < 0x20 ? (c != 0x9 && c != 0xA && c != 0xD) : (c == 0xFFFE || c == 0xFFFF)) {
      return false;
    }
  }
  return true;
}

// A null BSTR reads as empty text, so callers treat it like an empty string.
std::u16string_view View(BSTR text) { return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view(); }

std::string ToUtf8(BSTR text) { return win32::WideToUtf8(View(text)); }

HRESULT ToBstr(const char* utf8, BSTR* out) {
  std::u16string wide = win32::Utf8ToWide(utf8 ? utf8 : "");
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ToBstr(const xmlChar* utf8, BSTR* out) { return ToBstr(reinterpret_cast<const char*>(utf8), out); }

// to_chars without a format picks the shortest text that reads back to the same value, fixed or
// scientific. For single the value is narrowed first, so 0.1f gives 0.1 rather than the double's
// longer digits.
std::string ShortestRealText(double value, bool single) {
  char buf[64];
  std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(value))
                                  : std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, r.ptr);
  for (char& c : text)
    if (c == 'e') c = 'E';   // the exponent letter Automation writes
  return text;
}

HRESULT VariantToText(const VARIANT& value, std::string* utf8) {
  // Only strings and reals are written here directly; every other type goes through
  // VariantChangeTypeEx, with booleans as words.
  const bool byref = value.vt & VT_BYREF;
  const VARTYPE base = value.vt & ~VT_BYREF;
  if (byref && !value.byref && (base == VT_BSTR || base == VT_R4 || base == VT_R8)) return E_INVALIDARG;
  if (base == VT_BSTR) {
    BSTR text = byref ? *value.pbstrVal : value.bstrVal;
    if (!IsXmlText(View(text))) return E_INVALIDARG;
    *utf8 = ToUtf8(text);
    return S_OK;
  }
  if (base == VT_R4 || base == VT_R8) {
    const double real = base == VT_R4 ? (byref ? *value.pfltVal : value.fltVal) : (byref ? *value.pdblVal : value.dblVal);
    if (!std::isfinite(real)) return E_INVALIDARG;
    *utf8 = ShortestRealText(real, base == VT_R4);
    return S_OK;
  }
  VARIANT text;
  VariantInit(&text);
  HRESULT hr = VariantChangeTypeEx(&text, &value, 1033, VARIANT_ALPHABOOL, VT_BSTR);
  if (FAILED(hr)) return hr;
  hr = IsXmlText(View(text.bstrVal)) ? S_OK : E_INVALIDARG;
  if (SUCCEEDED(hr)) *utf8 = ToUtf8(text.bstrVal);
  VariantClear(&text);
  return hr;
}

}  // namespace msxml::detail
