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

#include <chrono>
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

  // The failure line of each command for the remote path; capture and record dial the control port given, with
  // the limits given (by default short DNS-SD and text-record waits).
  void ExpectBothSay(const std::string& device, uint16_t controlPort, const std::string& why,
                     const std::string& waits = "resolveWaitMs=200,textRecordReceiveTimeoutMs=300") {
    const std::string limits = "controlPort=" + std::to_string(controlPort) + "," + waits;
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
    ExpectBothSay("Nowhere", 554,
                  "no device named Nowhere answered within 0.2 s (DNS-SD directory " + (m_folder / "dnssd").string() +
                      ")");
  }
  {
    SCOPED_TRACE("an address whose port refuses");
    const uint16_t closed = CPeerSocket("127.0.44.2", false).port;
    ExpectBothSay("127.0.44.2", closed, "127.0.44.2:" + std::to_string(closed) + " refused the connection");
  }
  {
    SCOPED_TRACE("an address whose port takes the connection and never answers");
    CPeerSocket silent("127.0.44.3", true);
    ExpectBothSay("127.0.44.3", silent.port,
                  "127.0.44.3:" + std::to_string(silent.port) + " did not answer the text-record query within 0.3 s");
  }
  {
    // The answer wait, far shorter than the query's own, ends it: the line names that wait, not the query's.
    SCOPED_TRACE("a silent port, a short answer wait");
    CPeerSocket silent("127.0.44.5", true);
    const auto start = std::chrono::steady_clock::now();
    ExpectBothSay("127.0.44.5", silent.port,
                  "127.0.44.5:" + std::to_string(silent.port) + " did not answer the text-record query within 0.3 s",
                  "answerTimeoutMs=300,textRecordReceiveTimeoutMs=60000");
    // Two commands, each ended by the answer wait: far below one query's own wait, whatever the machine's load.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
  }
  {
    SCOPED_TRACE("a device found through DNS-SD, listening on another port");
    const fs::path clip = m_folder / "clip.kemu";
    KemuVideoTrackDesc video;
    video.codec = "dvcn";
    video.width = 720;
    video.height = 480;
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

// The limits variables as a user writes them: each command reads its own (capture ZARN_WIRESOURCE_LIMITS, record
// ZARN_WIRELODE_LIMITS), both take the same names for the same settings (record also its earlier names), and a
// text with a pair the command does not take is refused before any device is asked: one line naming the
// variable and the pair, exit 2, nothing made. A text that is taken reaches the device at the port it names.
TEST_F(DeviceReach, LimitsTextsAreTakenWholeOrRefusedBeforeTheDeviceIsAsked) {
  const uint16_t closed = CPeerSocket("127.0.44.6", false).port;
  const std::string port = std::to_string(closed);
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;   // after "zarn COMMAND: VARIABLE: "; empty: the text is taken
  };
  const Case cases[] = {
      {"good", "controlPort=" + port + ",dataReceiveTimeoutMs=3000,firstDataTimeoutMs=5000,answerTimeoutMs=4000,",
       ""},
      {"unknown", "controlPort=" + port + ",bogusWaitMs=5", "\"bogusWaitMs=5\": no setting is named bogusWaitMs"},
      {"misspelt", "controlPort=" + port + ",firstDataTimeoutMS=5000",
       "\"firstDataTimeoutMS=5000\": no setting is named firstDataTimeoutMS; did you mean \"firstDataTimeoutMs\"?"},
      {"misspelt port", "controlport=" + port,
       "\"controlport=" + port + "\": no setting is named controlport; did you mean \"controlPort\"?"},
      {"bad value", "controlPort=70000", "\"controlPort=70000\": controlPort takes a whole number from 1 to 65535"},
      {"bad separator", "controlPort=" + port + ";firstDataTimeoutMs=5000",
       "\"controlPort=" + port + ";firstDataTimeoutMs=5000\": controlPort takes a whole number from 1 to 65535; pairs "
       "are separated by commas"},
  };
  struct Run {
    const char* command;
    const char* variable;
    std::string arguments;   // after the command's name
    fs::path out;
    std::string failure;     // the line of a taken text: the device at the port refuses
  };
  const std::string refused = "Cannot connect to Cordavex: 127.0.44.6:" + port + " refused the connection (0x80042223)";
  const fs::path movie = m_folder / "capture.mov", folder = m_folder / "extract", target = m_folder / "target.kemu";
  const Run runs[] = {
      {"capture", "ZARN_WIRESOURCE_LIMITS",
       "127.0.44.6/DV250001 --out '" + movie.string() + "' --codec 'DVCPRO Direct Convert'", movie,
       "zarn capture: 127.0.44.6/DV250001: " + refused},
      {"capture", "ZARN_WIRESOURCE_LIMITS", "127.0.44.6/DV250001 --out '" + folder.string() + "' --extract", folder,
       "zarn capture: 127.0.44.6/DV250001: " + refused},
      {"record", "ZARN_WIRELODE_LIMITS", "127.0.44.6/DVCP0001 --out '" + target.string() + "'", target,
       "zarn record: " + target.string() + ": " + refused},
  };
  for (const Run& r : runs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.command) + " into " + r.out.filename().string() + ", " + c.name);
      // The other command's variable holds what its command would refuse: each reads its own only.
      setenv("ZARN_WIRESOURCE_LIMITS", "bogus", 1);
      setenv("ZARN_WIRELODE_LIMITS", "bogus", 1);
      setenv(r.variable, c.text.c_str(), 1);
      const CommandRun run = RunCommand(ZarnProgram() + " " + r.command + " " + r.arguments);
      if (c.refusal.empty()) {
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(r.failure + "\n"), std::string::npos) << run.output;
      } else {
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_EQ(run.output, "zarn " + std::string(r.command) + ": " + r.variable + ": " + c.refusal + "\n");
      }
      EXPECT_FALSE(fs::exists(r.out));
      EXPECT_TRUE(fs::is_empty(m_folder / "tmp"));
    }
  }
  // Record's earlier names stay names of its settings.
  setenv("ZARN_WIRELODE_LIMITS", ("controlPort=" + port + ",receiveTimeoutMs=3000,failureSleepMs=0,"
                                  "textRecordWaitMs=1000,resolveExtraWaitSeconds=1").c_str(), 1);
  const CommandRun run = RunCommand(ZarnProgram() + " record " + runs[2].arguments);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find(runs[2].failure + "\n"), std::string::npos) << run.output;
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
    // Both commands take the same names: each looks at a busy device's queue once a second.
    const std::string limits = "controlPort=" + std::to_string(device.Port()) + ",errorEventPauseMs=10" +
                               (b.queue ? ",queueRecheckMs=1000" : "") + (b.limits.empty() ? "" : "," + b.limits);
    setenv("ZARN_WIRESOURCE_LIMITS", limits.c_str(), 1);
    setenv("ZARN_WIRELODE_LIMITS", limits.c_str(), 1);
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
    const auto start = std::chrono::steady_clock::now();
    const CommandRun run = RunCommand(ZarnProgram() + arguments);
    // Far more than any of the waits set here, far less than "forever".
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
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
      // It answers PLAY, then sends the first bytes of its end message and nothing more on either connection:
      // no frame came, and the first-data time-out ends the job (TEARDOWN goes unanswered for its own wait).
      {"part of a message after PLAY", "127.0.45.4", {"--unfinished-end", "9"},
       "firstDataTimeoutMs=1000,answerTimeoutMs=500", false, 1,
       "Cordavex sent nothing but part of a message (no data for 1 s after PLAY) (0x80004005)"},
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
