// What the simulator's process tests share: a fixture with a DNS-SD directory of its own, and the steps of
// the capture dialogue written as raw requests.
#pragma once

#include "DeviceSimulatorProcess.h"
#include "RawRtsp.h"
#include "SimulatorClip.h"

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarn::test {

// The request path of a DVCPRO capture as the capture session builds it.
extern const char kStreamPath[];

class CDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Starts the simulator on address (port 0) serving clip as "DVCPRO", with the name "Sim" and the options.
  std::unique_ptr<CDeviceSimulatorProcess> StartSimulator(const std::string& address, const TestClip& clip,
                                                          const std::vector<std::string>& options = {});

  CTempFolder m_folder{"device-sim"};
  int m_clips = 0;
};

struct SetupAnswer {
  std::optional<RawResponse> describe;
  std::optional<RawResponse> setup;
  uint16_t serverPort = 0;
};

// DESCRIBE, then SETUP of the video track with the place and the data socket's port.
SetupAnswer DescribeAndSetup(const CDeviceSimulatorProcess& device, CRawConnection& control, CRawConnection& data,
                             int* pCseq, uint32_t place = 0);
// Connects the data socket to the server port and sends PLAY with the range; PLAY's answer.
std::optional<RawResponse> ConnectAndPlay(const CDeviceSimulatorProcess& device, CRawConnection& control,
                                          CRawConnection& data, uint16_t serverPort, const std::string& range, int cseq);
// The text-record query on a connection of its own, as discovery without Bonjour asks.
std::optional<RawResponse> QueryTextRecord(const CDeviceSimulatorProcess& device, int timeoutMs = 5000);

}  // namespace zarn::test
