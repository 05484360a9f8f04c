// The simulator refuses, before it is ready, the clips a device could not serve, with a line naming the clip;
// clips it can serve start it.
#include "DeviceSimulatorProcess.h"

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zarn::test;

// Points ZARN_DNSSD_DIR at the fixture's folder for the processes this test starts, and removes it
// afterwards so later tests in the same process do not inherit it.
class DeviceClipChecks : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ZARN_DNSSD_DIR", m_folder.Path().c_str(), 1); }
  void TearDown() override { unsetenv("ZARN_DNSSD_DIR"); }

  // A clip of two frames with the codec, rate, audio channels and picture; its path.
  std::string Clip(const std::string& name, const std::string& codec, double rate, uint32_t channels,
                   uint32_t width = 720, uint32_t height = 480) {
    KemuVideoTrackDesc video;
    video.codec = codec;
    video.frameRate = rate;
    video.width = width;
    video.height = height;
    KemuAudioTrackDesc audio;
    audio.channels = channels;
    CKemuStreamBuilder builder;
    builder.AddVideoTrack(video).AddAudioTrack(audio);
    // Writes two 100-byte video frames, filled with 0 and then 1, each followed by a 32-byte audio
    // frame.
    for (int i = 0; i < 2; ++i) builder.AddVideoFrame(Bytes(100, (uint8_t)i)).AddAudioFrame("p16S", Bytes(32, 1));
    // The name alone picks the file, so two clips given one name would share a path.
    const std::string path = (m_folder / (name + ".kemu")).string();
    builder.WriteFile(path);
    return path;
  }

  CTempFolder m_folder{"device-clip-checks"};
};

TEST_F(DeviceClipChecks, ClipsADeviceCouldNotServeAreRefusedBeforeReady) {
  // Each clip below differs from dv in the codec, rate, channel count or picture that one of the
  // cases turns on.
  const std::string dv = Clip("dv", "dvcn", 29.97, 8);
  const std::string dvPal = Clip("dv-pal", "dvcp", 25.0, 8, 720, 576);
  const std::string stereo = Clip("stereo", "dvcn", 29.97, 2);
  const std::string imx = Clip("imx", "mx4n", 29.97, 8, 720, 512);
  const std::string prores = Clip("prores", "apcn", 29.97, 8, 1920, 1080);
  const std::string dvhd720p = Clip("dvhd-720p", "dvhp", 59.94, 8, 1280, 720);
  const std::string dvhd720Lines = Clip("dvhd-720-lines", "dvh6", 29.97, 8, 1280, 720);
  const std::string dvHd = Clip("dv-hd", "dvcn", 29.97, 8, 1920, 1080);
  const std::string dv30 = Clip("dv-30", "dvcn", 30.0, 8);
  const std::string imxPalPicture = Clip("imx-pal-picture", "mx4n", 29.97, 8, 720, 608);
  // exitCode is 2 for the cases about the NAME part, an unknown or repeated name, and 1 for all
  // the others in the table.
  struct Case {
    const char* name;
    std::vector<std::string> clips;   // NAME=FILE
    int exitCode;
    std::string line;
  };
  // Clips are passed in order. In the PAL and NTSC cases the refused clip is the second, because
  // by the expected lines the first one fixed the device's standard.
  const Case cases[] = {
      {"audio of two channels", {"DVCPRO=" + stereo}, 1,
       "cordavex-sim: --clip DVCPRO=" + stereo + ": its audio has 2 channels, and the device sends 8"},
      {"PAL after NTSC", {"DVCPRO=" + dv, "DV=" + dvPal}, 1,
       "cordavex-sim: --clip DV=" + dvPal + ": 25 frames per second is PAL, and the first clip made the device NTSC"},
      {"NTSC after PAL", {"DV=" + dvPal, "40MB=" + imx}, 1,
       "cordavex-sim: --clip 40MB=" + imx + ": 29.97 frames per second is NTSC, and the first clip made the device PAL"},
      {"an unknown stream name", {"DVCPRO=" + dv, "40MX=" + imx}, 2,
       "cordavex-sim: --clip 40MX=" + imx + ": the device serves no stream named 40MX (DV, DVCPRO, DVHD, 30MB, 40MB, "
       "50MB, 50MASTER, DN10, DN8H, DN8L, DN8S, HQPRORES, SQPRORES)"},
      {"a codec that is not the name's", {"DVCPRO=" + prores}, 1,
       "cordavex-sim: --clip DVCPRO=" + prores + ": its video is \"apcn\", not a codec of the DVCPRO stream"},
      {"an IMX clip of another rate", {"30MB=" + imx}, 1,
       "cordavex-sim: --clip 30MB=" + imx + ": its video is \"mx4n\", not a codec of the 30MB stream"},
      {"two clips under one name", {"DVCPRO=" + dv, "DVCPRO=" + imx}, 2,
       "cordavex-sim: --clip DVCPRO=" + imx + ": DVCPRO is served already from " + dv},
      // What a stream type sends: the device's rate, and the pictures of its standard.
      {"a 720p DVCPRO HD clip as DVHD", {"DVHD=" + dvhd720p}, 1,
       "cordavex-sim: --clip DVHD=" + dvhd720p + ": its video runs at 59.94 frames per second, and the device sends "
       "29.97 or 25"},
      {"720 lines as DVHD", {"DVHD=" + dvhd720Lines}, 1,
       "cordavex-sim: --clip DVHD=" + dvhd720Lines + ": its picture is 1280 x 720, and the DVHD stream at 29.97 "
       "frames per second sends 1080 lines"},
      {"an HD picture as DV", {"DV=" + dvHd}, 1,
       "cordavex-sim: --clip DV=" + dvHd + ": its picture is 1920 x 1080, and the DV stream at 29.97 frames per "
       "second sends 720 x 480 or 720 x 486"},
      {"30 frames per second", {"DV=" + dv30}, 1,
       "cordavex-sim: --clip DV=" + dv30 + ": its video runs at 30 frames per second, and the device sends 29.97 or 25"},
      {"a PAL picture at the NTSC rate", {"40MB=" + imxPalPicture}, 1,
       "cordavex-sim: --clip 40MB=" + imxPalPicture + ": its picture is 720 x 608, and the 40MB stream at 29.97 "
       "frames per second sends 720 x 486 or 720 x 512"},
  };
  // Each case runs a fresh simulator process to its end and checks only its exit code and output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string command = CDeviceSimulatorProcess::Program() + " --address 127.0.3.40 --port 0";
    // Each NAME=FILE is wrapped in single quotes so the command line keeps it as one argument.
    for (const std::string& clip : c.clips) command += " --clip '" + clip + "'";
    const CommandRun run = RunCommand(command);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    // Only the first output line is compared. With no newline, find gives npos and substr takes
    // the whole output.
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), c.line);
    // The ready line must be absent, which shows the refusal came before the simulator reported
    // ready on its address.
    EXPECT_EQ(run.output.find("ready 127.0.3.40"), std::string::npos) << run.output;
  }
}

TEST_F(DeviceClipChecks, ClipsOfOneStandardWithTheirOwnCodecsAreServed) {
  // One NTSC device with five streams, each clip carrying a codec and picture that suit its stream
  // name. The DVHD clip gives its rate as exactly 30000/1001, and the device is expected to take
  // that as 29.97.
  auto device = std::make_unique<CDeviceSimulatorProcess>(std::vector<std::string>{
      "--address", "127.0.3.41", "--port", "0", "--clip", "DVCPRO=" + Clip("dv", "dvcn", 29.97, 8), "--clip",
      "40MB=" + Clip("imx", "mx4n", 29.97, 8, 720, 512), "--clip",
      "SQPRORES=" + Clip("prores", "apcn", 29.97, 8, 320, 240),
      "--clip", "DVHD=" + Clip("dvhd", "dvh6", 30000.0 / 1001.0, 8, 1280, 1080), "--clip",
      "DN10=" + Clip("dnxhd", "AVdn", 29.97, 8, 1920, 1080)});
  EXPECT_TRUE(device->Ready()) << device->Failure();
  // Stop is expected to return 0 before the next device replaces this one.
  EXPECT_EQ(device->Stop(), 0);
  // And a PAL device's.
  device = std::make_unique<CDeviceSimulatorProcess>(std::vector<std::string>{
      "--address", "127.0.3.43", "--port", "0", "--clip", "DV=" + Clip("dv-pal", "dvcp", 25.0, 8, 720, 576), "--clip",
      "50MB=" + Clip("imx-pal", "mx5p", 25.0, 8, 720, 608), "--clip",
      "DVHD=" + Clip("dvhd-pal", "dvh5", 25.0, 8, 1920, 1080)});
  EXPECT_TRUE(device->Ready()) << device->Failure();
  EXPECT_EQ(device->Stop(), 0);
  // Served as it is when asked to, for tests of a client's own checks.
  device = std::make_unique<CDeviceSimulatorProcess>(std::vector<std::string>{
      "--address", "127.0.3.42", "--port", "0", "--clip", "DVCPRO=" + Clip("stereo", "dvcn", 29.97, 2),
      "--unchecked-clips"});
  EXPECT_TRUE(device->Ready()) << device->Failure();
  EXPECT_EQ(device->Stop(), 0);
}

}  // namespace
