/*
 * Resolves the simulator's DNS-SD service through dns_sd and Winsock select. The reply callback
 * fills an optional record with the host, the port and the s and f text values. ResolveDevice
 * handles one reply and closes. CDeviceWatch keeps its resolve open and processes replies until
 * the status it waits for appears.
 */
#include "DeviceWatch.h"

#include <winsock2.h>

#include <dns_sd.h>

#include <chrono>

namespace zarn::test {
namespace {

// A missing key gives an empty string, the same as an empty value.
std::string TextValue(uint16_t length, const unsigned char* txt, const char* key) {
  uint8_t size = 0;
  const void* value = TXTRecordGetValuePtr(length, txt, key, &size);
  return value ? std::string(static_cast<const char*>(value), size) : "";
}

void DNSSD_API OnReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char*, const char* host,
                       uint16_t port, uint16_t txtLength, const unsigned char* txt, void* context) {
  if (error != kDNSServiceErr_NoError) return;
  // Each successful reply overwrites the record, so the latest one wins; a failed reply keeps the
  // previous one.
  auto* record = static_cast<std::optional<DeviceRecord>*>(context);
  *record = DeviceRecord{host, ntohs(port), TextValue(txtLength, txt, "s"), TextValue(txtLength, txt, "f")};
}

// Waits for the reference's socket and processes one result; false when none came in time.
bool ProcessOne(DNSServiceRef ref, int timeoutMs) {
  fd_set read;
  FD_ZERO(&read);
  FD_SET((int)DNSServiceRefSockFD(ref), &read);
  // A timeout of 1500 ms gives {1, 500000}.
  timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // Winsock ignores select's first argument. The result is true only when the socket became
  // readable and its result was processed without error.
  return select(0, &read, nullptr, nullptr, &wait) == 1 && DNSServiceProcessResult(ref) == kDNSServiceErr_NoError;
}

class CWinsockUse {
 public:
  // Pairs each WSAStartup with a WSACleanup in the destructor, so Winsock stays up for the
  // object's lifetime.
  CWinsockUse() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~CWinsockUse() { WSACleanup(); }
};

}  // namespace

std::optional<DeviceRecord> ResolveDevice(const std::string& name, int timeoutMs) {
  CWinsockUse winsock;
  std::optional<DeviceRecord> record;
  DNSServiceRef ref = nullptr;
  if (DNSServiceResolve(&ref, 0, 0, name.c_str(), "_Rtsp._tcp", "local", OnReply, &record) != kDNSServiceErr_NoError)
    return std::nullopt;
  // Only one result is processed, so the record holds whatever the first reply carried.
  ProcessOne(ref, timeoutMs);
  // The reference is freed before the local record goes out of scope, because the callback writes
  // into that record.
  DNSServiceRefDeallocate(ref);
  return record;
}

struct CDeviceWatch::State {
  // Declared first, so Winsock starts before the resolve is opened.
  CWinsockUse winsock;
  DNSServiceRef ref = nullptr;
  std::optional<DeviceRecord> record;
};

CDeviceWatch::CDeviceWatch(const std::string& name) : m_state(new State) {
  // A failed resolve leaves ref null, and WaitForStatus then returns false.
  DNSServiceResolve(&m_state->ref, 0, 0, name.c_str(), "_Rtsp._tcp", "local", OnReply, &m_state->record);
}

CDeviceWatch::~CDeviceWatch() {
  if (m_state->ref) DNSServiceRefDeallocate(m_state->ref);
  delete m_state;
}

bool CDeviceWatch::WaitForStatus(const std::string& status, int timeoutMs) {
  if (!m_state->ref) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Replies with other statuses are passed over. One deadline bounds the whole wait, not each
  // reply.
  while (!m_state->record || m_state->record->status != status) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ProcessOne(m_state->ref, (int)left.count())) return false;
  }
  return true;
}

}  // namespace zarn::test
