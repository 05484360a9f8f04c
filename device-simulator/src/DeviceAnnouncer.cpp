/*
 * Publishes and updates the device's DNS-SD service through the dns_sd API. Publish stores the
 * format so UpdateServing can rebuild the text record with a new status value, and Withdraw drops
 * the registration. All three take the same lock, and a null m_ref means no record, so updates
 * after a failed Publish or a withdrawal do nothing.
 */
#include "DeviceAnnouncer.h"

#include <cstdio>
#include <vector>

namespace {

std::vector<unsigned char> TextRecord(const std::string& status, const std::string& format) {
  TXTRecordRef txt;
  TXTRecordCreate(&txt, 0, nullptr);
  TXTRecordSetValue(&txt, "s", (uint8_t)status.size(), status.data());
  TXTRecordSetValue(&txt, "f", (uint8_t)format.size(), format.data());
  // The bytes are copied out before TXTRecordDeallocate frees the record's buffer.
  const auto* bytes = static_cast<const unsigned char*>(TXTRecordGetBytesPtr(&txt));
  std::vector<unsigned char> record(bytes, bytes + TXTRecordGetLength(&txt));
  TXTRecordDeallocate(&txt);
  return record;
}

}  // namespace

CDeviceAnnouncer::~CDeviceAnnouncer() {
  Withdraw();
}

std::string CDeviceAnnouncer::StatusValue(uint32_t serving) {
  char text[16];
  // Serving 26 gives "I0000001A"; the value is always nine characters.
  std::snprintf(text, sizeof text, "I%08X", serving);
  return text;
}

bool CDeviceAnnouncer::Publish(const std::string& name, const std::string& host, uint16_t port, uint32_t serving,
                               const std::string& format, std::string* pError) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_format = format;
  const std::vector<unsigned char> txt = TextRecord(StatusValue(serving), format);
  // Swaps the two bytes for the network byte order DNSServiceRegister takes: 554 (0x022A) becomes
  // 0x2A02.
  const uint16_t networkPort = (uint16_t)(port >> 8 | (port & 0xFF) << 8);
  const DNSServiceErrorType error = DNSServiceRegister(&m_ref, 0, 0, name.c_str(), "_Rtsp._tcp", "local", host.c_str(),
                                                       networkPort, (uint16_t)txt.size(), txt.data(), nullptr, nullptr);
  if (error == kDNSServiceErr_NoError) return true;
  // Cleared so Withdraw and UpdateServing treat the record as never published.
  m_ref = nullptr;
  *pError = error == kDNSServiceErr_NameConflict ? "the DNS-SD name " + name + " is in use"
                                                 : "cannot publish the DNS-SD record (error " + std::to_string(error) + ")";
  return false;
}

void CDeviceAnnouncer::UpdateServing(uint32_t serving) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_ref) return;
  const std::vector<unsigned char> txt = TextRecord(StatusValue(serving), m_format);
  DNSServiceUpdateRecord(m_ref, nullptr, 0, (uint16_t)txt.size(), txt.data(), 0);
}

bool CDeviceAnnouncer::Withdraw() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_ref) return false;
  DNSServiceRefDeallocate(m_ref);
  m_ref = nullptr;
  return true;
}
