/*
 * Shared helpers of the convert end-to-end tests: they build KEMU clips from ffmpeg-made frames
 * with stereo PCM shared out frame by frame, hold a capture open as its recorder would, and read
 * back what ffmpeg makes of a written movie. The frame-kind MakeClip makes the frames and hands
 * them to the overload that writes the file. Packets cuts ffmpeg's raw video copy by the packet
 * sizes ffprobe reported. SourceFrames writes one file per frame as an image2 pattern that
 * DecodedMd5s can decode. Every file lands in the fixture's temporary folder.
 */
#include "convert_e2e_fixture.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>

namespace converttest {

// The running total is rounded, not each frame, so a frame's share is the difference of two totals
// and no sample is lost or doubled: at 29.97 frames/s, 1 frame gives 1602 and 2 give 3203, so
// frame 1 carries 1601.
size_t SamplesBefore(size_t frames, double rate) {
  return static_cast<size_t>(std::llround(static_cast<double>(frames) * 48000.0 / rate));
}

bool HaveProgram(const std::string& name) { return RunCommand("command -v " + name + " >/dev/null").exitCode == 0; }

RecorderHandle HoldAsRecorder(const fs::path& kemu) {
  // Write access shared for reading and writing lets the job still open the capture while this
  // handle stands.
  RecorderHandle recorder(CreateFileA(kemu.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                          &CloseHandle);
  SetZarnSetting("decode.read_retry.num", 1000000);
  SetZarnSetting("decode.read_retry.timeout", 100);
  return recorder;
}

Clip ConvertTest::MakeClip(FfmpegVideo kind, int frames, uint32_t firstTimecode, const std::string& name,
                            const std::vector<Bytes>* replaceFrames) {
  FfmpegFrames video = MakeFfmpegFrames(kind, frames, m_folder.Path());
  // Replacement frames keep the made track's description, and the clip takes their count rather
  // than `frames`.
  if (replaceFrames) video.frames = *replaceFrames;
  return MakeClip(video, firstTimecode, name);
}

Clip ConvertTest::MakeClip(const FfmpegFrames& video, uint32_t firstTimecode, const std::string& name) {
  Clip clip;
  clip.path = m_folder / name;
  clip.video = video;
  const double rate = clip.video.track.frameRate;
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(clip.video.track);
  KemuAudioTrackDesc audio;
  audio.channels = kChannels;
  builder.AddAudioTrack(audio);
  clip.pcm = writertest::PcmPattern(SamplesBefore(clip.video.frames.size(), rate), kChannels, 2, 11);
  for (size_t i = 0; i < clip.video.frames.size(); ++i) {
    builder.AddVideoFrame(clip.video.frames[i], firstTimecode + static_cast<uint32_t>(i));
    // Byte offsets: sample frames times two channels times two bytes, so frame 1 at 29.97 spans
    // bytes 6408 to 12812.
    const size_t from = SamplesBefore(i, rate) * kChannels * 2, to = SamplesBefore(i + 1, rate) * kChannels * 2;
    builder.AddAudioFrame(
        "p16s", Bytes(clip.pcm.begin() + static_cast<long>(from), clip.pcm.begin() + static_cast<long>(to)));
  }
  builder.WriteFile(clip.path);
  return clip;
}

Clip ConvertTest::MakeClipWithSamples(const std::vector<int32_t>& interleaved, const std::string& name) {
  Clip clip;
  clip.path = m_folder / name;
  clip.video = MakeFfmpegFrames(FfmpegVideo::ProRes422Small, 30, m_folder.Path());
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(clip.video.track);
  KemuAudioTrackDesc audio;
  audio.channels = kChannels;
  builder.AddAudioTrack(audio);
  const double rate = clip.video.track.frameRate;
  for (size_t i = 0; i < clip.video.frames.size(); ++i) {
    builder.AddVideoFrame(clip.video.frames[i], KemuTimecodeWord(1, 0, 0, 0, true) + static_cast<uint32_t>(i));
    // These offsets count int32 values of `interleaved`, not bytes; KemuPcm packs each slice to 16
    // bits, and `interleaved` must hold at least SamplesBefore(30, rate) sample frames.
    const size_t from = SamplesBefore(i, rate) * kChannels, to = SamplesBefore(i + 1, rate) * kChannels;
    builder.AddAudioFrame("p16s", KemuPcm("p16s", std::span<const int32_t>(interleaved.data() + from, to - from)));
  }
  builder.WriteFile(clip.path);
  // The whole input packed at once, which equals the frames' slices joined only when it holds
  // exactly ClipSamples() sample frames.
  clip.pcm = KemuPcm("p16s", std::span<const int32_t>(interleaved));
  return clip;
}

std::vector<Bytes> ConvertTest::Packets(const std::string& movie, const ProbedMovie& probed) {
  const std::string raw = Out("packets.bin");
  const CommandRun run = RunCommand("ffmpeg -nostdin -v error -y -i '" + movie + "' -map 0:v:0 -c copy -f data '" +
                                    raw + "'");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::ifstream file(raw, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<Bytes> packets;
  size_t at = 0;
  for (const writertest::Packet& p : probed.video.at(0).packets) {
    const size_t size = static_cast<size_t>(p.size);
    // A raw copy shorter than ffprobe's sizes ends the list at the last whole packet, so the
    // caller sees fewer packets, never a partial one.
    if (at + size > bytes.size()) break;
    packets.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
    at += size;
  }
  return packets;
}

std::string ConvertTest::SourceFrames(const Clip& clip) const {
  for (size_t i = 0; i < clip.video.frames.size(); ++i) {
    char name[32];
    // Four digits from 1 match the `%04d` pattern returned below.
    std::snprintf(name, sizeof name, "source-%04zu.bin", i + 1);
    std::ofstream file(m_folder / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(clip.video.frames[i].data()),
               static_cast<std::streamsize>(clip.video.frames[i].size()));
  }
  return (m_folder / "source-%04d.bin").string();
}

std::vector<std::string> ConvertTest::DecodedMd5s(const std::string& input,
                                                  const std::string& inputOptions) {
  // A '%' marks a frame pattern, which ffmpeg reads only with image2 named.
  const std::string pattern = input.find('%') != std::string::npos ? " -f image2 " : " ";
  const CommandRun run = RunCommand("ffmpeg -nostdin -v error" + pattern + inputOptions + " -i '" + input +
                                        "' -map 0:v:0 -f framemd5 -",
                                    true);
  std::vector<std::string> md5s;
  std::istringstream in(run.output);
  // framemd5 lines starting with '#' are its header; each other line ends in the hash after its
  // last comma, leading spaces skipped.
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#')
      md5s.push_back(line.substr(line.find_first_not_of(' ', line.rfind(',') + 1)));
  return md5s;
}

}  // namespace converttest
