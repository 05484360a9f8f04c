// The little of CoreFoundation that data references take: immutable strings for file paths.
#pragma once

#include <cstdint>

struct __CFAllocator;
typedef const __CFAllocator* CFAllocatorRef;
struct __CFString;
typedef const __CFString* CFStringRef;
typedef const void* CFTypeRef;
typedef uint32_t CFStringEncoding;

// Every allocator is the default one here.
extern const CFAllocatorRef kCFAllocatorDefault;

constexpr CFStringEncoding kCFStringEncodingMacRoman = 0;
constexpr CFStringEncoding kCFStringEncodingWindowsLatin1 = 0x0500;
constexpr CFStringEncoding kCFStringEncodingASCII = 0x0600;
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

// A string of the NUL-terminated text, null when the text is not valid in the encoding (ASCII, UTF-8 or
// Windows Latin 1; Mac Roman only for its ASCII part). The string is released with CFRelease.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
void CFRelease(CFTypeRef cf);
