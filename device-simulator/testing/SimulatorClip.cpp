/*
 * Builds a KEMU clip in memory together with the bytes a client must get back for it, writes the
 * clip to disk and starts a simulator process that serves it. MakeSizedTestClip adds each frame to
 * a CKemuStreamBuilder. It also encodes the same frame with KemuFrameBytes to form the expected
 * chunk. Build then gives the whole file, whose leading bytes become headerCopy.
 * StartClipSimulator writes the file before it launches the process.
 */
#include "SimulatorClip.h"

#include <cmath>
#include <cstdio>

namespace zarn::test {
namespace {

// Fills size bytes with (i * 13 + seed * 7) truncated to 8 bits. Each frame gets its own seed, so
// frames of equal size still differ, and a chunk out of order fails the comparison.
Bytes Pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 13 + seed * 7);
  return bytes;
}

}  // namespace

TestClip MakeSizedTestClip(const std::vector<size_t>& videoSizes, double rate, uint32_t audioChannels) {
  KemuVideoTrackDesc video;
  video.codec = "dvc ";
  // The picture of the standard the rate names, as the device sends DV.
  video.width = 720;
  // lround(25.0) is 25, which gives 576. lround(29.97) is 30, and 30 % 25 is 5, which gives 480.
  video.height = std::lround(rate) % 25 == 0 ? 576 : 480;
  video.frameRate = rate;
  KemuAudioTrackDesc audio;
  audio.channels = audioChannels;
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(video).AddAudioTrack(audio);
  TestClip clip;
  for (size_t i = 0; i < videoSizes.size(); ++i) {
    KemuFrameDesc videoFrame;
    videoFrame.format = "dvc ";
    videoFrame.sequence = (uint32_t)i;
    // The last two arguments count 30 frames per second whatever the rate: frame 45 gives 1 and
    // 15.
    videoFrame.timecode = KemuTimecodeWord(1, 0, (unsigned)(i / 30), (unsigned)(i % 30));
    videoFrame.payload = Pattern(videoSizes[i], (unsigned)i);
    KemuFrameDesc audioFrame;
    audioFrame.type = "audi";
    audioFrame.format = "p16S";
    audioFrame.sequence = (uint32_t)i;
    // The seed 1000 + i keeps each audio payload's bytes apart from the video payload of the same
    // index.
    audioFrame.payload = Pattern(64, 1000 + (unsigned)i);
    builder.AddFrame(videoFrame).AddFrame(audioFrame);
    // The frame is encoded with the builder's own Version, so the expected chunk uses the same
    // encoding the builder writes into the file.
    Bytes chunk = KemuFrameBytes(videoFrame, builder.Version());
    const Bytes audioBytes = KemuFrameBytes(audioFrame, builder.Version());
    chunk.insert(chunk.end(), audioBytes.begin(), audioBytes.end());
    clip.chunks.push_back(std::move(chunk));
  }
  clip.file = builder.Build();
  // Copies the first 8 bytes plus the stream header, the part that DESCRIBE's SDP is compared
  // against.
  clip.headerCopy.assign(clip.file.begin(), clip.file.begin() + 8 + (long)builder.StreamHeader().size());
  return clip;
}

TestClip MakeTestClip(size_t frames, size_t videoBytes, double rate) {
  return MakeSizedTestClip(std::vector<size_t>(frames, videoBytes), rate);
}

void WriteTestClip(const TestClip& clip, const std::filesystem::path& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  // When the file cannot be opened, the function returns with nothing written and reports no
  // error.
  if (!file) return;
  std::fwrite(clip.file.data(), 1, clip.file.size(), file);
  std::fclose(file);
}

std::unique_ptr<CDeviceSimulatorProcess> StartClipSimulator(const std::filesystem::path& clipPath,
                                                            const std::string& address, const std::string& name,
                                                            const TestClip& clip, const std::vector<std::string>& options) {
  WriteTestClip(clip, clipPath);
  // Port 0 is passed as given. Callers read the actual port from the returned process, and options
  // go after the clip.
  std::vector<std::string> args = {"--address", address, "--port", "0", "--name", name, "--clip",
                                   "DVCPRO=" + clipPath.string()};
  args.insert(args.end(), options.begin(), options.end());
  return std::make_unique<CDeviceSimulatorProcess>(args);
}

}  // namespace zarn::test
