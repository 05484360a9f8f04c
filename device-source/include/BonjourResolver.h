// Finds a Cordavex device by its DNS-SD name: the host name of its service "_Rtsp._tcp" in "local" and the
// TXT values "s" (status: the queue number the device serves now) and "f" (format: the device is there;
// "P..." is PAL). Winsock must be started by the caller, as for every socket call.
#pragma once

#include <dns_sd.h>

#include "DeviceNetworkLimits.h"
#include "RtspResponse.h"

#include <mutex>

class CBonjourResolver {
 public:
  CBonjourResolver();
  ~CBonjourResolver() = default;
  CBonjourResolver(const CBonjourResolver&) = delete;
  CBonjourResolver& operator=(const CBonjourResolver&) = delete;

  // Whether the DNS-SD service answers: a resolve of a name nobody uses can be started.
  bool IsAvailable();

  // Clears the outputs, then: a dotted IPv4 address is copied as host name (status and format stay empty);
  // any other name is resolved, waiting resolveWaitMs for the reply and then up to extraWaitMs more for a
  // changed one. hCancel (optional) ends the waits early. True when a host name was obtained.
  bool Resolve(const char* name, char (&host)[HOST_NAME_SIZE], char (&status)[TEXT_VALUE_SIZE],
               char (&format)[TEXT_VALUE_SIZE], DWORD extraWaitMs, HANDLE hCancel = nullptr);
  // Whether the last resolve ended because resolveWaitMs passed without a reply (not cancelled, not failed).
  bool WaitedOut() const { return m_waitedOut; }
  DWORD ResolveWaitMs() const { return m_limits.resolveWaitMs; }

  // The resolve reply, delivered inside DNSServiceProcessResult; fills the outputs of the resolve in
  // progress (TakeResolveReply).
  static void DNSSD_API OnResolveReply(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       DNSServiceErrorType errorCode, const char* fullname, const char* hosttarget,
                                       uint16_t port, uint16_t txtLen, const unsigned char* txtRecord,
                                       void* context);

 private:
  // Processes results until the callback has had a reply, waitMs have passed or hCancel is signalled; true
  // when waitMs passed without a reply.
  bool WaitForReply(DNSServiceRef ref, DWORD waitMs, HANDLE hCancel);

  std::mutex m_lock;   // one resolve at a time
  unsigned m_replies = 0;
  bool m_waitedOut = false;
  char* m_pHost = nullptr;
  char* m_pStatus = nullptr;
  char* m_pFormat = nullptr;
  const DeviceNetworkLimits m_limits;
};

// What a resolve reply gives: nothing for a reply that carries an error or a host name that does not fit the
// output (a cut name would name another host); otherwise the host name, and the TXT values "s" and "f" that
// are not empty, cut to what their outputs hold (HOST_NAME_SIZE and TEXT_VALUE_SIZE bytes). True when the
// host name was taken.
bool TakeResolveReply(DNSServiceErrorType errorCode, const char* hosttarget, uint16_t txtLen,
                      const unsigned char* txtRecord, char* host, char* status, char* format);
