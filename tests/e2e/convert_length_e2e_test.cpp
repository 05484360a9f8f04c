// `zarn convert` to a frame rate other than the source's: the movie's video lasts the source's duration in whole
// frames of the movie's rate, never past its audio. ffprobe counts the frames and reads the durations.
#include "convert_e2e_fixture.h"

#include <cstdlib>
#include <string>

namespace converttest {
namespace {

struct LengthCase {
  const char* name;
  FfmpegVideo kind;
  int frames;
  const char* options;
  double movieRate;
  size_t movieFrames;   // the source's duration in whole frames of the movie's rate
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class ConvertLengthRateTest : public ConvertTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ConvertLengthRateTest, TheVideoLastsTheSourcesDurationAndNoLongerThanItsAudio) {
  const LengthCase& c = GetParam();
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  const Clip clip = MakeClip(c.kind, c.frames, KemuTimecodeWord(1, 0, 0, 0, true), "source.kemu");
  const double sourceRate = clip.video.track.frameRate;
  const std::string movie = Out("movie.mov");
  const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' " + c.options);
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const ProbedMovie probed = ProbeMovie(movie);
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
}  // namespace converttest
