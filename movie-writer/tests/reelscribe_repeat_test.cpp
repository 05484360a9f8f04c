// Empty frames of a pass-through stream keep their slots in the movie: after a picture they show it again, before
// the first picture they show the first one; the repeated picture's bytes lie in the file once.
#include "FCPCodecNumbers.h"
#include "ReelscribeThread.h"
#include "WriterThreadHarness.h"

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace writertest;
using zarn::test::CTempFolder;

namespace {

ReelscribeThreadParams DvParams(double rate) {
  ReelscribeThreadParams p;
  p.codecNumber = FCPCodecDV;
  p.frameRate = rate;
  p.videoBitRate = 25000000;
  p.width = 720;
  p.height = 480;
  p.channels = 2;
  p.channelsPerTrack = 1;
  p.bitsPerSample = 16;
  p.audioFourcc = kFourccTwos;
  return p;
}

class ReelscribeRepeatTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (m_folder / name).string(); }
  CTempFolder m_folder{"zarn-writer-repeat"};
};

TEST_F(ReelscribeRepeatTest, EmptyFramesShowTheNearestPictureAndTheAudioKeepsItsLength) {
  struct Case {
    const char* name;
    size_t frames;
    std::vector<size_t> empty;
    size_t frameSize;   // 70 frames of 20,000 bytes pass the 60 entries and the 1 MiB of a DV chunk
  } const cases[] = {
      {"leading empty frames", 8, {0, 1}, 5000},
      {"empty frames inside", 8, {3, 5, 6}, 5000},
      {"an empty frame right after a full chunk", 70, {60, 61}, 20000},
      {"leading and trailing", 8, {0, 7}, 5000},
  };
  const double rate = 25.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("repeat.mov");
    WriterInput input;
    for (size_t i = 0; i < c.frames; ++i) input.frames.push_back(Pattern(c.frameSize, static_cast<uint32_t>(i + 1)));
    for (size_t i : c.empty) input.frames[i].clear();
    input.pcm = PcmPattern(SourceSampleFrames(c.frames, rate), 2, 2, 3);
    const WriterOutcome outcome = RunWriter(DvParams(rate), path, input);
    ASSERT_EQ(outcome.result, S_OK) << outcome.errorText;
    EXPECT_EQ(outcome.videoSamples, static_cast<LONG>(c.frames));

    const ProbedMovie movie = ProbeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    const std::vector<Packet>& packets = movie.video[0].packets;
    ASSERT_EQ(packets.size(), c.frames);
    // Slot by slot: the picture shown, and where its bytes lie.
    const ExtractedMovie extracted = ExtractMovie(path, true, 2);
    ASSERT_EQ(extracted.videoMd5s.size(), c.frames);
    size_t firstPicture = 0;
    while (input.frames[firstPicture].empty()) ++firstPicture;
    size_t shown = firstPicture;
    for (size_t i = 0; i < c.frames; ++i) {
      if (!input.frames[i].empty()) shown = i;
      EXPECT_EQ(extracted.videoMd5s[i], Md5(input.frames[shown])) << "slot " << i;
      EXPECT_EQ(packets[i].pos, packets[shown].pos) << "slot " << i;
    }
    // Every picture's bytes are stored once.
    const std::set<int64_t> positions = [&] {
      std::set<int64_t> s;
      for (const Packet& p : packets) s.insert(p.pos);
      return s;
    }();
    EXPECT_EQ(positions.size(), c.frames - c.empty.size());
    // The picture lasts as long as the sound, which is whole.
    for (int channel = 0; channel < 2; ++channel) {
      EXPECT_EQ(extracted.audio.at(static_cast<size_t>(channel)), Channel(input.pcm, 2, 2, channel));
      EXPECT_NEAR(std::stod(movie.video[0]["duration"]), std::stod(movie.audio.at(static_cast<size_t>(channel))["duration"]),
                  0.5 / rate);
    }
  }
}

}  // namespace
