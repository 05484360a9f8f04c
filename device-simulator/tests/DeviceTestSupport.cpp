/*
 * Helpers for the simulator's process tests. The fixture points DNS-SD records at its own temp
 * folder and starts one simulator per clip file. Free functions run DESCRIBE, SETUP and PLAY over
 * raw connections. DescribeAndSetup must come before ConnectAndPlay, which needs the server port
 * from the SETUP answer, and the caller keeps the CSeq count.
 */
#include "DeviceTestSupport.h"

#include <cstdlib>

namespace zarn::test {

const char kStreamPath[] = "DV?type=DVCPRO&channels=8&ext=KEMU&offset=0&preroll=2";

void CDeviceTest::SetUp() {
  // This must be set before StartSimulator, so each test's records land under its own folder,
  // where the tests look for them.
  setenv("ZARN_DNSSD_DIR", (m_folder / "dnssd").c_str(), 1);
}

std::unique_ptr<CDeviceSimulatorProcess> CDeviceTest::StartSimulator(const std::string& address, const TestClip& clip,
                                                                     const std::vector<std::string>& options) {
  // ++m_clips gives clip1.kemu, clip2.kemu and so on, so a second simulator in one test does not
  // overwrite the first one's file.
  auto device =
      StartClipSimulator(m_folder / ("clip" + std::to_string(++m_clips) + ".kemu"), address, "Sim", clip, options);
  // This is only an EXPECT, so a failed start is still returned; callers assert Ready themselves.
  EXPECT_TRUE(device->Ready()) << device->Failure();
  return device;
}

SetupAnswer DescribeAndSetup(const CDeviceSimulatorProcess& device, CRawConnection& control, CRawConnection& data,
                             int* pCseq, uint32_t place) {
  SetupAnswer answer;
  const std::string url = "rtsp://" + device.Address() + "/" + kStreamPath;
  // Each request sent takes the next CSeq through pCseq. On any failure the answer is returned
  // with its later fields left empty.
  if (!control.Send(Request("DESCRIBE " + url, (*pCseq)++, {"Accept: application/sdp"}))) return answer;
  answer.describe = control.Read();
  // The data socket is bound before SETUP, so LocalPort gives the port it will later connect from.
  if (!answer.describe || answer.describe->status != 200 || !data.Bind()) return answer;
  control.Send(Request("SETUP " + url + "/video", (*pCseq)++,
                       {"Transport: TCP/RTP/AVP;unicast;queue=" + std::to_string(place) +
                        ";client_port=" + std::to_string(data.LocalPort())}));
  answer.setup = control.Read();
  if (answer.setup && answer.setup->status == 200) {
    const std::string transport = answer.setup->Header("Transport");
    const size_t server = transport.find("server_port=");
    // 12 is the length of server_port=. atoi stops at the first non-digit, so
    // server_port=5000-5001 gives 5000, and a missing field leaves 0.
    if (server != std::string::npos) answer.serverPort = (uint16_t)std::atoi(transport.c_str() + server + 12);
  }
  return answer;
}

std::optional<RawResponse> ConnectAndPlay(const CDeviceSimulatorProcess& device, CRawConnection& control,
                                          CRawConnection& data, uint16_t serverPort, const std::string& range, int cseq) {
  if (!data.Connect(device.Address(), serverPort)) return std::nullopt;
  const std::string url = "rtsp://" + device.Address() + "/" + kStreamPath;
  // Only PLAY's first answer is read; the end message stays for a later Read. The CSeq is not
  // advanced here.
  control.Send(Request("PLAY " + url, cseq, {"Session: 12345678", "Range: " + range}));
  return control.Read();
}

std::optional<RawResponse> QueryTextRecord(const CDeviceSimulatorProcess& device, int timeoutMs) {
  CRawConnection connection;
  if (!connection.Connect(device.Address(), device.Port())) return std::nullopt;
  // A fresh connection always uses CSeq 1 and is closed when it goes out of scope.
  connection.Send(Request("GET_PARAMETER rtsp://" + device.Address(), 1, {"Content-Type: application/x-txt"}));
  return connection.Read(timeoutMs);
}

}  // namespace zarn::test
