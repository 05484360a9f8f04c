#include "DeviceTestSupport.h"

#include <cstdio>
#include <cstdlib>

namespace zarn::test {
namespace {

Bytes Pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 13 + seed * 7);
  return bytes;
}

}  // namespace

const char kStreamPath[] = "DV?type=DVCPRO&channels=8&ext=KEMU&offset=0&preroll=2";

TestClip MakeTestClip(size_t frames, size_t videoBytes, double rate) {
  KemuVideoTrackDesc video;
  video.codec = "dvc ";
  video.width = 720;
  video.height = 480;
  video.frameRate = rate;
  KemuAudioTrackDesc audio;
  audio.channels = 2;
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(video).AddAudioTrack(audio);
  TestClip clip;
  for (size_t i = 0; i < frames; ++i) {
    KemuFrameDesc videoFrame;
    videoFrame.format = "dvc ";
    videoFrame.sequence = (uint32_t)i;
    videoFrame.timecode = KemuTimecodeWord(1, 0, (unsigned)(i / 30), (unsigned)(i % 30));
    videoFrame.payload = Pattern(videoBytes, (unsigned)i);
    KemuFrameDesc audioFrame;
    audioFrame.type = "audi";
    audioFrame.format = "p16S";
    audioFrame.sequence = (uint32_t)i;
    audioFrame.payload = Pattern(64, 1000 + (unsigned)i);
    builder.AddFrame(videoFrame).AddFrame(audioFrame);
    Bytes chunk = KemuFrameBytes(videoFrame, builder.Version());
    const Bytes audioBytes = KemuFrameBytes(audioFrame, builder.Version());
    chunk.insert(chunk.end(), audioBytes.begin(), audioBytes.end());
    clip.chunks.push_back(std::move(chunk));
  }
  clip.file = builder.Build();
  clip.headerCopy.assign(clip.file.begin(), clip.file.begin() + 8 + (long)builder.StreamHeader().size());
  return clip;
}

void CDeviceTest::SetUp() {
  setenv("ZARN_DNSSD_DIR", (m_folder / "dnssd").c_str(), 1);
}

std::unique_ptr<CDeviceSimulatorProcess> CDeviceTest::StartSimulator(const std::string& address, const TestClip& clip,
                                                                     const std::vector<std::string>& options) {
  const std::string path = (m_folder / ("clip" + std::to_string(++m_clips) + ".kemu")).string();
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(clip.file.data(), 1, clip.file.size(), file);
  std::fclose(file);
  std::vector<std::string> args = {"--address", address, "--port", "0", "--name", "Sim", "--clip", "DVCPRO=" + path};
  args.insert(args.end(), options.begin(), options.end());
  auto device = std::make_unique<CDeviceSimulatorProcess>(args);
  EXPECT_TRUE(device->Ready()) << device->Failure();
  return device;
}

SetupAnswer DescribeAndSetup(const CDeviceSimulatorProcess& device, CRawConnection& control, CRawConnection& data,
                             int* pCseq, uint32_t place) {
  SetupAnswer answer;
  const std::string url = "rtsp://" + device.Address() + "/" + kStreamPath;
  if (!control.Send(Request("DESCRIBE " + url, (*pCseq)++, {"Accept: application/sdp"}))) return answer;
  answer.describe = control.Read();
  if (!answer.describe || answer.describe->status != 200 || !data.Bind()) return answer;
  control.Send(Request("SETUP " + url + "/video", (*pCseq)++,
                       {"Transport: TCP/RTP/AVP;unicast;queue=" + std::to_string(place) +
                        ";client_port=" + std::to_string(data.LocalPort())}));
  answer.setup = control.Read();
  if (answer.setup && answer.setup->status == 200) {
    const std::string transport = answer.setup->Header("Transport");
    const size_t server = transport.find("server_port=");
    if (server != std::string::npos) answer.serverPort = (uint16_t)std::atoi(transport.c_str() + server + 12);
  }
  return answer;
}

std::optional<RawResponse> ConnectAndPlay(const CDeviceSimulatorProcess& device, CRawConnection& control,
                                          CRawConnection& data, uint16_t serverPort, const std::string& range, int cseq) {
  if (!data.Connect(device.Address(), serverPort)) return std::nullopt;
  const std::string url = "rtsp://" + device.Address() + "/" + kStreamPath;
  control.Send(Request("PLAY " + url, cseq, {"Session: 12345678", "Range: " + range}));
  return control.Read();
}

std::optional<RawResponse> QueryTextRecord(const CDeviceSimulatorProcess& device, int timeoutMs) {
  CRawConnection connection;
  if (!connection.Connect(device.Address(), device.Port())) return std::nullopt;
  connection.Send(Request("GET_PARAMETER rtsp://" + device.Address(), 1, {"Content-Type: application/x-txt"}));
  return connection.Read(timeoutMs);
}

}  // namespace zarn::test
