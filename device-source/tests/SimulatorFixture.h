// The device simulator for the device network tests: a clip made at test time, the simulator on a loopback
// address of the test's own with its DNS-SD record in the test's folder, and the control port pointed at it.
#pragma once

#include "DeviceNetworkTest.h"
#include "DeviceSimulatorProcess.h"

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace zarn::test {

struct SimClip {
  Bytes file;
  Bytes headerCopy;           // "KEMU", the header length and the stream header, as the SDP carries them
  std::vector<Bytes> chunks;  // each video frame with the audio frame after it, as the device sends them
};

// One video frame per size (timecodes from 01:00:00:00), each followed by an audio frame.
SimClip MakeSimClip(const std::vector<size_t>& videoSizes, double rate = 29.97);

// A control connection to the simulator, as the capture session opens it; INVALID_SOCKET on failure.
SOCKET ConnectControl(const CDeviceSimulatorProcess& device);

class CSimulatorTest : public CDeviceNetworkTest {
 protected:
  CSimulatorTest();

  // Starts the simulator serving clip as "DVCPRO" under the DNS-SD name name, and makes its port the
  // control port of the code under test.
  std::unique_ptr<CDeviceSimulatorProcess> StartSimulator(const std::string& address, const SimClip& clip,
                                                          const std::vector<std::string>& options = {},
                                                          const std::string& name = "Sim");

  CTempFolder m_folder{"device-network"};
  int m_clips = 0;
};

}  // namespace zarn::test
