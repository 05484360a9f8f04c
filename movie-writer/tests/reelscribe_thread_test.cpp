// The writer thread driven through its sample queues, as the writer drives it; ffprobe and ffmpeg read what it
// wrote.
#include "FCPCodecNumbers.h"
#include "ReelscribeThread.h"
#include "WriterThreadHarness.h"
#include "WriterTrace.h"

#include "qt_movie_fixture.h"

#include "testsupport/TempFolder.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include "quicktime/quicktime.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>

#include <signal.h>
#include <sys/resource.h>

using namespace writertest;
using zarn::test::CTempFolder;
using zarn::test::CommandRun;
using zarn::test::RunCommand;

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

// One stream ends early, with the production wait for room: a producer the thread left waiting for that long
// would have grown its ring, so an unchanged capacity shows that the thread never held it up. The early stream
// ends before the other's samples come, or (as a source reading one file delivers it) its few samples and its
// end come only after all of the other stream's.
TEST_F(ReelscribeThreadTest, AStreamThatEndsEarlyNeverHoldsUpTheOther) {
  struct Case {
    const char* name;
    size_t frames;
    size_t sampleFrames;
    bool videoPushedFirst;
  } const cases[] = {
      {"audio ends before the video comes", 150, 5 * 1602, false},
      {"video ends before the audio comes", 2, 150 * 1602, true},
      {"the little audio comes after all the video", 150, 5 * 1602, true},
      {"the few frames come after all the audio", 2, 150 * 1602, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("early.mov");
    const FCPSampleQueueLimits production;
    CFCPSampleQueue queues(TRUE, TRUE, production);
    HRESULT hr = E_FAIL;
    ReelscribeThreadParams params = PcmParams(kDv, 29.97, 2, 2);
    const std::u16string target(path.begin(), path.end());
    params.targetPath = target.c_str();
    CReelscribeThread thread(params, &queues, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(thread.StartThread(), S_OK);

    const std::vector<Bytes> frames = Frames(c.frames, 4000);
    const Bytes pcm = PcmPattern(c.sampleFrames, 2, 2, 3);
    const auto pushVideo = [&] {
      for (const Bytes& frame : frames) ASSERT_EQ(queues.PushVideo(frame.data(), static_cast<LONG>(frame.size())), S_OK);
    };
    const auto pushAudio = [&] {
      for (size_t at = 0; at < pcm.size(); at += 3001) {
        const size_t n = std::min<size_t>(3001, pcm.size() - at);
        ASSERT_EQ(queues.PushAudio(pcm.data() + at, static_cast<LONG>(n)), S_OK);
      }
    };
    const bool early = c.videoPushedFirst == (c.frames < 10);   // the early stream ends before the other comes
    if (c.videoPushedFirst) {
      pushVideo();
      if (early) queues.EndOfVideoStream();
      pushAudio();
    } else {
      pushAudio();
      if (early) queues.EndOfAudioStream();
      pushVideo();
    }
    queues.EndOfStream();
    thread.WaitUntilFinished();
    EXPECT_EQ(queues.VideoCapacity(), production.videoSlots);
    EXPECT_EQ(queues.AudioCapacity(), production.audioSlots);
    ASSERT_EQ(thread.GetResult(), S_OK) << thread.GetErrorText();

    const ExtractedMovie extracted = ExtractMovie(path, true, 1);
    EXPECT_EQ(extracted.audio[0], pcm);
    ASSERT_EQ(extracted.videoMd5s.size(), c.frames);
    for (size_t i = 0; i < c.frames; ++i) EXPECT_EQ(extracted.videoMd5s[i], Md5(frames[i]));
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

// A stream that brought no sample leaves no track behind: a track without a sample has no sample description,
// which readers refuse the whole movie for. Streams that brought nothing at all leave a movie without tracks.
TEST_F(ReelscribeThreadTest, AStreamWithoutASampleLeavesNoTrackBehind) {
  struct Case {
    const char* name;
    size_t frames;
    size_t frameSize;
    size_t sampleFrames;
    LONG channelsPerTrack;
    size_t videoStreams;   // what ffprobe finds
    size_t audioStreams;
  } const cases[] = {
      {"no video sample", 0, 0, 4 * 1920, 2, 0, 1},
      {"every video frame empty", 4, 0, 4 * 1920, 2, 0, 1},
      {"no audio sample in two tracks", 4, 3000, 0, 1, 1, 0},
      {"no sample at all", 0, 0, 0, 2, 0, 0},
      {"only empty frames and no audio", 3, 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("unsampled.mov");
    WriterInput input;
    input.frames = Frames(c.frames, c.frameSize);
    input.pcm = PcmPattern(c.sampleFrames, 2, 2, 5);
    const WriterOutcome outcome =
        RunWriter(PcmParams(kDv, 25.0, 2, c.channelsPerTrack), path, input,
                  [](CReelscribeThread& thread) { thread.SetTimecodeOptions(TRUE, TRUE, TRUE); });
    ASSERT_EQ(outcome.result, S_OK) << outcome.errorText;
    const CommandRun probe = RunCommand("ffprobe -v error -show_streams '" + path + "'");
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_EQ(probe.output.find("STSD"), std::string::npos) << probe.output;
    const ProbedMovie movie = ProbeMovie(path);
    EXPECT_EQ(movie.video.size(), c.videoStreams);
    EXPECT_EQ(movie.audio.size(), c.audioStreams);
    const ExtractedMovie extracted = ExtractMovie(path, c.videoStreams > 0, c.audioStreams);
    if (c.audioStreams) {
      EXPECT_EQ(extracted.audio.at(0), input.pcm);
    }
    if (c.videoStreams) {
      ASSERT_EQ(extracted.videoMd5s.size(), c.frames);
      for (size_t i = 0; i < c.frames; ++i) EXPECT_EQ(extracted.videoMd5s[i], Md5(input.frames[i]));
    }
  }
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

// A picture whose top half is red and bottom half blue, as the video pin hands it over: BGR, rows bottom-up.
Bytes RedOverBlue(int width, int height, uint8_t shade) {
  Bytes frame(static_cast<size_t>(width * height * 3));
  for (int row = 0; row < height; ++row)   // row 0 is the bottom row
    for (int x = 0; x < width; ++x) {
      uint8_t* p = frame.data() + (static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
      const bool top = row >= height / 2;
      p[0] = top ? 0 : 220;          // blue
      p[1] = shade;                  // green
      p[2] = top ? 220 : 0;          // red
    }
  return frame;
}

// QuickTime marks only key frames as sync samples; a frame that cannot be compressed is left out, not stored raw.
TEST_F(ReelscribeThreadTest, Mpeg4FramesAreCompressedTopDownWithTheirKeyFlags) {
  const std::string path = Path("mpeg4.mov");
  WriterInput input;
  for (int i = 0; i < 12; ++i) input.frames.push_back(RedOverBlue(64, 48, static_cast<uint8_t>(i * 8)));
  input.frames.insert(input.frames.begin() + 6, Bytes(100, 0));   // too short for its picture
  input.pcm = PcmPattern(13 * 1920, 2, 2, 1);
  ReelscribeThreadParams params = PcmParams(FCPCodecMPEG4, 25.0, 2, 2);
  params.width = 64;
  params.height = 48;
  params.mpeg4CodecType = kFourccMp4v;
  const WriterOutcome outcome = RunWriter(params, path, input);
  ASSERT_EQ(outcome.result, S_OK) << outcome.errorText;
  EXPECT_EQ(outcome.videoSamples, 12);

  const ProbedMovie movie = ProbeMovie(path);
  ASSERT_EQ(movie.video.size(), 1u);
  EXPECT_EQ(movie.video[0]["codec_name"], "mpeg4");
  EXPECT_EQ(movie.video[0]["codec_tag_string"], "mp4v");
  EXPECT_EQ(movie.video[0]["width"], "64");
  EXPECT_EQ(movie.video[0]["time_base"], "1/2500");
  ASSERT_EQ(movie.video[0].packets.size(), 12u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(movie.video[0].packets[i].key, i % 5 == 0) << "frame " << i;

  const std::string picture = path + ".rgb";
  zarn::test::RunCommand("ffmpeg -nostdin -v error -y -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" +
                             picture + "'",
                         true);
  std::ifstream file(picture, std::ios::binary);
  const Bytes rgb((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(rgb.size(), 64u * 48 * 3);
  EXPECT_GT(rgb[0], 180);                          // top left: red
  EXPECT_LT(rgb[2], 60);
  EXPECT_GT(rgb[(47 * 64) * 3 + 2], 180);          // bottom left: blue
  EXPECT_LT(rgb[(47 * 64) * 3], 60);
}

TEST_F(ReelscribeThreadTest, ConstructionRefusesWhatTheWriterCannotHold) {
  struct Case {
    const char* name;
    std::function<void(ReelscribeThreadParams&)> change;
    bool queues;
    HRESULT expected;
  } const cases[] = {
      {"no queues", [](ReelscribeThreadParams&) {}, false, E_POINTER},
      {"no path", [](ReelscribeThreadParams& p) { p.targetPath = nullptr; }, true, E_POINTER},
      {"channels not whole tracks", [](ReelscribeThreadParams& p) { p.channels = 3; p.channelsPerTrack = 2; }, true,
       E_INVALIDARG},
      {"more than 32 tracks", [](ReelscribeThreadParams& p) { p.channels = 34; p.channelsPerTrack = 1; }, true,
       E_INVALIDARG},
      {"20-bit samples", [](ReelscribeThreadParams& p) { p.bitsPerSample = 20; }, true, E_INVALIDARG},
      {"no frame rate", [](ReelscribeThreadParams& p) { p.frameRate = 0; }, true, E_INVALIDARG},
      {"a folder that does not exist", [](ReelscribeThreadParams& p) { p.targetPath = u"/nonexistent/folder/movie.mov"; },
       true, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
  };
  const std::u16string path(u"/tmp/zarn-writer-construction.mov");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReelscribeThreadParams params = PcmParams(kDv, 29.97, 2, 1);
    params.targetPath = path.c_str();
    c.change(params);
    CFCPSampleQueue queues(TRUE, TRUE);
    HRESULT hr = S_OK;
    CReelscribeThread thread(params, c.queues ? &queues : nullptr, &hr);
    EXPECT_EQ(hr, c.expected);
  }
  std::remove("/tmp/zarn-writer-construction.mov");
}

// A started thread whose streams never end is ended by its destruction, which does not wait for ever.
TEST_F(ReelscribeThreadTest, DestroyingAThreadWhoseStreamsNeverEndedFinishesTheMovie) {
  const std::string path = Path("unended.mov");
  const std::u16string target(path.begin(), path.end());
  CFCPSampleQueue queues(TRUE, FALSE);
  ReelscribeThreadParams params = PcmParams(kDnxhd, 25.0, 0, 1);
  params.targetPath = target.c_str();
  const Bytes frame = Pattern(1000, 3);
  {
    HRESULT hr = E_FAIL;
    CReelscribeThread thread(params, &queues, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(thread.StartThread(), S_OK);
    ASSERT_EQ(queues.PushVideo(frame.data(), 1000), S_OK);
  }
  const ProbedMovie movie = ProbeMovie(path);
  ASSERT_EQ(movie.video.size(), 1u);
  EXPECT_EQ(movie.video[0].packets.size(), 1u);
}

// The file may not grow past a size while it lives: a file system that fills up at that size, for this process
// only (writes past it fail with EFBIG, as on a full disk).
class CFileSizeLimit {
 public:
  explicit CFileSizeLimit(rlim_t bytes) {
    m_oldHandler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit limit = m_old;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~CFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    signal(SIGXFSZ, m_oldHandler);
  }

 private:
  rlimit m_old{};
  sighandler_t m_oldHandler;
};

// DV chunks of 10 frames of 100,000 bytes: two chunks fit below 2.5 MB, the third fails part way. The writer
// ends with the disk-full error, drains its queues, cuts the failed chunk off and stores the movie of the
// first 20 frames, which ffmpeg reads.
TEST_F(ReelscribeThreadTest, ADiskThatFillsUpEndsTheRunWithAReadableMovieOfWhatWasWritten) {
  const std::string path = Path("full.mov");
  WriterInput input;
  input.frames = Frames(40, 100000);
  input.pcm = PcmPattern(40 * 1602, 1, 2, 4);
  WriterOutcome outcome;
  {
    CFileSizeLimit limit(2500000);
    outcome = RunWriter(PcmParams(kDv, 29.97, 1, 1), path, input);
  }
  EXPECT_EQ(outcome.result, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_NE(outcome.errorText.find("the disk is full"), std::string::npos) << outcome.errorText;
  EXPECT_NE(outcome.errorText.find("closed with the 20 video frames"), std::string::npos) << outcome.errorText;
  EXPECT_LE(std::filesystem::file_size(path), 2500000u);

  const ProbedMovie movie = ProbeMovie(path);
  ASSERT_EQ(movie.video.size(), 1u);
  ASSERT_EQ(movie.audio.size(), 1u);
  const ExtractedMovie extracted = ExtractMovie(path, true, 1);
  ASSERT_EQ(extracted.videoMd5s.size(), 20u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(extracted.videoMd5s[i], Md5(input.frames[i]));
  const size_t samples = 4 * 8008;   // the cadence of 20 frames
  EXPECT_EQ(extracted.audio[0], Bytes(input.pcm.begin(), input.pcm.begin() + samples * 2));
}

TEST_F(ReelscribeThreadTest, AFileThatCannotBeWrittenAtAllIsReportedAsNoMovie) {
  WriterInput input;
  input.frames = Frames(5, 1000);
  input.pcm = PcmPattern(5 * 1602, 1, 2, 4);
  const WriterOutcome outcome = RunWriter(PcmParams(kDv, 29.97, 1, 1), "/dev/full", input);
  ASSERT_EQ(outcome.construction, S_OK);
  EXPECT_EQ(outcome.result, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_NE(outcome.errorText.find("not a usable movie"), std::string::npos) << outcome.errorText;
}

TimecodeRecord Timecode(double rate, LONG dropFrame, const wchar_t* text) {
  TimecodeRecord record;
  const std::u16string wide(text, text + std::wcslen(text));
  TimecodeConverter::Convert(&record, TimecodeInputText, rate, dropFrame, wide.c_str());
  // A label as the writer keeps it: its frame count at the writer's rate.
  TimecodeConverter::Convert(&record, TimecodeInputFields, rate, dropFrame, &record);
  return record;
}

struct TimecodeTrackFacts {
  bool found = false;
  bool enabled = false;
  MatrixRecord matrix{};
  Fixed height = 0;
};

// The timecode track as the movie layer reads it back: the facts ffprobe does not show.
TimecodeTrackFacts ReadTimecodeTrack(const std::string& path) {
  TimecodeTrackFacts facts;
  FSSpec spec;
  NativePathNameToFSSpec(path.c_str(), &spec, 0);
  int16_t refNum = 0;
  if (OpenMovieFile(&spec, &refNum, fsRdPerm) != noErr) return facts;
  Movie movie = nullptr;
  if (NewMovieFromFile(&movie, refNum, nullptr, nullptr, 0, nullptr) == noErr) {
    if (Track track = GetMovieIndTrackType(movie, 1, TimeCodeMediaType, movieTrackMediaType)) {
      facts.found = true;
      facts.enabled = GetTrackEnabled(track);
      GetTrackMatrix(track, &facts.matrix);
      Fixed width = 0;
      GetTrackDimensions(track, &width, &facts.height);
    }
  }
  CloseMovieFile(refNum);
  DisposeMovie(movie);
  return facts;
}

TEST_F(ReelscribeThreadTest, TheTimecodeTrackStartsAtTheLabelOrTheSourceTimecode) {
  struct Case {
    const char* name;
    double rate;
    std::function<void(CReelscribeThread&)> configure;
    const char* timecode;   // as ffprobe shows it on the video stream
    bool visible;
    bool fcpCompatible;
  } const cases[] = {
      {"label, drop frame", 29.97,
       [](CReelscribeThread& t) { t.SetLabelStartTimecode(Timecode(29.97, 1, L"01:00:00;00")); }, "01:00:00;00", true,
       true},
      // The drop-frame flag is the timecode's, not the time scale's.
      {"label, non-drop at 29.97", 29.97,
       [](CReelscribeThread& t) { t.SetLabelStartTimecode(Timecode(29.97, 0, L"01:00:00:00")); }, "01:00:00:00", true,
       false},
      // 23.976 counts 24 frames a second: frame 23 exists.
      {"label at 23.976", 23.976,
       [](CReelscribeThread& t) { t.SetLabelStartTimecode(Timecode(23.976, 0, L"00:59:59:23")); }, "00:59:59:23", false,
       true},
      // A label comes before a compressed source connects and sets the rate: it was taken at the default 29.97.
      {"label taken at 29.97, movie at 25", 25.0,
       [](CReelscribeThread& t) { t.SetLabelStartTimecode(Timecode(29.97, 0, L"10:00:00:00")); }, "10:00:00:00", true,
       true},
      {"label taken at 29.97, movie at 59.94", 59.94,
       [](CReelscribeThread& t) { t.SetLabelStartTimecode(Timecode(29.97, 0, L"01:00:00:00")); }, "01:00:00:00", true,
       true},
      {"source timecode", 25.0,
       [](CReelscribeThread& t) { t.AddSourceTimeCode(Timecode(25.0, 0, L"10:00:00:00"), 0); }, "10:00:00:00", true,
       true},
      {"none", 25.0, [](CReelscribeThread&) {}, "00:00:00:00", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("timecode.mov");
    WriterInput input;
    input.frames = Frames(5, 1000);
    input.audioRing = false;
    const WriterOutcome outcome = RunWriter(PcmParams(kDnxhd, c.rate, 0, 1), path, input, [&c](CReelscribeThread& t) {
      t.SetTimecodeOptions(TRUE, c.visible, c.fcpCompatible);
      c.configure(t);
    });
    ASSERT_EQ(outcome.result, S_OK) << outcome.errorText;
    const ProbedMovie movie = ProbeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    EXPECT_EQ(movie.video[0]["tags.timecode"], c.timecode);
    ASSERT_EQ(movie.data.size(), 1u);
    EXPECT_EQ(movie.data[0]["codec_tag_string"], "tmcd");
    EXPECT_EQ(movie.data[0]["disposition.default"], c.visible ? "1" : "0");

    const TimecodeTrackFacts track = ReadTimecodeTrack(path);
    ASSERT_TRUE(track.found);
    EXPECT_EQ(track.enabled, c.visible);
    EXPECT_EQ(track.height, 17 << 16);   // the 12-point display font
    // Over the picture for Final Cut Pro, else below it.
    EXPECT_EQ(track.matrix.matrix[2][1], c.fcpCompatible ? 0 : 480 << 16);   // the video track is 480 high
  }
}

TEST_F(ReelscribeThreadTest, SourceTimecodesTenSecondsApartMakeTwoTimecodeSamples) {
  const std::string path = Path("sources.mov");
  WriterInput input;
  input.frames = Frames(400, 200);
  input.audioRing = false;
  const WriterOutcome outcome = RunWriter(PcmParams(kDnxhd, 29.97, 0, 1), path, input, [](CReelscribeThread& t) {
    t.SetTimecodeOptions(TRUE, TRUE, TRUE);
    t.AddSourceTimeCode(Timecode(29.97, 1, L"10:00:00;00"), 0);
    t.AddSourceTimeCode(Timecode(29.97, 1, L"10:00:10;00"), 100000000);
  });
  ASSERT_EQ(outcome.result, S_OK) << outcome.errorText;
  const ProbedMovie movie = ProbeMovie(path);
  ASSERT_EQ(movie.data.size(), 1u);
  ASSERT_EQ(movie.data[0].packets.size(), 2u);
  EXPECT_EQ(movie.data[0].packets[0].duration, 29970);
  EXPECT_EQ(movie.data[0].packets[0].duration + movie.data[0].packets[1].duration, 40000);
  EXPECT_EQ(movie.video[0]["tags.timecode"], "10:00:00;00");
}

TEST_F(ReelscribeThreadTest, TheFastStartFileHasTheMovieResourceBeforeTheMedia) {
  const std::string path = Path("faststart.mov");
  WriterInput input;
  input.frames = Frames(10, 3000);
  input.pcm = PcmPattern(10 * 1920, 2, 2, 8);
  const WriterOutcome outcome = RunWriter(PcmParams(kDv, 25.0, 2, 2), path, input, [](CReelscribeThread& t) {
    t.SetFastStart(TRUE);
    t.SetTimecodeOptions(TRUE, TRUE, TRUE);
  });
  ASSERT_EQ(outcome.result, S_OK) << outcome.errorText;
  const std::vector<std::string> atoms = qttest::TopLevelAtoms(path);
  const auto moov = std::find(atoms.begin(), atoms.end(), "moov"), mdat = std::find(atoms.begin(), atoms.end(), "mdat");
  ASSERT_NE(moov, atoms.end());
  ASSERT_NE(mdat, atoms.end());
  EXPECT_LT(moov, mdat);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  const ExtractedMovie extracted = ExtractMovie(path, true, 1);
  ASSERT_EQ(extracted.videoMd5s.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(extracted.videoMd5s[i], Md5(input.frames[i]));
  EXPECT_EQ(extracted.audio[0], input.pcm);
}

bool ContiguousWithPrevious(const std::vector<Packet>& packets, size_t i) {
  return packets[i].pos == packets[i - 1].pos + packets[i - 1].size;
}

TEST_F(ReelscribeThreadTest, ChunksCloseBeforeTheirTablesOverflowAndALargeFrameIsWrittenWhole) {
  struct Case {
    const char* name;
    LONG codec;
    size_t frames;
    size_t frameSize;
    std::vector<size_t> chunkStarts;   // frames that open a chunk
    int64_t alignment;
  } const cases[] = {
      // Small frames: a chunk holds at most 60 entries.
      {"small frames", kDnxhd, 130, 200, {0, 60, 120}, 4096},
      // Frames larger than the DV chunk size: each is a chunk of its own and reaches the file whole.
      {"frames over the chunk size", kDv, 3, 1500000, {0, 1, 2}, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("chunks.mov");
    WriterInput input;
    input.frames = Frames(c.frames, c.frameSize);
    input.audioRing = false;
    ASSERT_EQ(RunWriter(PcmParams(c.codec, 25.0, 0, 1), path, input).result, S_OK);
    const ProbedMovie movie = ProbeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    const std::vector<Packet>& packets = movie.video[0].packets;
    ASSERT_EQ(packets.size(), c.frames);
    for (size_t i = 0; i < c.frames; ++i) {
      const bool opens = std::find(c.chunkStarts.begin(), c.chunkStarts.end(), i) != c.chunkStarts.end();
      if (i > 0) {
        EXPECT_EQ(ContiguousWithPrevious(packets, i), !opens) << "frame " << i;
      }
      if (opens) {
        EXPECT_EQ(packets[i].pos % c.alignment, 0) << "frame " << i;
      }
    }
    const ExtractedMovie extracted = ExtractMovie(path, true, 0);
    ASSERT_EQ(extracted.videoMd5s.size(), c.frames);
    for (size_t i = 0; i < c.frames; ++i) EXPECT_EQ(extracted.videoMd5s[i], Md5(input.frames[i]));
  }
}

// A long-GOP frame: an optional 1440 x 1080 interlaced sequence header (rate code 4) with its extension, an
// optional GOP header, then the picture header of the type and temporal reference.
enum PictureType { kI = 1, kP = 2, kB = 3 };
Bytes Mpeg2Frame(bool sequence, int gop, int temporalReference, PictureType type, uint32_t seed) {
  Bytes f;
  if (sequence) {
    f.insert(f.end(), {0, 0, 1, 0xB3, 0x5A, 0x04, 0x38, 0x34, 0xFF, 0xFF, 0xE0, 0x18});
    f.insert(f.end(), {0, 0, 1, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00});
  }
  if (gop >= 0) f.insert(f.end(), {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, static_cast<uint8_t>(gop ? 0x40 : 0x00)});
  f.insert(f.end(), {0, 0, 1, 0x00, static_cast<uint8_t>(temporalReference >> 2),
                     static_cast<uint8_t>((temporalReference & 3) << 6 | type << 3), 0xFF, 0xF8});
  const Bytes slice = Pattern(1500, seed);
  f.insert(f.end(), slice.begin(), slice.end());
  return f;
}

// Two GOPs of 12 in decode order (the first closed, the second open): the chunk at 29.97 closes at the first I
// picture after 12 frames; display offsets put every picture at its temporal reference.
TEST_F(ReelscribeThreadTest, LongGopFramesKeepTheirPictureOrderAndSyncFlags) {
  const int references[12] = {2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10};
  const PictureType types[12] = {kI, kB, kB, kP, kB, kB, kP, kB, kB, kP, kB, kB};
  const std::string path = Path("hdv.mov");
  WriterInput input;
  input.audioRing = false;
  for (int gop = 0; gop < 2; ++gop)
    for (int i = 0; i < 12; ++i)
      input.frames.push_back(Mpeg2Frame(gop == 0 && i == 0, i == 0 ? 1 - gop : -1, references[i], types[i],
                                        static_cast<uint32_t>(gop * 12 + i)));
  ReelscribeThreadParams params = PcmParams(FCPCodecHDV, 29.97, 0, 1);
  params.width = 1440;
  params.height = 1080;
  ASSERT_EQ(RunWriter(params, path, input).result, S_OK);

  const ProbedMovie movie = ProbeMovie(path);
  ASSERT_EQ(movie.video.size(), 1u);
  EXPECT_EQ(movie.video[0]["codec_tag_string"], "hdv2");
  const std::vector<Packet>& packets = movie.video[0].packets;
  ASSERT_EQ(packets.size(), 24u);
  int64_t firstDisplay = INT64_MAX;
  for (const Packet& p : packets) firstDisplay = std::min(firstDisplay, p.pts);
  for (size_t i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packets[i].pts - firstDisplay, (static_cast<int64_t>(i / 12) * 12 + references[i % 12]) * 100);
    EXPECT_EQ(packets[i].dts - packets[0].dts, static_cast<int64_t>(i) * 100);
    if (i != 12) {
      EXPECT_EQ(packets[i].key, i == 0);   // the closed GOP's I picture is the one sync sample
    }
    if (i > 0) {
      EXPECT_EQ(ContiguousWithPrevious(packets, i), i != 12);
    }
  }
  EXPECT_EQ(packets[12].pos % 4096, 0);
}

}  // namespace
