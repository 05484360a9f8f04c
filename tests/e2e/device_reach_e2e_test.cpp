// `zarn capture` and `zarn record` against a device they cannot reach: the job's last line says what was tried
// and why it failed, with the device's code. The peers are the test's own sockets and the simulator.
#include "DeviceSimulatorProcess.h"

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace zarn::test;

// A TCP socket bound to address and any free port; with listen, it takes connections (the kernel completes
// them) and never answers.
struct CPeerSocket {
  CPeerSocket(const char* address, bool listen) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = inet_addr(address);
    socklen_t length = sizeof in;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length) == 0)
      port = ntohs(in.sin_port);
    if (listen) ::listen(fd, 4);
  }
  ~CPeerSocket() { ::close(fd); }
  int fd;
  uint16_t port = 0;
};

class DeviceReach : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestRegistry(m_folder.Path());
    const CommandRun reg = RunCommand(ZarnProgram() + " register");
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
    fs::create_directories(m_folder / "dnssd");
    fs::create_directories(m_folder / "tmp");
    setenv("ZARN_DNSSD_DIR", (m_folder / "dnssd").c_str(), 1);
    setenv("TMPDIR", (m_folder / "tmp").c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : {"ZARN_REGISTRY", "ZARN_DNSSD_DIR", "TMPDIR", "ZARN_WIRESOURCE_LIMITS", "ZARN_WIRELODE_LIMITS"})
      unsetenv(name);
  }

  // The failure line of each command for the remote path; capture and record dial the control port given.
  void ExpectBothSay(const std::string& device, uint16_t controlPort, const std::string& why) {
    const std::string limits =
        "controlPort=" + std::to_string(controlPort) + ",resolveWaitMs=200,textRecordReceiveTimeoutMs=300";
    setenv("ZARN_WIRESOURCE_LIMITS", limits.c_str(), 1);
    setenv("ZARN_WIRELODE_LIMITS", limits.c_str(), 1);
    const std::string line = "Cannot connect to Cordavex: " + why + " (0x80042223)";
    const std::string movie = (m_folder / "capture.mov").string();
    const CommandRun capture =
        RunCommand(ZarnProgram() + " capture " + device + "/DV250001 --out '" + movie + "' --codec 'DVCPRO Direct Convert'");
    EXPECT_EQ(capture.exitCode, 1) << capture.output;
    EXPECT_NE(capture.output.find("zarn capture: " + device + "/DV250001: " + line), std::string::npos) << capture.output;
    EXPECT_FALSE(fs::exists(movie));
    const std::string target = (m_folder / "target.kemu").string();
    const CommandRun record = RunCommand(ZarnProgram() + " record " + device + "/DVCP0001 --out '" + target + "'");
    EXPECT_EQ(record.exitCode, 1) << record.output;
    EXPECT_NE(record.output.find("zarn record: " + target + ": " + line + "\n"), std::string::npos) << record.output;
    EXPECT_FALSE(fs::exists(target));
  }

  CTempFolder m_folder{"device-reach"};
};

TEST_F(DeviceReach, TheFailureLineSaysWhatWasTriedAndWhy) {
  {
    SCOPED_TRACE("a DNS-SD name nobody registered");
    ExpectBothSay("Nowhere", 554, "no device named Nowhere answered (DNS-SD directory " + (m_folder / "dnssd").string() + ")");
  }
  {
    SCOPED_TRACE("an address whose port refuses");
    const uint16_t closed = CPeerSocket("127.0.44.2", false).port;
    ExpectBothSay("127.0.44.2", closed, "127.0.44.2:" + std::to_string(closed) + " refused the connection");
  }
  {
    SCOPED_TRACE("an address whose port takes the connection and never answers");
    CPeerSocket silent("127.0.44.3", true);
    ExpectBothSay("127.0.44.3", silent.port, "127.0.44.3:" + std::to_string(silent.port) + " did not answer within 0.3 s");
  }
  {
    SCOPED_TRACE("a device found through DNS-SD, listening on another port");
    const fs::path clip = m_folder / "clip.kemu";
    KemuVideoTrackDesc video;
    video.codec = "dvcn";
    KemuAudioTrackDesc audio;
    audio.channels = 8;
    CKemuStreamBuilder().AddVideoTrack(video).AddAudioTrack(audio).WriteFile(clip);
    CDeviceSimulatorProcess device({"--address", "127.0.44.4", "--port", "0", "--name", "Dev", "--clip",
                                    "DVCPRO=" + clip.string(), "--clip", "DV=" + clip.string()});
    ASSERT_TRUE(device.Ready()) << device.Failure();
    const uint16_t closed = CPeerSocket("127.0.44.4", false).port;
    ExpectBothSay("Dev", closed, "127.0.44.4:" + std::to_string(closed) + " refused the connection");
    EXPECT_EQ(device.Stop(), 0);
  }
}

}  // namespace
