#include "CaptureSimulatorTest.h"

#include "SimulatorFixture.h"

#include <cstdlib>

namespace zarn::test {

CCaptureSimulatorTest::CCaptureSimulatorTest() {
  setenv("ZARN_DNSSD_DIR", (m_simulatorFolder / "dnssd").c_str(), 1);
}

std::unique_ptr<CDeviceSimulatorProcess> CCaptureSimulatorTest::StartSimulator(
    const std::string& address, const TestClip& clip, const std::vector<std::string>& options) {
  auto device = StartClipSimulator(m_simulatorFolder / ("clip" + std::to_string(++m_clips) + ".kemu"), address, "Sim",
                                   clip, options);
  EXPECT_TRUE(device->Ready()) << device->Failure();
  DeviceNetworkDefaultLimits().controlPort = device->Port();
  return device;
}

std::vector<std::string> FastPaced(const std::vector<std::string>& options) {
  std::vector<std::string> all = {"--pace", "fast"};
  all.insert(all.end(), options.begin(), options.end());
  return all;
}

CDeviceHolder::CDeviceHolder(const CDeviceSimulatorProcess& device) {
  m_control = ConnectControl(device);
  int clientPort = 0;
  m_data.Create(0, &clientPort);
  int serverPort = 0;
  m_holds = m_control != INVALID_SOCKET &&
            m_client.DescribeAndSetup(device.Address().c_str(), "DV?type=DVCPRO&channels=8&ext=KEMU", m_control,
                                      clientPort, &serverPort, 0, nullptr, 0, nullptr, true, nullptr, 0, nullptr, 0,
                                      nullptr) == 0;
}

CDeviceHolder::~CDeviceHolder() {
  if (m_control != INVALID_SOCKET) closesocket(m_control);
}

void CDeviceHolder::Release() {
  if (m_holds) m_client.Teardown(true);
  m_holds = false;
}

Bytes ChunkVideoPayload(const Bytes& chunk, size_t videoBytes) {
  const size_t header = (size_t)chunk[0] << 24 | (size_t)chunk[1] << 16 | (size_t)chunk[2] << 8 | chunk[3];
  return Bytes(chunk.begin() + 4 + (long)header, chunk.begin() + 4 + (long)header + (long)videoBytes);
}

Bytes ChunkAudioPayload(const Bytes& chunk, size_t audioBytes) {
  return Bytes(chunk.end() - (long)audioBytes, chunk.end());
}

}  // namespace zarn::test
