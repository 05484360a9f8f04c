// The writer thread keeps all of the audio it receives, as long as it lasts against the video: ffmpeg decodes
// every PCM sample, and an AAC track covers every sample of its source after the encoder's priming.
#include "FCPCodecNumbers.h"
#include "ReelscribeThread.h"
#include "WriterThreadHarness.h"

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace writertest;

namespace {

struct LengthCase {
  const char* name;
  double rate;
  size_t frames;
  size_t samples;   // of the audio, which may outlast the video or end before it
};

TEST(ReelscribeAudioLength, EveryReceivedSampleIsPlayed) {
  const LengthCase cases[] = {
      // 13 frames of 29.97 audio under 10 frames of 25: 1,621 samples past the video.
      {"past the video after a rate change", 25.0, 10, 20821},
      {"a few samples past the video", 59.94, 13, SourceSampleFrames(13, 59.94) + 4},
      {"at the video's length", 29.97, 13, SourceSampleFrames(13, 29.97)},
      {"ending before the video", 29.97, 10, 10000},
  };
  zarn::test::CTempFolder folder("zarn-audio-length");
  for (const LengthCase& c : cases) {
    for (const bool aac : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (aac ? ", AAC" : ", PCM"));
      const std::string path = (folder / "length.mov").string();
      WriterInput input;
      for (size_t i = 0; i < c.frames; ++i) input.frames.push_back(Pattern(120000, static_cast<uint32_t>(i + 1)));
      input.pcm = PcmPattern(c.samples, 2, 2, 5);
      ReelscribeThreadParams params;
      params.codecNumber = FCPCodecDV;
      params.frameRate = c.rate;
      params.videoBitRate = 25000000;
      params.width = 720;
      params.height = 480;
      params.channels = 2;
      params.channelsPerTrack = 1;
      params.bitsPerSample = 16;
      params.audioFourcc = aac ? kFourccMp4a : kFourccTwos;
      params.aacBitRate = 128000;
      const WriterOutcome outcome = RunWriter(params, path, input);
      ASSERT_EQ(outcome.result, S_OK) << outcome.errorText;

      const ProbedMovie movie = ProbeMovie(path, false);
      ASSERT_EQ(movie.audio.size(), 2u);
      const ExtractedMovie decoded = ExtractMovie(path, false, 2);
      for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        EXPECT_GE(std::atof(movie.audio[static_cast<size_t>(ch)]["duration"].c_str()), (c.samples - 0.5) / 48000.0);
        const size_t samples = decoded.audio[static_cast<size_t>(ch)].size() / 2;
        if (aac) {
          EXPECT_GE(samples, c.samples);
          EXPECT_LE(samples, c.samples + 1024);
        } else {
          EXPECT_TRUE(decoded.audio[static_cast<size_t>(ch)] == Channel(input.pcm, 2, 2, ch));
        }
      }
    }
  }
}

}  // namespace
