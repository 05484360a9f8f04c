// Code-page conversion between the ANSI code page (UTF-8 here) and UTF-16, and debugger output.
#include "win32/winbase.h"
#include <win32/immortal.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace win32 {
namespace {

// Stands in for each invalid sequence in either direction.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; returns false for an invalid one (and advances past one byte).
bool DecodeUtf8(std::string_view s, size_t& i, char32_t& cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  int len;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    i++;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    i++;
    return false;
  }
  // A sequence cut off by the end skips only its lead byte, so each following byte is then decoded
  // on its own.
  if (i + len > s.size()) {
    i++;
    return false;
  }
  for (int k = 1; k < len; k++) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      i++;
      return false;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Rejects overlong forms (C0 80 for NUL), values past U+10FFFF and surrogate code points.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    i++;
    return false;
  }
  i += len;
  return true;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  // Above U+FFFF a surrogate pair is written: U+1F600 becomes D83D DE00.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Appends to out. Each invalid sequence still yields one U+FFFD, and the result tells whether any
// was found.
bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
  bool valid = true;
  for (size_t i = 0; i < in.size();) {
    char32_t cp;
    if (!DecodeUtf8(in, i, cp)) {
      valid = false;
      cp = kReplacement;
    }
    AppendUtf16(out, cp);
  }
  return valid;
}

bool Utf16ToUtf8(std::u16string_view in, std::string& out) {
  bool valid = true;
  for (size_t i = 0; i < in.size(); i++) {
    char32_t cp = in[i];
    // A high surrogate followed by a low one combines, so D83D DE00 gives U+1F600; any lone
    // surrogate becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      valid = false;
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return valid;
}

// The ANSI, OEM and thread code pages are all treated as UTF-8; other code pages are refused.
bool KnownCodePage(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8; }

std::mutex& SinkLock() {
  static auto* lock = win32::Immortal(new std::mutex);
  return *lock;
}
// The debug-output callback, guarded by SinkLock; it stays empty until SetDebugOutputSink sets
// one.
std::function<void(const std::string&)>& Sink() {
  static auto* sink = win32::Immortal(new std::function<void(const std::string&)>);
  return *sink;
}

}  // namespace

// Invalid input is replaced, not reported.
std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  Utf8ToUtf16(text, out);
  return out;
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  Utf16ToUtf8(text, out);
  return out;
}

std::string WideToUtf8(LPCWSTR text) { return text ? WideToUtf8(std::u16string_view(text)) : std::string(); }

void SetDebugOutputSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(SinkLock());
  Sink() = std::move(sink);
}

}  // namespace win32

using namespace win32;

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  // A zero source length is invalid. A zero destination size only asks for the needed length.
  if (!KnownCodePage(CodePage) || !lpMultiByteStr || cbMultiByte == 0 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A length of -1 means a terminated string, and the terminator is converted too.
  const size_t len = cbMultiByte < 0 ? std::char_traits<char>::length(lpMultiByteStr) + 1 : size_t(cbMultiByte);
  std::u16string out;
  // Without MB_ERR_INVALID_CHARS, invalid bytes become U+FFFD.
  if (!Utf8ToUtf16(std::string_view(lpMultiByteStr, len), out) && (dwFlags & MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // The count includes the terminator when the length was -1: "ab" with -1 gives 3.
  if (cchWideChar == 0) return static_cast<int>(out.size());
  // A buffer that is too small is left untouched, and 0 is returned.
  if (out.size() > size_t(cchWideChar)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(out.begin(), out.end(), lpWideCharStr);
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR, LPBOOL lpUsedDefaultChar) {
  if (!KnownCodePage(CodePage) || !lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t len = cchWideChar < 0 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1 : size_t(cchWideChar);
  std::string out;
  const bool valid = Utf16ToUtf8(std::u16string_view(lpWideCharStr, len), out);
  if (!valid && (dwFlags & WC_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // Always FALSE: invalid units become U+FFFD, and the default-character argument is ignored.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
  if (cbMultiByte == 0) return static_cast<int>(out.size());
  if (out.size() > size_t(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(out.begin(), out.end(), lpMultiByteStr);
  return static_cast<int>(out.size());
}

// A null string counts as length 0.
int lstrlenW(LPCWSTR s) { return s ? static_cast<int>(std::char_traits<char16_t>::length(s)) : 0; }
int lstrlenA(LPCSTR s) { return s ? static_cast<int>(std::char_traits<char>::length(s)) : 0; }

void OutputDebugStringA(LPCSTR lpOutputString) {
  if (!lpOutputString) return;
  std::lock_guard<std::mutex> lock(SinkLock());
  // Output goes to the sink when one is set, under its lock, so calls do not interleave. Otherwise
  // it goes to stderr only when the environment variable is set and non-empty.
  if (Sink()) {
    Sink()(lpOutputString);
  } else if (const char* on = std::getenv("ZARN_DEBUG"); on && *on) {
    std::fputs(lpOutputString, stderr);
  }
}

void OutputDebugStringW(LPCWSTR lpOutputString) {
  if (!lpOutputString) return;
  OutputDebugStringA(WideToUtf8(lpOutputString).c_str());
}
