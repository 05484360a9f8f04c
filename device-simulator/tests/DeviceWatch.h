// The device's DNS-SD record as a client sees it, through the DNS-SD layer and the Winsock select, as
// device discovery waits for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarn::test {

struct DeviceRecord {
  std::string host;
  uint16_t port = 0;
  std::string status;   // "s"
  std::string format;   // "f"
};

// One resolve: the record, or nothing when no reply comes within timeoutMs.
std::optional<DeviceRecord> ResolveDevice(const std::string& name, int timeoutMs);

// A resolve kept open, whose replies follow the record's changes.
class CDeviceWatch {
 public:
  explicit CDeviceWatch(const std::string& name);
  ~CDeviceWatch();
  CDeviceWatch(const CDeviceWatch&) = delete;
  CDeviceWatch& operator=(const CDeviceWatch&) = delete;

  // Waits until a reply carries this status value; false when none did within timeoutMs.
  bool WaitForStatus(const std::string& status, int timeoutMs);

 private:
  struct State;
  State* m_state;
};

}  // namespace zarn::test
