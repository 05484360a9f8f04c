// The device simulator for the device network tests: on a loopback address of the test's own, with its DNS-SD
// record in the test's folder, and the control port of the code under test pointed at it.
#pragma once

#include "DeviceNetworkTest.h"
#include "DeviceSimulatorProcess.h"
#include "SimulatorClip.h"

#include "testsupport/TempFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace zarn::test {

// A control connection to the simulator, as the capture session opens it; INVALID_SOCKET on failure.
SOCKET ConnectControl(const CDeviceSimulatorProcess& device);

class CSimulatorTest : public CDeviceNetworkTest {
 protected:
  CSimulatorTest();

  // Starts the simulator serving clip as "DVCPRO" under the DNS-SD name name, and makes its port the
  // control port of the code under test.
  std::unique_ptr<CDeviceSimulatorProcess> StartSimulator(const std::string& address, const TestClip& clip,
                                                          const std::vector<std::string>& options = {},
                                                          const std::string& name = "Sim");

  CTempFolder m_folder{"device-network"};
  int m_clips = 0;
};

}  // namespace zarn::test
