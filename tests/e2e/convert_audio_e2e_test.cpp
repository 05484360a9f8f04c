// `zarn convert`'s AAC audio: ffmpeg and GStreamer decode each track to the source's channel, in time with the
// picture.
#include "convert_e2e_fixture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <span>

namespace converttest {
namespace {

// AAC audio (offered with the MPEG-4 setting): a tone per channel comes back from ffmpeg's decoder.
TEST_F(ConvertTest, AacAudioDecodesToTheSourcesTones) {
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  // 1 kHz on the left, 2 kHz on the right.
  const size_t samples = ClipSamples();
  std::vector<int32_t> tones;
  for (size_t i = 0; i < samples; ++i)
    for (int ch = 0; ch < kChannels; ++ch)
      tones.push_back(
          static_cast<int32_t>(10000 * std::sin(2 * M_PI * 1000.0 * (ch + 1) * static_cast<double>(i) / 48000)));
  const fs::path kemu = MakeClipWithSamples(tones, "tones.kemu").path;
  const std::string movie = Out("aac.mov");
  const CommandRun run =
      Convert("'" + kemu.string() + "' --out '" + movie + "' --codec 'Apple ProRes422 Direct Convert' --audio aac");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const ProbedMovie probed = ProbeMovie(movie);
  ASSERT_EQ(probed.audio.size(), static_cast<size_t>(kChannels));
  const writertest::ExtractedMovie decoded = writertest::ExtractMovie(movie, false, kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    EXPECT_EQ(probed.audio[static_cast<size_t>(ch)]["codec_name"], "aac");
    const Bytes& pcm = decoded.audio[static_cast<size_t>(ch)];
    ASSERT_GT(pcm.size(), samples);   // about a second of 16-bit mono
    // The share of the track's power at its tone (Goertzel), past the encoder's start.
    const double w = 2 * M_PI * 1000.0 * (ch + 1) / 48000, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0, power = 0;
    size_t n = 0;
    for (size_t at = 4096; at + 1 < pcm.size(); at += 2, ++n) {
      const double x = static_cast<int16_t>(pcm[at] | pcm[at + 1] << 8);
      const double s0 = x + k * s1 - s2;
      s2 = s1;
      s1 = s0;
      power += x * x;
    }
    const double share = 2 * (s1 * s1 + s2 * s2 - k * s1 * s2) / (static_cast<double>(n) * power);
    EXPECT_GT(share, 0.95) << "channel " << ch;
  }
}

// Interleaved noise of kChannels channels smoothed over 8 samples (below about 3 kHz, where AAC keeps it well):
// one clear peak of correlation.
std::vector<int32_t> SmoothedNoise(size_t samples) {
  std::mt19937 random(42);
  std::uniform_int_distribution<int> noise(-6000, 6000);
  std::vector<int32_t> interleaved(samples * kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    int window[8] = {};
    int sum = 0;
    for (size_t i = 0; i < samples; ++i) {
      const int x = noise(random);
      sum += x - window[i % 8];
      window[i % 8] = x;
      interleaved[i * kChannels + static_cast<size_t>(ch)] = sum / 4;
    }
  }
  return interleaved;
}

// The lag, in samples, at which the decoded 16-bit mono PCM best matches the source's (their cross-correlation's
// peak within 2,048 samples either way): positive when the decoded audio comes late.
long BestLag(const Bytes& source, const Bytes& decoded) {
  const auto sample = [](const Bytes& b, size_t i) {
    return static_cast<double>(static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8));
  };
  const long n = static_cast<long>(std::min(source.size(), decoded.size()) / 2);
  long bestLag = 0;
  double best = -1e300;
  for (long lag = -2048; lag <= 2048; ++lag) {
    double sum = 0;
    for (long i = std::max(0L, -lag); i < n && i + lag < n; ++i)
      sum += sample(source, static_cast<size_t>(i)) * sample(decoded, static_cast<size_t>(i + lag));
    if (sum > best) best = sum, bestLag = lag;
  }
  return bestLag;
}

// AAC audio plays in time with the picture: the encoder's priming is cut by the edit, the track lasts as long
// as the source's audio, and the movie as long as its video. ffmpeg decodes each track, and its best lag against
// the source's channel (by cross-correlation) is within 2 ms.
TEST_F(ConvertTest, AacAudioIsInTimeWithThePicture) {
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  const Clip clip = MakeClipWithSamples(SmoothedNoise(ClipSamples()), "aac.kemu");
  const std::string movie = Out("aac-timing.mov");
  const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie +
                                 "' --codec 'Apple ProRes422 Direct Convert' --audio aac");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const ProbedMovie probed = ProbeMovie(movie, false);
  ASSERT_EQ(probed.video.size(), 1u);
  ASSERT_EQ(probed.audio.size(), static_cast<size_t>(kChannels));
  const double video = std::atof(probed.video[0]["duration"].c_str());
  EXPECT_NEAR(std::atof(probed.format.at("duration").c_str()), video, 0.0015);
  const size_t sourceSamples = clip.pcm.size() / (kChannels * 2);
  const writertest::ExtractedMovie decoded = writertest::ExtractMovie(movie, false, kChannels);
  for (int ch = 0; ch < kChannels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    EXPECT_NEAR(std::atof(probed.audio[static_cast<size_t>(ch)]["duration"].c_str()), video, 0.0015);
    const Bytes source = writertest::Channel(clip.pcm, kChannels, 2, ch);
    const Bytes& pcm = decoded.audio[static_cast<size_t>(ch)];
    // The decoder gives whole packets: at most one packet more than the edit.
    EXPECT_GE(pcm.size() / 2, sourceSamples - 1);
    EXPECT_LE(pcm.size() / 2, sourceSamples + 1024);
    const long bestLag = BestLag(source, pcm);
    EXPECT_LE(std::labs(bestLag), 96) << "lag " << bestLag << " samples";
  }
}

// GStreamer plays the AAC in time as well: qtdemux and its AAC decoder (avdec_aac) turn each track into PCM, whose
// best lag against the source's channel is within 2 ms.
TEST_F(ConvertTest, AacAudioIsInTimeInGStreamer) {
  if (!HaveProgram("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  const Clip clip = MakeClipWithSamples(SmoothedNoise(ClipSamples()), "aac.kemu");
  const std::string movie = Out("aac-gstreamer.mov");
  const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie +
                                 "' --codec 'Apple ProRes422 Direct Convert' --audio aac");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const size_t sourceSamples = clip.pcm.size() / (kChannels * 2);
  for (int ch = 0; ch < kChannels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const std::string pcmPath = Out("gstreamer-" + std::to_string(ch) + ".raw");
    const CommandRun decode =
        RunCommand("gst-launch-1.0 -q filesrc location='" + movie + "' ! qtdemux name=demux demux.audio_" +
                   std::to_string(ch) + " ! queue ! avdec_aac ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! "
                   "filesink location='" + pcmPath + "'");
    ASSERT_EQ(decode.exitCode, 0) << decode.output;
    std::ifstream file(pcmPath, std::ios::binary);
    const Bytes pcm((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The edit's samples, give or take the last packet, which the edit cuts short: GStreamer leaves it out (as
    // it does of ffmpeg's own AAC movies).
    EXPECT_GE(pcm.size() / 2, sourceSamples - 1024);
    EXPECT_LE(pcm.size() / 2, sourceSamples + 1024);
    const long bestLag = BestLag(writertest::Channel(clip.pcm, kChannels, 2, ch), pcm);
    EXPECT_LE(std::labs(bestLag), 96) << "lag " << bestLag << " samples";
  }
}

}  // namespace
}  // namespace converttest
