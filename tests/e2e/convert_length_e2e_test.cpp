// `zarn convert` to a frame rate other than the source's: the movie's video lasts the source's duration in whole
// frames of the movie's rate, never past its audio. ffprobe counts the frames and reads the durations.
#include "WriterThreadHarness.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/FfmpegFrames.h"
#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestRegistryFile.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace zarn::test;

constexpr int kChannels = 2;

// 48 kHz sample frames of the first `frames` frames at the rate.
size_t SamplesBefore(size_t frames, double rate) {
  return static_cast<size_t>(std::llround(static_cast<double>(frames) * 48000.0 / rate));
}

class ConvertLengthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestRegistry(m_folder.Path());
    const CommandRun reg = RunCommand(ZarnProgram() + " register");
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
    setenv("XDG_CACHE_HOME", (m_folder / "cache").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZARN_REGISTRY");
    unsetenv("XDG_CACHE_HOME");
  }

  // A KEMU file of ffmpeg's frames with stereo PCM, each frame with its share of the audio.
  fs::path MakeClip(FfmpegVideo kind, int frames, double* pRate) {
    const FfmpegFrames video = MakeFfmpegFrames(kind, frames, m_folder.Path());
    const double rate = video.track.frameRate;
    CKemuStreamBuilder builder;
    builder.AddVideoTrack(video.track);
    KemuAudioTrackDesc audio;
    audio.channels = kChannels;
    builder.AddAudioTrack(audio);
    const Bytes pcm = writertest::PcmPattern(SamplesBefore(video.frames.size(), rate), kChannels, 2, 5);
    for (size_t i = 0; i < video.frames.size(); ++i) {
      builder.AddVideoFrame(video.frames[i], KemuTimecodeWord(1, 0, 0, 0, true) + static_cast<uint32_t>(i));
      const size_t from = SamplesBefore(i, rate) * kChannels * 2, to = SamplesBefore(i + 1, rate) * kChannels * 2;
      builder.AddAudioFrame("p16s", Bytes(pcm.begin() + static_cast<long>(from), pcm.begin() + static_cast<long>(to)));
    }
    const fs::path path = m_folder / "source.kemu";
    builder.WriteFile(path);
    *pRate = rate;
    return path;
  }

  CTempFolder m_folder{"zarn-convert-length"};
};

struct LengthCase {
  const char* name;
  FfmpegVideo kind;
  int frames;
  const char* options;
  double movieRate;
  size_t movieFrames;   // the source's duration in whole frames of the movie's rate
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class ConvertLengthRateTest : public ConvertLengthTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ConvertLengthRateTest, TheVideoLastsTheSourcesDurationAndNoLongerThanItsAudio) {
  const LengthCase& c = GetParam();
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  double sourceRate = 0;
  const fs::path clip = MakeClip(c.kind, c.frames, &sourceRate);
  const std::string movie = (m_folder / "movie.mov").string();
  const CommandRun run =
      RunCommand(ZarnProgram() + " convert '" + clip.string() + "' --out '" + movie + "' " + c.options);
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const writertest::ProbedMovie probed = writertest::ProbeMovie(movie);
  ASSERT_EQ(probed.video.size(), 1u);
  ASSERT_EQ(probed.audio.size(), static_cast<size_t>(kChannels));
  EXPECT_EQ(probed.video[0].packets.size(), c.movieFrames);
  const double source = c.frames / sourceRate;
  const double video = std::atof(probed.video[0]["duration"].c_str());
  EXPECT_NEAR(video, static_cast<double>(c.movieFrames) / c.movieRate, 0.001);
  // No longer than the source, and short of it by less than one of the movie's frames.
  EXPECT_LE(video, source + 0.0005);
  EXPECT_GT(video, source - 1.0 / c.movieRate);
  for (const writertest::ProbedStream& audio : probed.audio) {
    const double seconds = std::atof(audio["duration"].c_str());
    EXPECT_NEAR(seconds, source, 0.001);
    EXPECT_LE(video, seconds + 0.0005);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ConvertLengthRateTest,
    ::testing::Values(
        // 0.667 s: exactly 16 frames at 23.976.
        LengthCase{"From2997To23976", FfmpegVideo::ProRes422Hd1080p, 20,
                   "--codec DNxHD --profile 'HD 1080p 23.976 (1920 x 1080)'", 24000.0 / 1001, 16},
        // 0.334 s of 59.94p: MPEG-4 takes the nearest of its rates, 30, and 10 frames of it.
        LengthCase{"From5994ToMpeg4At30", FfmpegVideo::Dv100_720p60, 20, "--codec 'MPEG-4 QuickTime Movie (.mov)'",
                   30.0, 10}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

}  // namespace
