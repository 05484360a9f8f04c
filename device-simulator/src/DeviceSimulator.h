// The simulated capture device: its control port, its connections and its DNS-SD record.
#pragma once

#include "ControlConnection.h"
#include "Device.h"

#include <list>
#include <memory>
#include <string>

class CDeviceSimulator {
 public:
  ~CDeviceSimulator();

  // Opens the clips, listens on the control port and publishes the record; false with a reason.
  bool Start(const DeviceOptions& options, std::string* pError);
  uint16_t Port() const { return m_port; }
  // Serves until stopEvent becomes readable, then ends every connection.
  void Run(int stopEvent);

 private:
  CDevice m_device;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::list<std::unique_ptr<CControlConnection>> m_connections;
};
