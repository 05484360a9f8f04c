// The device's DNS-SD record: service "_Rtsp._tcp" in "local" under the device name, with the text
// values "s" (the queue number served now, "I" and eight hexadecimal digits) and "f" (the format).
#pragma once

#include <dns_sd.h>

#include <cstdint>
#include <mutex>
#include <string>

class CDeviceAnnouncer {
 public:
  ~CDeviceAnnouncer();

  // False with a reason when the record cannot be published (the name is taken, no record directory).
  bool Publish(const std::string& name, const std::string& host, uint16_t port, uint32_t serving,
               const std::string& format, std::string* pError);
  void UpdateServing(uint32_t serving);
  // Takes the record away; later updates do nothing. True the first time.
  bool Withdraw();

  static std::string StatusValue(uint32_t serving);

 private:
  std::mutex m_lock;
  DNSServiceRef m_ref = nullptr;
  std::string m_format;
};
