// The writer thread driven through its sample queues, as the writer drives it; ffprobe and ffmpeg read what it
// wrote.
#include "FCPCodecNumbers.h"
#include "ReelscribeThread.h"
#include "WriterThreadHarness.h"
#include "WriterTrace.h"

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include "quicktime/quicktime.h"

#include <cmath>
#include <numeric>
#include <set>

#include <signal.h>
#include <sys/resource.h>

using namespace writertest;
using zarn::test::CTempFolder;

namespace {

constexpr LONG kDv = FCPCodecDV;
constexpr LONG kDnxhd = FCPCodecDNxHD;

// Interleaved 16-bit tones, channel c at (c + 1) kHz.
Bytes Tones(size_t frames, int channels) {
  Bytes pcm(frames * static_cast<size_t>(channels) * 2);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * (c + 1) * static_cast<double>(i) / 48000));
      pcm[(i * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 2] = static_cast<uint8_t>(v);
      pcm[(i * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
  return pcm;
}

// The share of a channel's power at a frequency (Goertzel), over interleaved 16-bit samples.
double ToneShare(const Bytes& pcm, int channels, int channel, double frequency) {
  const double w = 2 * M_PI * frequency / 48000, coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0, power = 0;
  size_t n = 0;
  for (size_t at = static_cast<size_t>(channel) * 2; at + 1 < pcm.size(); at += static_cast<size_t>(channels) * 2, ++n) {
    const double x = static_cast<int16_t>(pcm[at] | pcm[at + 1] << 8);
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
    power += x * x;
  }
  const double tone = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return n && power > 0 ? 2 * tone / (static_cast<double>(n) * power) : 0;
}

ReelscribeThreadParams PcmParams(LONG codec, double rate, WORD channels, LONG channelsPerTrack, LONG bits = 16) {
  ReelscribeThreadParams p;
  p.codecNumber = codec;
  p.frameRate = rate;
  p.videoBitRate = 25000000;
  p.width = 720;
  p.height = 480;
  p.channels = channels;
  p.channelsPerTrack = channelsPerTrack;
  p.bitsPerSample = bits;
  p.audioFourcc = bits == 24 ? kFourccIn24 : kFourccTwos;
  return p;
}

std::vector<Bytes> Frames(size_t count, size_t size) {
  std::vector<Bytes> frames;
  for (size_t i = 0; i < count; ++i) frames.push_back(Pattern(size, static_cast<uint32_t>(i + 1)));
  return frames;
}

class ReelscribeThreadTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (m_folder / name).string(); }
  CTempFolder m_folder{"zarn-writer-thread"};
};

// With frames of more than half the DV chunk size every chunk holds one frame and the audio of its step.
TEST_F(ReelscribeThreadTest, EveryFrameCarriesItsCadenceOfAudio) {
  struct Case {
    double rate;
    const char* timeBase;
    int64_t frameDuration;
    std::vector<int64_t> cadence;
  } const cases[] = {
      {29.97003, "1/2997", 100, {1602, 1601, 1602, 1601, 1602}},   // a rate from AvgTimePerFrame 333667
      {59.94, "1/5994", 100, {801, 800, 801, 801, 801}},
      {25.0, "1/2500", 100, {1920, 1920, 1920, 1920, 1920}},
      {23.976, "1/24000", 1001, {2002, 2002, 2002, 2002, 2002}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string path = Path("cadence.mov");
    WriterInput input;
    input.frames = Frames(5, 600000);
    const int64_t samples = std::accumulate(c.cadence.begin(), c.cadence.end(), int64_t{0});
    input.pcm = PcmPattern(static_cast<size_t>(samples), 1, 2, 7);
    const WriterOutcome outcome = RunWriter(PcmParams(kDv, c.rate, 1, 1), path, input);
    ASSERT_EQ(outcome.result, S_OK) << outcome.errorText;

    const ProbedMovie movie = ProbeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    ASSERT_EQ(movie.audio.size(), 1u);
    EXPECT_EQ(movie.video[0]["time_base"], c.timeBase);
    EXPECT_EQ(movie.video[0]["duration_ts"], std::to_string(5 * c.frameDuration));
    EXPECT_EQ(BytesBetween(movie.audio[0].packets, 0, INT64_MAX), samples * 2);
    const std::vector<Packet>& frames = movie.video[0].packets;
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
      EXPECT_EQ(BytesBetween(movie.audio[0].packets, i ? frames[i - 1].pos : 0, frames[i].pos), c.cadence[i] * 2)
          << "frame " << i;
  }
}

TEST_F(ReelscribeThreadTest, ChannelsBecomeTracksOfOneOrTwoChannelsWithTheirLayoutAndEnableFlag) {
  struct Case {
    LONG channelsPerTrack;
    size_t tracks;
    const char* layout;
  } const cases[] = {{1, 8, "mono"}, {2, 4, "stereo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::string path = Path("tracks.mov");
    WriterInput input;
    input.frames = Frames(6, 5000);
    input.pcm = PcmPattern(6 * 1602, 8, 2, 11);
    ReelscribeThreadParams params = PcmParams(kDv, 29.97, 8, c.channelsPerTrack);
    params.trackEnabled[1] = 0;
    const WriterOutcome outcome = RunWriter(params, path, input);
    ASSERT_EQ(outcome.result, S_OK) << outcome.errorText;

    const ProbedMovie movie = ProbeMovie(path);
    ASSERT_EQ(movie.audio.size(), c.tracks);
    const ExtractedMovie extracted = ExtractMovie(path, false, c.tracks);
    for (size_t t = 0; t < c.tracks; ++t) {
      SCOPED_TRACE(t);
      EXPECT_EQ(movie.audio[t]["channel_layout"], c.layout);
      EXPECT_EQ(movie.audio[t]["codec_name"], "pcm_s16le");
      EXPECT_EQ(movie.audio[t]["disposition.default"], t == 1 ? "0" : "1");
      Bytes expected;
      for (size_t i = 0; i < input.pcm.size(); i += 16)
        expected.insert(expected.end(), input.pcm.begin() + static_cast<std::ptrdiff_t>(i + t * 2 * static_cast<size_t>(c.channelsPerTrack)),
                        input.pcm.begin() + static_cast<std::ptrdiff_t>(i + (t + 1) * 2 * static_cast<size_t>(c.channelsPerTrack)));
      EXPECT_EQ(extracted.audio[t], expected);
    }
  }
}

TEST_F(ReelscribeThreadTest, BigEndianTracksHoldEachSampleWithItsBytesReversed) {
  struct Case {
    LONG bits;
    const char* codec;
    const char* format;
  } const cases[] = {{16, "pcm_s16be", "s16le"}, {24, "pcm_s24be", "s24le"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    const std::string path = Path("bigendian.mov");
    WriterInput input;
    input.frames = Frames(3, 5000);
    input.pcm = PcmPattern(3 * 1602, 2, c.bits / 8, 5);
    ReelscribeThreadParams params = PcmParams(kDv, 29.97, 2, 2, c.bits);
    params.bigEndian = TRUE;
    ASSERT_EQ(RunWriter(params, path, input).result, S_OK);
    const ProbedMovie movie = ProbeMovie(path);
    ASSERT_EQ(movie.audio.size(), 1u);
    EXPECT_EQ(movie.audio[0]["codec_name"], c.codec);
    EXPECT_EQ(ExtractMovie(path, false, 1, c.format).audio[0], input.pcm);
  }
}

TEST_F(ReelscribeThreadTest, AStreamThatEndsFirstLeavesTheOtherWhole) {
  struct Case {
    const char* name;
    size_t frames;
    size_t sampleFrames;
  } const cases[] = {
      {"audio ends first", 10, 3 * 1602},
      // More steps than a chunk has entries: the audio after the video goes out in chunks of its own.
      {"video ends first", 2, 150 * 1602},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("ends.mov");
    WriterInput input;
    input.frames = Frames(c.frames, 4000);
    input.pcm = PcmPattern(c.sampleFrames, 2, 2, 3);
    ASSERT_EQ(RunWriter(PcmParams(kDv, 29.97, 2, 2), path, input).result, S_OK);
    const ProbedMovie movie = ProbeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    ASSERT_EQ(movie.audio.size(), 1u);
    EXPECT_EQ(movie.video[0]["nb_frames"], std::to_string(c.frames));
    const ExtractedMovie extracted = ExtractMovie(path, true, 1);
    EXPECT_EQ(extracted.audio[0], input.pcm);
    ASSERT_EQ(extracted.videoMd5s.size(), c.frames);
    for (size_t i = 0; i < c.frames; ++i) EXPECT_EQ(extracted.videoMd5s[i], Md5(input.frames[i]));
  }
}

TEST_F(ReelscribeThreadTest, AWriterWithOneStreamWritesAMovieOfThatStream) {
  const std::string videoOnly = Path("video.mov"), audioOnly = Path("audio.mov");
  WriterInput video;
  video.frames = Frames(4, 3000);
  video.audioRing = false;
  ASSERT_EQ(RunWriter(PcmParams(kDv, 25.0, 2, 1), videoOnly, video).result, S_OK);
  WriterInput audio;
  audio.videoRing = false;
  audio.pcm = PcmPattern(10000, 2, 2, 9);
  const WriterOutcome outcome = RunWriter(PcmParams(kDv, 25.0, 2, 2), audioOnly, audio);
  ASSERT_EQ(outcome.result, S_OK) << outcome.errorText;

  const ProbedMovie first = ProbeMovie(videoOnly);
  EXPECT_EQ(first.video.size(), 1u);
  EXPECT_EQ(first.audio.size(), 0u);
  const ProbedMovie second = ProbeMovie(audioOnly);
  EXPECT_EQ(second.video.size(), 0u);
  ASSERT_EQ(second.audio.size(), 1u);
  EXPECT_EQ(ExtractMovie(audioOnly, false, 1).audio[0], audio.pcm);
}

// The converter reads 'twos' as big-endian: the pin's little-endian samples are swapped before they go in, so
// the tones come out as tones (not as noise), one track per channel or one stereo track.
TEST_F(ReelscribeThreadTest, AacTracksHoldTheTonesInPacketsOfTheirOwnSizes) {
  const size_t sampleFrames = 48000;
  struct Case {
    LONG channelsPerTrack;
    size_t tracks;
    const char* layout;
  } const cases[] = {{1, 2, "mono"}, {2, 1, "stereo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::string path = Path("aac.mov");
    WriterInput input;
    input.frames = Frames(30, 2000);
    input.pcm = Tones(sampleFrames, 2);
    ReelscribeThreadParams params = PcmParams(kDv, 29.97, 2, c.channelsPerTrack);
    params.audioFourcc = kFourccMp4a;
    params.aacBitRate = 128000;
    params.bigEndian = TRUE;   // AAC tracks are not PCM: the flag changes nothing
    const WriterOutcome outcome = RunWriter(params, path, input);
    ASSERT_EQ(outcome.result, S_OK) << outcome.errorText;

    const ProbedMovie movie = ProbeMovie(path);
    ASSERT_EQ(movie.audio.size(), c.tracks);
    const ExtractedMovie extracted = ExtractMovie(path, false, c.tracks);
    for (size_t t = 0; t < c.tracks; ++t) {
      SCOPED_TRACE(t);
      const ProbedStream& track = movie.audio[t];
      EXPECT_EQ(track["codec_name"], "aac");
      EXPECT_EQ(track["profile"], "LC");
      EXPECT_EQ(track["codec_tag_string"], "mp4a");
      EXPECT_EQ(track["sample_rate"], "48000");
      EXPECT_EQ(track["channel_layout"], c.layout);
      // Every sample reached the file: the drained packets cover the input.
      ASSERT_GE(track.packets.size() * 1024, sampleFrames);
      EXPECT_LE(track.packets.size() * 1024, sampleFrames + 3 * 1024);
      std::set<int64_t> sizes;
      for (const Packet& p : track.packets) sizes.insert(p.size);
      EXPECT_GT(sizes.size(), 3u);
      const int channels = static_cast<int>(c.channelsPerTrack);
      for (int ch = 0; ch < channels; ++ch) {
        const double frequency = 1000.0 * static_cast<double>(t * static_cast<size_t>(channels) + static_cast<size_t>(ch) + 1);
        EXPECT_GT(ToneShare(extracted.audio[t], channels, ch, frequency), 0.9) << "channel " << ch;
      }
    }
  }
}

}  // namespace
