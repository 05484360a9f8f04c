// VariantChangeType(Ex): conversions among the empty, null, integer, floating-point, boolean and string types,
// with text in US English (decimal point ".", thousands separator ",") whatever the process locale is.
#include "com/oleauto.h"
#include "variant_types.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// A source value reduced to what the conversions need.
struct CValue {
  enum Kind { kEmpty, kNull, kInteger, kReal, kBool, kText } kind = kEmpty;
  __int128 integer = 0;
  double real = 0;
  bool single = false;   // the real came from a VT_R4
  SHORT boolean = 0;     // the raw VARIANT_BOOL
  BSTR text = nullptr;   // borrowed from the source
};

struct CIntRange {
  __int128 min, max;
};

bool IntegerRange(VARTYPE vt, CIntRange* range) {
  switch (vt) {
    case VT_I1: *range = {INT8_MIN, INT8_MAX}; return true;
    case VT_I2: *range = {INT16_MIN, INT16_MAX}; return true;
    case VT_I4: case VT_INT: *range = {INT32_MIN, INT32_MAX}; return true;
    case VT_I8: *range = {INT64_MIN, INT64_MAX}; return true;
    case VT_UI1: *range = {0, UINT8_MAX}; return true;
    case VT_UI2: *range = {0, UINT16_MAX}; return true;
    case VT_UI4: case VT_UINT: *range = {0, UINT32_MAX}; return true;
    case VT_UI8: *range = {0, static_cast<__int128>(UINT64_MAX)}; return true;
    default: return false;
  }
}

void StoreInteger(VARIANT* v, VARTYPE vt, __int128 x) {
  v->vt = vt;
  switch (vt) {
    case VT_I1: v->cVal = static_cast<CHAR>(x); break;
    case VT_I2: v->iVal = static_cast<SHORT>(x); break;
    case VT_I4: v->lVal = static_cast<LONG>(x); break;
    case VT_INT: v->intVal = static_cast<INT>(x); break;
    case VT_I8: v->llVal = static_cast<LONGLONG>(x); break;
    case VT_UI1: v->bVal = static_cast<BYTE>(x); break;
    case VT_UI2: v->uiVal = static_cast<USHORT>(x); break;
    case VT_UI4: v->ulVal = static_cast<ULONG>(x); break;
    case VT_UINT: v->uintVal = static_cast<UINT>(x); break;
    case VT_UI8: v->ullVal = static_cast<ULONGLONG>(x); break;
    default: break;
  }
}

// Reads the source, following VT_BYREF (and a by-reference VARIANT once).
HRESULT Load(const VARIANT* src, CValue* out, int depth = 0) {
  const VARTYPE vt = src->vt;
  if (!com::detail::IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
  const bool byref = vt & VT_BYREF;
  const VARTYPE base = vt & ~VT_BYREF;
  if (byref && !src->byref) return E_INVALIDARG;
  if (base == VT_VARIANT) return depth == 0 ? Load(src->pvarVal, out, 1) : DISP_E_BADVARTYPE;
  auto pick = [&](auto value, auto* pointer) { return byref ? *pointer : value; };
  switch (base) {
    case VT_EMPTY: out->kind = CValue::kEmpty; return S_OK;
    case VT_NULL: out->kind = CValue::kNull; return S_OK;
    case VT_I1: out->kind = CValue::kInteger; out->integer = pick(src->cVal, src->pcVal); return S_OK;
    case VT_I2: out->kind = CValue::kInteger; out->integer = pick(src->iVal, src->piVal); return S_OK;
    case VT_I4: out->kind = CValue::kInteger; out->integer = pick(src->lVal, src->plVal); return S_OK;
    case VT_INT: out->kind = CValue::kInteger; out->integer = pick(src->intVal, src->pintVal); return S_OK;
    case VT_I8: out->kind = CValue::kInteger; out->integer = pick(src->llVal, src->pllVal); return S_OK;
    case VT_UI1: out->kind = CValue::kInteger; out->integer = pick(src->bVal, src->pbVal); return S_OK;
    case VT_UI2: out->kind = CValue::kInteger; out->integer = pick(src->uiVal, src->puiVal); return S_OK;
    case VT_UI4: out->kind = CValue::kInteger; out->integer = pick(src->ulVal, src->pulVal); return S_OK;
    case VT_UINT: out->kind = CValue::kInteger; out->integer = pick(src->uintVal, src->puintVal); return S_OK;
    case VT_UI8: out->kind = CValue::kInteger; out->integer = pick(src->ullVal, src->pullVal); return S_OK;
    case VT_R4:
      out->kind = CValue::kReal;
      out->real = pick(src->fltVal, src->pfltVal);
      out->single = true;
      return S_OK;
    case VT_R8: out->kind = CValue::kReal; out->real = pick(src->dblVal, src->pdblVal); return S_OK;
    case VT_BOOL: out->kind = CValue::kBool; out->boolean = pick(src->boolVal, src->pboolVal); return S_OK;
    case VT_BSTR: out->kind = CValue::kText; out->text = pick(src->bstrVal, src->pbstrVal); return S_OK;
    default: return DISP_E_TYPEMISMATCH;   // currency, dates, objects and error codes are not converted here
  }
}

// ---- Text ---------------------------------------------------------------------------------------------------

// A number read from text: value = (negative ? -1 : 1) * digits * 10^exponent, digits without leading zeros.
struct CDecimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
};

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::u16string_view Trimmed(BSTR text) {
  std::u16string_view s(text ? text : u"", text ? SysStringLen(text) : 0);
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// [sign] digits with "," between groups [. digits] [e|E [sign] digits], surrounded by blanks.
bool ParseNumber(BSTR text, CDecimal* out) {
  std::u16string_view s = Trimmed(text);
  size_t i = 0;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) out->negative = s[i++] == u'-';
  std::string mantissa;
  long fractionDigits = 0;
  bool any = false;
  while (i < s.size() && (IsDigit(s[i]) || (s[i] == u',' && any && i + 1 < s.size() && IsDigit(s[i + 1])))) {
    if (s[i] != u',') mantissa.push_back(static_cast<char>(s[i])), any = true;
    i++;
  }
  if (i < s.size() && s[i] == u'.') {
    for (i++; i < s.size() && IsDigit(s[i]); i++) {
      mantissa.push_back(static_cast<char>(s[i]));
      fractionDigits++;
      any = true;
    }
  }
  if (!any) return false;
  long exponent = 0;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    i++;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negativeExponent = s[i++] == u'-';
    if (i >= s.size() || !IsDigit(s[i])) return false;
    for (; i < s.size() && IsDigit(s[i]); i++)
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - u'0');
    if (negativeExponent) exponent = -exponent;
  }
  if (i != s.size()) return false;
  size_t first = mantissa.find_first_not_of('0');
  out->digits = first == std::string::npos ? std::string() : mantissa.substr(first);
  out->exponent = exponent - fractionDigits;
  return true;
}

// Rounds half to even into an integer within the range; false on overflow.
bool DecimalToInteger(const CDecimal& d, const CIntRange& range, __int128* out) {
  if (d.digits.empty()) {
    *out = 0;
    return true;
  }
  const long length = static_cast<long>(d.digits.size());
  const long integerDigits = length + d.exponent;   // digits before the decimal point
  if (integerDigits > 20) return false;
  __int128 value = 0;
  for (long k = 0; k < integerDigits; k++) value = value * 10 + (k < length ? d.digits[k] - '0' : 0);
  if (integerDigits < length) {
    // The dropped part, compared with one half.
    const long first = std::max(integerDigits, 0L);
    int cmp;
    if (integerDigits < 0) {
      cmp = -1;   // below 0.1
    } else {
      const char lead = d.digits[first];
      const bool restNonZero = d.digits.find_first_not_of('0', first + 1) != std::string::npos;
      cmp = lead > '5' ? 1 : lead < '5' ? -1 : restNonZero ? 1 : 0;
    }
    if (cmp > 0 || (cmp == 0 && (value & 1))) value++;
  }
  if (d.negative) value = -value;
  if (value < range.min || value > range.max) return false;
  *out = value;
  return true;
}

HRESULT DecimalToReal(const CDecimal& d, double* out) {
  if (d.digits.empty()) {
    *out = d.negative ? -0.0 : 0.0;
    return S_OK;
  }
  std::string text = d.digits + "e" + std::to_string(d.exponent);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large overflows; too small reads as zero.
    if (static_cast<long>(d.digits.size()) + d.exponent > 0) return DISP_E_OVERFLOW;
    value = 0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return DISP_E_TYPEMISMATCH;
  }
  *out = d.negative ? -value : value;
  return S_OK;
}

bool EqualsNoCase(std::u16string_view s, std::u16string_view word) {
  if (s.size() != word.size()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    char16_t c = s[i];
    if (c >= u'A' && c <= u'Z') c += u'a' - u'A';
    if (c != word[i]) return false;
  }
  return true;
}

BSTR AsciiBstr(const char* text, size_t length) {
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(length));
  if (out)
    for (size_t i = 0; i < length; i++) out[i] = static_cast<OLECHAR>(text[i]);
  return out;
}

BSTR IntegerText(__int128 value) {
  char buf[48];
  char* end = buf + sizeof buf;
  char* p = end;
  const bool negative = value < 0;
  unsigned __int128 magnitude = static_cast<unsigned __int128>(value);
  if (negative) magnitude = -magnitude;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude);
  if (negative) *--p = '-';
  return AsciiBstr(p, static_cast<size_t>(end - p));
}

// 15 significant digits for doubles and 7 for floats, exponent form beyond them, as Automation writes reals.
BSTR RealText(double value, bool single) {
  if (value == 0) return AsciiBstr("0", 1);
  char buf[64];
  const std::to_chars_result r =
      single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(value), std::chars_format::general, 7)
             : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  for (char* p = buf; p != r.ptr; p++)
    if (*p == 'e') *p = 'E';
  return AsciiBstr(buf, static_cast<size_t>(r.ptr - buf));
}

bool LocaleIsEnglish(LCID lcid) {
  switch (lcid) {
    case LOCALE_NEUTRAL: case LOCALE_INVARIANT: case LOCALE_USER_DEFAULT: case LOCALE_SYSTEM_DEFAULT:
      return true;
    default:
      return (lcid & 0x3FF) == LANG_ENGLISH;
  }
}

// ---- Conversion ---------------------------------------------------------------------------------------------

HRESULT Convert(const CValue& v, VARTYPE vt, USHORT flags, VARIANT* out) {
  VariantInit(out);
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL) {
    if (v.kind != CValue::kNull && v.kind != CValue::kEmpty) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  if (v.kind == CValue::kNull) return DISP_E_TYPEMISMATCH;

  CIntRange range;
  if (IntegerRange(vt, &range)) {
    __int128 x = 0;
    switch (v.kind) {
      case CValue::kEmpty: break;
      case CValue::kInteger:
        if (v.integer < range.min || v.integer > range.max) return DISP_E_OVERFLOW;
        x = v.integer;
        break;
      case CValue::kBool:
        // VARIANT_TRUE has every bit set, in unsigned types too.
        x = v.boolean;
        if (x < 0 && range.min == 0) x += range.max + 1;
        break;
      case CValue::kReal: {
        if (!std::isfinite(v.real)) return DISP_E_OVERFLOW;
        double r = std::floor(v.real);
        const double diff = v.real - r;
        if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
        // Nothing beyond 2^64 fits any target, and a double far beyond it cannot be converted to an integer.
        if (r < -1.8446744073709552e19 || r > 1.8446744073709552e19) return DISP_E_OVERFLOW;
        x = static_cast<__int128>(r);
        if (x < range.min || x > range.max) return DISP_E_OVERFLOW;
        break;
      }
      case CValue::kText: {
        CDecimal d;
        if (!ParseNumber(v.text, &d)) return DISP_E_TYPEMISMATCH;
        if (!DecimalToInteger(d, range, &x)) return DISP_E_OVERFLOW;
        break;
      }
      default: return DISP_E_TYPEMISMATCH;
    }
    StoreInteger(out, vt, x);
    return S_OK;
  }

  switch (vt) {
    case VT_R4:
    case VT_R8: {
      double r = 0;
      switch (v.kind) {
        case CValue::kEmpty: break;
        case CValue::kInteger: r = static_cast<double>(v.integer); break;
        case CValue::kReal: r = v.real; break;
        case CValue::kBool: r = v.boolean; break;
        case CValue::kText: {
          CDecimal d;
          if (!ParseNumber(v.text, &d)) return DISP_E_TYPEMISMATCH;
          HRESULT hr = DecimalToReal(d, &r);
          if (FAILED(hr)) return hr;
          break;
        }
        default: return DISP_E_TYPEMISMATCH;
      }
      if (vt == VT_R4) {
        if (v.kind == CValue::kInteger) {
          out->fltVal = static_cast<float>(v.integer);
        } else {
          if (std::isfinite(r) && std::fabs(r) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
          out->fltVal = static_cast<float>(r);
        }
      } else {
        out->dblVal = r;
      }
      out->vt = vt;
      return S_OK;
    }
    case VT_BOOL: {
      bool b = false;
      switch (v.kind) {
        case CValue::kEmpty: break;
        case CValue::kInteger: b = v.integer != 0; break;
        case CValue::kReal: b = v.real != 0; break;
        case CValue::kBool: b = v.boolean != 0; break;
        case CValue::kText: {
          std::u16string_view s = Trimmed(v.text);
          if (EqualsNoCase(s, u"true") || s == u"#TRUE#") {
            b = true;
          } else if (EqualsNoCase(s, u"false") || s == u"#FALSE#") {
            b = false;
          } else {
            CDecimal d;
            double r = 0;
            if (!ParseNumber(v.text, &d)) return DISP_E_TYPEMISMATCH;
            HRESULT hr = DecimalToReal(d, &r);
            if (FAILED(hr) && hr != DISP_E_OVERFLOW) return hr;
            b = FAILED(hr) || r != 0;   // an overflowing number is still not zero
          }
          break;
        }
        default: return DISP_E_TYPEMISMATCH;
      }
      out->vt = VT_BOOL;
      out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    case VT_BSTR: {
      BSTR s = nullptr;
      switch (v.kind) {
        case CValue::kEmpty: s = SysAllocString(u""); break;
        case CValue::kInteger: s = IntegerText(v.integer); break;
        case CValue::kReal: s = RealText(v.real, v.single); break;
        case CValue::kBool:
          if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
            s = SysAllocString(v.boolean ? u"True" : u"False");
          else
            s = SysAllocString(v.boolean ? u"-1" : u"0");
          break;
        case CValue::kText:
          if (!v.text) break;   // a null BSTR stays null
          s = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(v.text), SysStringByteLen(v.text));
          break;
        default: return DISP_E_TYPEMISMATCH;
      }
      if (!s && !(v.kind == CValue::kText && !v.text)) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      out->bstrVal = s;
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags,
                            VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (!com::detail::IsValidBaseType(vt)) return DISP_E_BADVARTYPE;
  CValue value;
  HRESULT hr = Load(pvarSrc, &value);
  if (FAILED(hr)) return hr;
  if ((value.kind == CValue::kText || vt == VT_BSTR) && !LocaleIsEnglish(lcid)) return DISP_E_UNKNOWNLCID;
  VARIANT result;
  hr = Convert(value, vt, wFlags, &result);
  if (FAILED(hr)) return hr;
  // The source may be the destination: it is read completely above, so clearing it now is safe.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}
