// `zarn capture` (into a movie and with --extract) and `zarn record` against devices that leave them waiting: a
// device that takes PLAY and sends nothing, one that never answers a request, one busy with other captures. No
// job waits without end: each ends with its one line and status, and leaves behind nothing a failed job removes;
// a job in the queue of a busy device goes on when its turn comes. The waits are shortened through the limits
// settings.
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

namespace {

namespace fs = std::filesystem;
using namespace zarn::test;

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
};

// The three commands a device meets, each with a device of its own (the faults count from its start).
enum class Command { Capture, Extract, Record };

class DeviceBehaviour : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestRegistry(m_folder.Path());
    const CommandRun reg = RunCommand(ZarnProgram() + " register");
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
    fs::create_directories(m_folder / "dnssd");
    fs::create_directories(m_folder / "tmp");
    setenv("ZARN_DNSSD_DIR", (m_folder / "dnssd").c_str(), 1);
    setenv("TMPDIR", (m_folder / "tmp").c_str(), 1);
    setenv("ZARN_COM_SERVER_IDLE_MS", "200", 1);
    setenv("ZARN_COM_SERVER_EXIT_PAUSE_MS", "0", 1);
    const Bytes clip = MakeClipFile(m_folder.Path(), &m_video);
    std::ofstream(m_folder / "clip.kemu", std::ios::binary)
        .write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
  }
  void TearDown() override {
    for (const char* name : {"ZARN_REGISTRY", "ZARN_DNSSD_DIR", "TMPDIR", "ZARN_COM_SERVER_IDLE_MS",
                             "ZARN_COM_SERVER_EXIT_PAUSE_MS", "ZARN_WIRESOURCE_LIMITS", "ZARN_WIRELODE_LIMITS"})
      unsetenv(name);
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
    const std::string common = "controlPort=" + std::to_string(device.Port()) + (b.limits.empty() ? "" : "," + b.limits);
    // Each looks at the queue once a second: the capture filter through DNS-SD's news, the server through
    // DNS-SD's in whole seconds.
    setenv("ZARN_WIRESOURCE_LIMITS", (common + ",errorEventPauseMs=10" + (b.queue ? ",queueRecheckMs=1000" : "")).c_str(), 1);
    setenv("ZARN_WIRELODE_LIMITS", (common + ",failureSleepMs=0" + (b.queue ? ",resolveExtraWaitSeconds=1" : "")).c_str(), 1);
    std::string line = b.line;
    if (const size_t port = line.find("PORT"); port != std::string::npos)
      line.replace(port, 4, std::to_string(device.Port()));

    const std::string remote = "Dev/DV250001";
    const fs::path out = m_folder / (command == Command::Capture ? "capture.mov" : command == Command::Extract ? "extract" : "target.kemu");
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
      EXPECT_TRUE(fs::exists(out));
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

  CTempFolder m_folder{"device-behaviour"};
  Bytes m_video;   // the clip's video payloads one after another, as --extract writes them
};

TEST_F(DeviceBehaviour, NoJobWaitsWithoutEnd) {
  const Behaviour behaviours[] = {
      // It takes PLAY and the data connection, then sends nothing and answers nothing, its connections open.
      {"a stall before the first frame", "127.0.45.1", {"--stall-after", "0"}, "firstDataTimeoutMs=1000", false, 1,
       "Cordavex sent nothing (no data for 1 s after PLAY) (0x80004005)"},
      {"DESCRIBE never answered", "127.0.45.2", {"--silence-after", "DESCRIBE"}, "answerTimeoutMs=1000", false, 1,
       "Cannot connect to Cordavex: 127.0.45.2:PORT did not answer DESCRIBE within 1 s (0x80042223)"},
      // Each job is refused three times; its place is called after the first, and it asks again after each
      // look at the device's text record (a second), though the device keeps a called place for 1.5 s only.
      {"a busy device's queue", "127.0.45.3", {"--busy", "3", "--turn-timeout", "1500"}, "", true, 0, ""},
  };
  for (const Behaviour& b : behaviours) {
    for (const Command command : {Command::Capture, Command::Extract, Command::Record}) {
      SCOPED_TRACE(std::string(b.name) + (command == Command::Capture   ? ", capture"
                                          : command == Command::Extract ? ", capture --extract"
                                                                        : ", record"));
      Expect(command, b);
    }
  }
}

}  // namespace
