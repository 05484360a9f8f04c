#include "SimulatorFixture.h"

#include <cstdio>
#include <cstdlib>

namespace zarn::test {
namespace {

Bytes Pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 29 + seed * 11 + (i >> 10));
  return bytes;
}

}  // namespace

SimClip MakeSimClip(const std::vector<size_t>& videoSizes, double rate) {
  KemuVideoTrackDesc video;
  video.codec = "dvc ";
  video.width = 720;
  video.height = 480;
  video.frameRate = rate;
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(video).AddAudioTrack({});
  SimClip clip;
  for (size_t i = 0; i < videoSizes.size(); ++i) {
    KemuFrameDesc videoFrame;
    videoFrame.format = "dvc ";
    videoFrame.sequence = (uint32_t)i;
    videoFrame.timecode = KemuTimecodeWord(1, 0, (unsigned)(i / 30), (unsigned)(i % 30));
    videoFrame.payload = Pattern(videoSizes[i], (unsigned)i);
    KemuFrameDesc audioFrame;
    audioFrame.type = "audi";
    audioFrame.format = "p16S";
    audioFrame.sequence = (uint32_t)i;
    audioFrame.payload = Pattern(32, 500 + (unsigned)i);
    builder.AddFrame(videoFrame).AddFrame(audioFrame);
    Bytes chunk = KemuFrameBytes(videoFrame, builder.Version());
    const Bytes audio = KemuFrameBytes(audioFrame, builder.Version());
    chunk.insert(chunk.end(), audio.begin(), audio.end());
    clip.chunks.push_back(std::move(chunk));
  }
  clip.file = builder.Build();
  clip.headerCopy.assign(clip.file.begin(), clip.file.begin() + 8 + (long)builder.StreamHeader().size());
  return clip;
}

CSimulatorTest::CSimulatorTest() {
  setenv("ZARN_DNSSD_DIR", (m_folder / "dnssd").c_str(), 1);
}

std::unique_ptr<CDeviceSimulatorProcess> CSimulatorTest::StartSimulator(const std::string& address, const SimClip& clip,
                                                                        const std::vector<std::string>& options,
                                                                        const std::string& name) {
  const std::string path = (m_folder / ("clip" + std::to_string(++m_clips) + ".kemu")).string();
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(clip.file.data(), 1, clip.file.size(), file);
  std::fclose(file);
  std::vector<std::string> args = {"--address", address, "--port", "0", "--name", name, "--clip", "DVCPRO=" + path};
  args.insert(args.end(), options.begin(), options.end());
  auto device = std::make_unique<CDeviceSimulatorProcess>(args);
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
