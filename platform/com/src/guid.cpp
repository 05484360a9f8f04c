// GUID text in the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include "com/comapi.h"
#include "com/guid.h"

#include <cstring>

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// One brace, 32 hexadecimal digits, four dashes and a closing brace; Parse accepts no other
// length.
constexpr size_t kTextLength = 38;   // without the terminator

template <class Char>
void Format(REFGUID g, Char* out) {
  size_t n = 0;
  auto put = [&](uint64_t value, int digits) {
    // Emits the highest nibble first, always in upper case; for Data2 = 0x1A2B with 4 digits the
    // shifts are 12, 8, 4 and 0, giving "1A2B".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      out[n++] = static_cast<Char>(kHex[(value >> shift) & 0xF]);
  };
  out[n++] = '{';
  put(g.Data1, 8);
  out[n++] = '-';
  put(g.Data2, 4);
  out[n++] = '-';
  put(g.Data3, 4);
  out[n++] = '-';
  // The first two bytes of Data4 form the fourth group, and the remaining six form the last group
  // of twelve digits.
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  out[n++] = '-';
  for (int i = 2; i < 8; i++) put(g.Data4[i], 2);
  out[n++] = '}';
  out[n] = 0;
}

int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Exactly the braced form: 38 characters, hexadecimal digits in either case.
template <class Char>
bool Parse(const Char* s, size_t length, GUID* out) {
  // The braces sit at positions 0 and 37 and the dashes at 9, 14, 19 and 24, so these checks fix
  // the layout before any digit is read.
  if (length != kTextLength || s[0] != '{' || s[37] != '}') return false;
  if (s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-') return false;
  // i starts just after the opening brace; take moves it across its digits, and each bare i++
  // below steps over one dash.
  size_t i = 1;
  auto take = [&](int digits, uint64_t& value) {
    value = 0;
    for (int k = 0; k < digits; k++, i++) {
      // Widening to char32_t lets one HexValue serve both the narrow and the wide string form.
      int v = HexValue(static_cast<char32_t>(s[i]));
      if (v < 0) return false;
      value = value << 4 | static_cast<unsigned>(v);
    }
    return true;
  };
  // Fields are gathered in locals so that out is written only once the whole text has parsed.
  uint64_t d1, d2, d3, b[8];
  if (!take(8, d1)) return false;
  i++;
  if (!take(4, d2)) return false;
  i++;
  if (!take(4, d3)) return false;
  i++;
  if (!take(2, b[0]) || !take(2, b[1])) return false;
  i++;
  for (int k = 2; k < 8; k++)
    if (!take(2, b[k])) return false;
  out->Data1 = static_cast<DWORD>(d1);
  out->Data2 = static_cast<WORD>(d2);
  out->Data3 = static_cast<WORD>(d3);
  for (int k = 0; k < 8; k++) out->Data4[k] = static_cast<BYTE>(b[k]);
  return true;
}

// Counts at most limit + 1 characters, so a longer string is reported as limit + 1 and fails
// Parse's length check without being scanned to its end; with limit 38, a 50-character string
// gives 39.
size_t WideLength(LPCOLESTR s, size_t limit) {
  size_t n = 0;
  while (n <= limit && s[n]) n++;
  return n;
}

// The buffer comes from CoTaskMemAlloc and belongs to the caller, who releases it with
// CoTaskMemFree.
HRESULT AllocText(REFGUID g, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc(CHARS_IN_GUID * sizeof(OLECHAR)));
  if (!*out) return E_OUTOFMEMORY;
  Format(g, *out);
  return S_OK;
}

}  // namespace

// Compares field by field and Data4 bytewise, so equal GUIDs compare false both ways and GUID can
// serve as an ordered map key.
bool operator<(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  // A buffer that is too small gets nothing written and yields 0; otherwise the result is the
  // count including the terminator.
  if (!lpsz || cchMax < CHARS_IN_GUID) return 0;
  Format(rguid, lpsz);
  return CHARS_IN_GUID;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return AllocText(rclsid, lplpsz); }
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return AllocText(rclsid, lplpsz); }

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  // The output is set to GUID_NULL first, so a failed parse leaves it null rather than partly
  // filled.
  if (!pclsid) return E_INVALIDARG;
  *pclsid = GUID_NULL;
  if (!lpsz) return S_OK;   // a null string names CLSID_NULL
  return Parse(lpsz, WideLength(lpsz, kTextLength), pclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  if (!lpiid) return E_INVALIDARG;
  *lpiid = GUID_NULL;
  if (!lpsz) return S_OK;
  // The same parse as CLSIDFromString, but a malformed string yields E_INVALIDARG instead of
  // CO_E_CLASSSTRING.
  return Parse(lpsz, WideLength(lpsz, kTextLength), lpiid) ? S_OK : E_INVALIDARG;
}

namespace com {

std::string GuidToString(REFGUID guid) {
  char text[CHARS_IN_GUID];
  Format(guid, text);
  // Format terminated the buffer, so the string takes exactly kTextLength characters.
  return text;
}

bool GuidFromString(std::string_view text, GUID* guid) {
  GUID parsed;
  if (!Parse(text.data(), text.size(), &parsed)) return false;
  // guid may be null, which makes the call a pure validity check.
  if (guid) *guid = parsed;
  return true;
}

}  // namespace com
