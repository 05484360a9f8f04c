/*
 * Finds a device's host name and its "s" and "f" text values through DNS-SD, or takes an IPv4
 * address as the host as it stands. Resolve points member pointers at the caller's arrays for one
 * resolve, so that OnResolveReply, which DNSServiceProcessResult runs on the resolving thread,
 * writes into them. WaitForReply pumps the resolve's socket through ProcessResult until a reply is
 * counted, the time runs out or the cancel event is set. The lock keeps one resolve at a time on
 * those pointers.
 */
#include "BonjourResolver.h"

#include <winsock2.h>

#include <algorithm>
#include <cstring>

namespace {

void DNSSD_API IgnoreReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*, const char*,
                           uint16_t, uint16_t, const unsigned char*, void*) {}

// A cancel event is looked at between selects this long: the resolve's socket cannot be waited on together
// with an event.
constexpr DWORD kCancelSliceMs = 50;

enum class ResultWait { Processed, TimedOut, Failed };

// Waits up to waitMs for the resolve's socket and delivers what made it readable.
ResultWait ProcessResult(DNSServiceRef ref, DWORD waitMs) {
  const SOCKET s = (SOCKET)DNSServiceRefSockFD(ref);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET((int)s, &readable);
  // The wait split for select: 1500 ms gives 1 s and 500000 µs.
  timeval wait{(long)(waitMs / 1000), (long)(waitMs % 1000) * 1000};
  const int ready = select(0, &readable, nullptr, nullptr, &wait);
  if (ready == 0) return ResultWait::TimedOut;
  if (ready != 1) return ResultWait::Failed;
  // DNS-SD reads the ready socket and runs the reply callback on this thread before returning.
  return DNSServiceProcessResult(ref) == kDNSServiceErr_NoError ? ResultWait::Processed : ResultWait::Failed;
}

void CopyTextValue(uint16_t txtLen, const unsigned char* txt, const char* key, char* out) {
  uint8_t length = 0;
  const void* value = TXTRecordGetValuePtr(txtLen, txt, key, &length);
  // A key that is absent or has no value leaves out as it was; a longer value is cut to 63 bytes
  // and its NUL.
  if (!value || length == 0) return;
  const size_t n = length < TEXT_VALUE_SIZE - 1 ? length : TEXT_VALUE_SIZE - 1;
  std::memcpy(out, value, n);
  out[n] = '\0';
}

}  // namespace

CBonjourResolver::CBonjourResolver() : m_limits(DeviceNetworkDefaultLimits()) {}

bool CBonjourResolver::IsAvailable() {
  DNSServiceRef ref = nullptr;
  const DNSServiceErrorType error = DNSServiceResolve(&ref, 0, 0, "bogus", "_http._tcp", "local", IgnoreReply, nullptr);
  // The probe's reference holds resources of the DNS-SD service; it is not kept.
  if (error == kDNSServiceErr_NoError) DNSServiceRefDeallocate(ref);
  return error == kDNSServiceErr_NoError;
}

bool CBonjourResolver::Resolve(const char* name, char (&host)[HOST_NAME_SIZE], char (&status)[TEXT_VALUE_SIZE],
                               char (&format)[TEXT_VALUE_SIZE], DWORD extraWaitMs, HANDLE hCancel) {
  std::lock_guard<std::mutex> hold(m_lock);
  host[0] = status[0] = format[0] = '\0';
  m_waitedOut = false;
  if (!name) return false;
  // A dotted IPv4 name is its own host: no DNS-SD query is made, and status and format stay empty.
  if (inet_addr(name) != INADDR_NONE) {
    if (std::strlen(name) >= HOST_NAME_SIZE) return false;
    std::strcpy(host, name);
    return true;
  }
  m_pHost = host;
  m_pStatus = status;
  m_pFormat = format;
  DNSServiceRef ref = nullptr;
  if (DNSServiceResolve(&ref, 0, 0, name, "_Rtsp._tcp", "local", OnResolveReply, this) == kDNSServiceErr_NoError) {
    // True only when the wait ended with no reply counted; a cancel or a failed select leaves it
    // false.
    m_waitedOut = WaitForReply(ref, m_limits.resolveWaitMs, hCancel);
    // Later replies may overwrite what the first one wrote; this wait's result is not kept.
    if (extraWaitMs) WaitForReply(ref, extraWaitMs, hCancel);
    DNSServiceRefDeallocate(ref);
  }
  // Cleared so that a callback coming after this resolve finds no output and returns.
  m_pHost = m_pStatus = m_pFormat = nullptr;
  return host[0] != '\0';
}

bool CBonjourResolver::WaitForReply(DNSServiceRef ref, DWORD waitMs, HANDLE hCancel) {
  // The socket can wake without a reply for the callback (the record being rewritten, a reply that changes
  // nothing): only a delivered reply ends the wait.
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  const unsigned replies = m_replies;
  for (ULONGLONG now = GetTickCount64(); now < deadline && m_replies == replies; now = GetTickCount64()) {
    if (hCancel && WaitForSingleObject(hCancel, 0) == WAIT_OBJECT_0) return false;
    const DWORD left = (DWORD)(deadline - now);
    // With a cancel event, select runs in 50 ms slices so the event is looked at between them;
    // without one, a single select covers all the time left.
    const ResultWait result = ProcessResult(ref, hCancel ? std::min(left, kCancelSliceMs) : left);
    if (result == ResultWait::Failed) return false;
    if (result == ResultWait::TimedOut && !hCancel) return m_replies == replies;
  }
  return m_replies == replies;
}

void DNSSD_API CBonjourResolver::OnResolveReply(DNSServiceRef, DNSServiceFlags, uint32_t,
                                                DNSServiceErrorType errorCode, const char*, const char* hosttarget,
                                                uint16_t, uint16_t txtLen, const unsigned char* txtRecord,
                                                void* context) {
  auto* resolver = static_cast<CBonjourResolver*>(context);
  if (!resolver || !resolver->m_pHost) return;
  // The reply is counted before it is checked, so a reply that TakeResolveReply refuses still ends
  // the wait.
  ++resolver->m_replies;
  TakeResolveReply(errorCode, hosttarget, txtLen, txtRecord, resolver->m_pHost, resolver->m_pStatus,
                   resolver->m_pFormat);
}

bool TakeResolveReply(DNSServiceErrorType errorCode, const char* hosttarget, uint16_t txtLen,
                      const unsigned char* txtRecord, char* host, char* status, char* format) {
  // An error reply, or a host name of 256 characters or more, changes nothing; status and format
  // are overwritten only by keys the record carries.
  if (errorCode != kDNSServiceErr_NoError || !hosttarget || std::strlen(hosttarget) >= HOST_NAME_SIZE) return false;
  std::strcpy(host, hosttarget);
  CopyTextValue(txtLen, txtRecord, "s", status);
  CopyTextValue(txtLen, txtRecord, "f", format);
  return true;
}
