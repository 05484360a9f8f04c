// Captures from the device simulator: a fixture with the simulator, a capture test's registry and limits, and
// a second client that holds the device so that a capture has to queue.
#pragma once

#include "CaptureTestSupport.h"
#include "DataSocket.h"
#include "RtspClient.h"
#include "SimulatorClip.h"

#include "testsupport/TempFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace zarn::test {

class CCaptureSimulatorTest : public CCaptureTest {
 protected:
  CCaptureSimulatorTest();

  // Starts the simulator on address serving clip as "DVCPRO" under the DNS-SD name "Sim", and points the
  // capture's control port at it.
  std::unique_ptr<CDeviceSimulatorProcess> StartSimulator(const std::string& address, const TestClip& clip,
                                                          const std::vector<std::string>& options = {});

  CTempFolder m_simulatorFolder{"capture-sim"};
  int m_clips = 0;
};

// The simulator's options for a device that sends as fast as the capture takes, and the further ones.
std::vector<std::string> FastPaced(const std::vector<std::string>& options);

// Another client of the device that has set the stream up and so holds the device until it tears down.
class CDeviceHolder {
 public:
  explicit CDeviceHolder(const CDeviceSimulatorProcess& device);
  ~CDeviceHolder();
  bool Holds() const { return m_holds; }
  // TEARDOWN: the device moves on to its queue.
  void Release();

 private:
  SOCKET m_control = INVALID_SOCKET;
  CDataSocket m_data;
  CRtspClient m_client;
  bool m_holds = false;
};

// The video payload and the audio payload of a chunk: a video frame of videoBytes payload bytes and the
// audio frame after it, whose payload ends the chunk.
Bytes ChunkVideoPayload(const Bytes& chunk, size_t videoBytes);
Bytes ChunkAudioPayload(const Bytes& chunk, size_t audioBytes);

}  // namespace zarn::test
