// `zarn capture` and `zarn record` against a device they cannot reach, or one that leaves them waiting: the job's
// last line says what was tried and why it failed, with the device's code. The peers are the test's own sockets
// and the simulator.
#include "DeviceSimulatorProcess.h"

#include "testsupport/FfmpegFrames.h"
#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/KemuStreamReader.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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

constexpr int kFrames = 12;

// ffmpeg's DV frames of the 525-line system as the device sends them, each with eight channels of audio; the
// video payloads go into *pVideo.
Bytes MakeClipFile(const fs::path& folder, Bytes* pVideo) {
  const FfmpegFrames video = MakeFfmpegFrames(FfmpegVideo::Dv25Ntsc, kFrames, folder);
  CKemuStreamBuilder builder;
  KemuAudioTrackDesc audio;
  audio.channels = 8;
  builder.AddVideoTrack(video.track).AddAudioTrack(audio);
  for (size_t i = 0; i < video.frames.size(); i++) {
    builder.AddVideoFrame(video.frames[i]);
    builder.AddAudioFrame("p16S", Bytes(8 * 2 * 1601, static_cast<uint8_t>(0x80 + i)));
    pVideo->insert(pVideo->end(), video.frames[i].begin(), video.frames[i].end());
  }
  return builder.Build();
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The commands a device meets, each with a device of its own (the faults count from its start).
enum class Command { Capture, Extract, Record };

// How a device behaves: its simulator's faults, and the limits both commands get (names both take; with
// queue, short looks at a busy device's queue).
struct Behaviour {
  const char* name;
  const char* address;
  std::vector<std::string> faults;
  std::string limits;
  bool queue;
  int exitCode;
  std::string line;   // after "zarn capture: Dev/CLIP: " or "zarn record: TARGET: "; "PORT" is the simulator's
                      // control port; empty for success
  std::vector<Command> commands = {Command::Capture, Command::Extract, Command::Record};
};


// `zarn capture` (into a movie and with --extract) and `zarn record` against devices that leave them waiting: a
// device that takes PLAY and sends nothing, one that never answers a request, one busy with other captures. No
// job waits without end: each ends with its one line and status, and leaves behind nothing a failed job removes;
// a job in the queue of a busy device goes on when its turn comes. The waits are shortened through the limits
// settings.
class DeviceBehaviour : public DeviceReach {
 protected:
  void SetUp() override {
    DeviceReach::SetUp();
    setenv("ZARN_COM_SERVER_IDLE_MS", "200", 1);
    setenv("ZARN_COM_SERVER_EXIT_PAUSE_MS", "0", 1);
    const Bytes clip = MakeClipFile(m_folder.Path(), &m_video);
    std::ofstream(m_folder / "clip.kemu", std::ios::binary)
        .write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
  }
  void TearDown() override {
    DeviceReach::TearDown();
    unsetenv("ZARN_COM_SERVER_IDLE_MS");
    unsetenv("ZARN_COM_SERVER_EXIT_PAUSE_MS");
  }

  // Runs the command against a new simulator named Dev that behaves so, and checks its status, its last line
  // and what it leaves: the whole clip on success; on failure no movie, files or target, and an empty
  // temporary folder.
  void Expect(Command command, const Behaviour& b) {
    std::vector<std::string> args = {"--address", b.address, "--port", "0", "--name", "Dev",
                                     "--clip", "DV=" + (m_folder / "clip.kemu").string(), "--pace", "fast"};
    args.insert(args.end(), b.faults.begin(), b.faults.end());
    CDeviceSimulatorProcess device(args);
    ASSERT_TRUE(device.Ready()) << device.Failure();
    const std::string common =
        "controlPort=" + std::to_string(device.Port()) + (b.limits.empty() ? "" : "," + b.limits);
    // Each looks at the queue once a second: the capture filter through DNS-SD's news, the server through
    // DNS-SD's in whole seconds.
    const std::string capture = common + ",errorEventPauseMs=10" + (b.queue ? ",queueRecheckMs=1000" : "");
    const std::string record = common + ",failureSleepMs=0" + (b.queue ? ",resolveExtraWaitSeconds=1" : "");
    setenv("ZARN_WIRESOURCE_LIMITS", capture.c_str(), 1);
    setenv("ZARN_WIRELODE_LIMITS", record.c_str(), 1);
    const std::string line = device.WithPort(b.line);

    const std::string remote = "Dev/DV250001";
    const fs::path out = m_folder / (command == Command::Capture   ? "capture.mov"
                                     : command == Command::Extract ? "extract"
                                                                   : "target.kemu");
    std::string prefix = "zarn capture: " + remote + ": ";
    std::string arguments = " capture " + remote + " --out '" + out.string() + "' --codec 'DVCPRO Direct Convert'";
    if (command == Command::Extract) arguments = " capture " + remote + " --out '" + out.string() + "' --extract";
    if (command == Command::Record) {
      arguments = " record " + remote + " --out '" + out.string() + "'";
      prefix = "zarn record: " + out.string() + ": ";
    }
    const CommandRun run = RunCommand(ZarnProgram() + arguments);
    EXPECT_EQ(run.exitCode, b.exitCode) << run.output;
    if (!line.empty()) {
      EXPECT_NE(run.output.find(prefix + line), std::string::npos) << run.output;
    }
    EXPECT_TRUE(fs::is_empty(m_folder / "tmp")) << "the spool or its log is left behind";
    if (b.exitCode != 0) {
      EXPECT_FALSE(fs::exists(out));
    } else if (command == Command::Capture) {
      const CommandRun probe = RunCommand("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                          "stream=nb_read_packets -of csv=p=0 '" + out.string() + "'");
      EXPECT_EQ(probe.output, std::to_string(kFrames) + "\n");
    } else if (command == Command::Extract) {
      EXPECT_TRUE(ReadFile(out / "video.raw") == m_video);
    } else {
      KemuReadStream stream;
      std::string why;
      ASSERT_TRUE(ReadKemuStream(ReadFile(out), &stream, &why)) << why;
      Bytes video;
      for (const KemuReadFrame& frame : stream.frames)
        if (frame.type == "vide") video.insert(video.end(), frame.payload.begin(), frame.payload.end());
      EXPECT_TRUE(video == m_video);
    }
    fs::remove_all(out);
    EXPECT_EQ(device.Stop(), 0);
  }

  Bytes m_video;   // the clip's video payloads one after another, as --extract writes them
};

TEST_F(DeviceBehaviour, NoJobWaitsWithoutEnd) {
  const Behaviour behaviours[] = {
      // It takes PLAY and the data connection, then sends nothing and answers nothing, its connections open.
      {"a stall before the first frame", "127.0.45.1", {"--stall-after", "0"}, "firstDataTimeoutMs=1000", false, 1,
       "Cordavex sent nothing (no data for 1 s after PLAY) (0x80004005)"},
      {"DESCRIBE never answered", "127.0.45.2", {"--silence-after", "DESCRIBE"}, "answerTimeoutMs=1000", false, 1,
       "Cannot connect to Cordavex: 127.0.45.2:PORT did not answer DESCRIBE within 1 s (0x80042223)"},
      // Each job is refused four times; its place is called after the first, and it asks again after each
      // look at the device's text record (a second), though the device keeps a called place for 2.5 s only.
      {"a busy device's queue", "127.0.45.3", {"--busy", "4", "--turn-timeout", "2500"}, "", true, 0, "",
       {Command::Capture, Command::Record}},
  };
  for (const Behaviour& b : behaviours) {
    for (const Command command : b.commands) {
      SCOPED_TRACE(std::string(b.name) + (command == Command::Capture   ? ", capture"
                                          : command == Command::Extract ? ", capture --extract"
                                                                        : ", record"));
      Expect(command, b);
    }
  }
}

}  // namespace
