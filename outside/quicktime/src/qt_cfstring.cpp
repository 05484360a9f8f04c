#include "quicktime/qt_corefoundation.h"

#include <new>
#include <string>

// A CFString is its text in UTF-8.
struct __CFString {
  std::string text;
};

const CFAllocatorRef kCFAllocatorDefault = nullptr;

namespace {

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

bool IsAscii(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  if (!cStr) return nullptr;
  std::string text(cStr);
  switch (encoding) {
    case kCFStringEncodingUTF8:
      if (!IsValidUtf8(text)) return nullptr;
      break;
    case kCFStringEncodingWindowsLatin1:
      text = Latin1ToUtf8(text);
      break;
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
      if (!IsAscii(text)) return nullptr;
      break;
    default:
      return nullptr;
  }
  return new (std::nothrow) __CFString{std::move(text)};
}

void CFRelease(CFTypeRef cf) { delete static_cast<const __CFString*>(cf); }

const std::string* CFStringText(CFStringRef string) { return string ? &string->text : nullptr; }
