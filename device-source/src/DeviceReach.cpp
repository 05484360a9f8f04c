#include "DeviceReach.h"

#include "DeviceNetworkLimits.h"

#include <dnssd_directory.h>

#include <cstdio>
#include <cstring>

namespace {

// The first IPv4 address of a host name (network byte order); 0 when it does not resolve.
ULONG LookUpHost(const char* host) {
  if (!host[0]) return 0;
  const hostent* entry = gethostbyname(host);
  if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list || !entry->h_addr_list[0])
    return 0;
  ULONG address = 0;
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  return address;
}

std::string InDirectory() { return " (DNS-SD directory " + DNSServiceRecordDirectory() + ")"; }

void SetTimeout(SOCKET s, int option, DWORD ms) {
  setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms);
}

}  // namespace

std::string ControlPortName(ULONG address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3],
                (unsigned)DeviceNetworkDefaultLimits().controlPort);
  return text;
}

std::string SecondsText(DWORD ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g s", ms / 1000.0);
  return text;
}

std::string UnansweredText(ULONG address, const char* method, DWORD waitMs) {
  return ControlPortName(address) + " did not answer " + method + " within " + SecondsText(waitMs);
}

std::u16string CannotConnectText(const std::string& why) {
  return u"Cannot connect to Cordavex: " + win32::Utf8ToWide(why);
}

bool ConnectToControlPort(SOCKET s, ULONG address, std::string* pWhy) {
  const DeviceNetworkLimits limits = DeviceNetworkDefaultLimits();
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in device{};
  device.sin_family = AF_INET;
  device.sin_addr.s_addr = address;
  device.sin_port = htons(limits.controlPort);
  if (bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    *pWhy = "no local port for a connection to " + ControlPortName(address) + " (error " +
            std::to_string(WSAGetLastError()) + ")";
    return false;
  }
  // A send time-out bounds the connect too; the control connection's own sends then wait as long as they must.
  SetTimeout(s, SO_SNDTIMEO, limits.connectTimeoutMs);
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&device), sizeof device) == 0;
  const int error = connected ? 0 : WSAGetLastError();
  SetTimeout(s, SO_SNDTIMEO, 0);
  if (connected) return true;
  const std::string port = ControlPortName(address);
  switch (error) {
    case WSAECONNREFUSED:
      *pWhy = port + " refused the connection";
      break;
    case WSAETIMEDOUT:
    case WSAEINPROGRESS:
    case WSAEWOULDBLOCK:
      *pWhy = port + " did not take the connection within " + SecondsText(limits.connectTimeoutMs);
      break;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
      *pWhy = port + " cannot be reached from here";
      break;
    default:
      *pWhy = "connecting to " + port + " failed (error " + std::to_string(error) + ")";
      break;
  }
  return false;
}

bool FindCordavex(const char* name, bool useQuery, CBonjourResolver& resolver, HANDLE hCancel,
                  CTextRecordQueryStop* pStop, char (&host)[HOST_NAME_SIZE], char (&status)[TEXT_VALUE_SIZE],
                  char (&format)[TEXT_VALUE_SIZE], ULONG* pAddress, std::string* pWhy) {
  *pAddress = 0;
  if (useQuery) {
    std::snprintf(host, sizeof host, "%s", name);
    status[0] = format[0] = '\0';
  } else if (!resolver.Resolve(name, host, status, format, 0, hCancel)) {
    *pWhy = "no device named " + std::string(name) + " answered" +
            (resolver.WaitedOut() ? " within " + SecondsText(resolver.ResolveWaitMs()) : std::string()) + InDirectory();
    return false;
  }
  *pAddress = LookUpHost(host);
  if (!*pAddress) {
    *pWhy = useQuery ? std::string(name) + " is no IPv4 address and no host name, and DNS-SD cannot be used" + InDirectory()
                     : "the device named " + std::string(name) + " gives the host " + host +
                           ", which does not resolve to an IPv4 address";
    return false;
  }
  if (useQuery) return QueryTextRecord(*pAddress, host, status, format, pStop, pWhy);
  if (!format[0]) {
    *pWhy = "the device named " + std::string(name) + " announces no format value" + InDirectory();
    return false;
  }
  return true;
}
