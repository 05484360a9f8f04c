#include <winsock2.h>

#include "posix_bridge.h"
#include "winsock_state.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool ParseNumber(const char* p, const char* end, ULONG* pValue) {
  int base = 10;
  if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (end - p >= 2 && p[0] == '0') {
    base = 8;
    ++p;
  }
  if (p == end) return false;
  unsigned long long value = 0;
  for (; p < end; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') digit = *p - '0';
    else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
    else return false;
    if (digit >= base) return false;
    value = value * (unsigned)base + (unsigned)digit;
    if (value > 0xFFFFFFFFull) return false;
  }
  *pValue = (ULONG)value;
  return true;
}

// The Internet standard dotted forms that inet_addr takes: a, a.b, a.b.c and a.b.c.d, each part decimal,
// octal (leading 0) or hexadecimal (0x), the last part filling the bytes the others leave. Nothing may
// follow. The result is in network byte order.
bool ParseDottedAddress(const char* text, ULONG* pAddress) {
  if (!text || !*text) return false;
  ULONG parts[4];
  int count = 0;
  const char* p = text;
  for (;;) {
    const char* end = std::strchr(p, '.');
    if (!end) end = p + std::strlen(p);
    if (count == 4 || !ParseNumber(p, end, &parts[count])) return false;
    ++count;
    if (*end == '\0') break;
    p = end + 1;
  }
  ULONG value = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return false;
    value |= parts[i] << (24 - 8 * i);
  }
  const ULONG lastLimit = count == 1 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> (8 * (count - 1)));
  if (parts[count - 1] > lastLimit) return false;
  value |= parts[count - 1];
  *pAddress = htonl(value);
  return true;
}

// gethostbyname's structure: one per thread, as Windows keeps it, overwritten by the thread's next call.
struct HostEntry {
  hostent entry{};
  std::string name;
  std::vector<ULONG> addresses;
  std::vector<char*> addressPointers;
  char* aliases[1] = {nullptr};
};

hostent* FillHostEntry(const std::string& name, std::vector<ULONG> addresses) {
  thread_local HostEntry host;
  host.name = name;
  host.addresses = std::move(addresses);
  host.addressPointers.clear();
  for (ULONG& address : host.addresses) host.addressPointers.push_back(reinterpret_cast<char*>(&address));
  host.addressPointers.push_back(nullptr);
  host.entry.h_name = host.name.data();
  host.entry.h_aliases = host.aliases;
  host.entry.h_addrtype = AF_INET;
  host.entry.h_length = sizeof(ULONG);
  host.entry.h_addr_list = host.addressPointers.data();
  return &host.entry;
}

bool LooksLikeAddress(const std::string& name) {
  if (name.find(':') != std::string::npos) return true;   // IPv6 text
  return name.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

ULONG inet_addr(const char* cp) {
  ULONG address;
  return ParseDottedAddress(cp, &address) ? address : INADDR_NONE;
}

char* inet_ntoa(struct in_addr in) {
  thread_local char text[16];
  const UCHAR* b = reinterpret_cast<const UCHAR*>(&in.S_un.S_addr);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

struct hostent* gethostbyname(const char* name) {
  int error = 0;
  if (!winsock::Started(&error)) {
    winsock::Fail(error);
    return nullptr;
  }
  const std::string host = name && *name ? name : winsock::posix::LocalHostName();
  ULONG address;
  if (ParseDottedAddress(host.c_str(), &address)) return FillHostEntry(host, {address});
  // A DNS name is at most 255 characters; address texts that are not IPv4 addresses are not names.
  if (host.size() > 255) {
    winsock::Fail(WSAHOST_NOT_FOUND);
    return nullptr;
  }
  if (LooksLikeAddress(host)) {
    winsock::Fail(WSANO_DATA);
    return nullptr;
  }
  std::vector<uint32_t> found;
  std::string canonical;
  if (winsock::posix::ResolveIPv4(host.c_str(), &found, &canonical, &error) != 0) {
    winsock::Fail(error);
    return nullptr;
  }
  return FillHostEntry(canonical, std::vector<ULONG>(found.begin(), found.end()));
}
