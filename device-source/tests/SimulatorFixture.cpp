#include "SimulatorFixture.h"

#include <cstdlib>

namespace zarn::test {

CSimulatorTest::CSimulatorTest() {
  setenv("ZARN_DNSSD_DIR", (m_folder / "dnssd").c_str(), 1);
}

std::unique_ptr<CDeviceSimulatorProcess> CSimulatorTest::StartSimulator(const std::string& address, const TestClip& clip,
                                                                        const std::vector<std::string>& options,
                                                                        const std::string& name) {
  auto device =
      StartClipSimulator(m_folder / ("clip" + std::to_string(++m_clips) + ".kemu"), address, name, clip, options);
  EXPECT_TRUE(device->Ready()) << device->Failure();
  DeviceNetworkDefaultLimits().controlPort = device->Port();
  return device;
}

SOCKET ConnectControl(const CDeviceSimulatorProcess& device) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr(device.Address().c_str());
  address.sin_port = htons(device.Port());
  if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
  if (s != INVALID_SOCKET) closesocket(s);
  return INVALID_SOCKET;
}

}  // namespace zarn::test
