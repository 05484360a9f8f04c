// `zarn convert` to a frame rate other than the source's: the movie's video lasts the source's duration, and its
// audio's, within half a frame of the movie's rate, and each of its frames shows the source's picture of that
// time. ffprobe counts the frames and reads the durations; ffmpeg decodes the pictures of both.
#include "convert_e2e_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace converttest {
namespace {

struct LengthCase {
  const char* name;
  FfmpegVideo kind;
  const char* decoder;   // ffmpeg's decoder of the source frames
  int frames;
  const char* options;
  double movieRate;
  size_t movieFrames;   // the slots of the movie's rate whose middle lies within the source's duration
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

// Each source picture shows where it stands: a white bar on black, a 48th of the width further right in each,
// so that a picture is told from its neighbours whatever two codecs and a scaler did to its levels and edges.
constexpr char kBarPictures[] =
    "drawbox=c=black:t=fill[background];color=c=white:s=24x2160[bar];"
    "[background][bar]overlay=x=W*(0.5+n)/48:shortest=1";
constexpr int kThumbWidth = 160, kThumbHeight = 90;

class ConvertLengthRateTest : public ConvertTest, public ::testing::WithParamInterface<LengthCase> {
 protected:
  // Where the bar stands in each picture of the input, in decoding order (one picture out for each frame in), as a
  // fraction of the width; -1 for a picture without one.
  std::vector<double> BarPositions(const std::string& input) {
    const std::string raw = Out("thumbnails.gray");
    const CommandRun run = RunCommand("ffmpeg -nostdin -v error -y " + input + " -map 0:v:0 -fps_mode passthrough " +
                                      "-vf scale=" + std::to_string(kThumbWidth) + ":" + std::to_string(kThumbHeight) +
                                      ",format=gray -f rawvideo '" + raw + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::ifstream file(raw, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<double> positions;
    const size_t picture = size_t{kThumbWidth} * kThumbHeight;
    for (size_t at = 0; at + picture <= bytes.size(); at += picture) {
      // The bright columns' centre, weighted by how much brighter than the middle grey they are.
      double weight = 0, sum = 0;
      for (int x = 0; x < kThumbWidth; ++x) {
        double column = 0;
        for (int y = 0; y < kThumbHeight; ++y) column += bytes[at + static_cast<size_t>(y) * kThumbWidth + x];
        const double bright = std::max(0.0, column / kThumbHeight - 128);
        weight += bright;
        sum += bright * x;
      }
      positions.push_back(weight > 0 ? (sum / weight + 0.5) / kThumbWidth : -1);
    }
    return positions;
  }
};

// The source picture at a slot of the movie: the last one that started at or before it.
size_t SourcePictureAt(size_t slot, double movieRate, double sourceRate, size_t sourceFrames) {
  const int64_t time = std::llround(static_cast<double>(slot) * 1e7 / movieRate);
  size_t picture = 0;
  while (picture + 1 < sourceFrames && std::llround(static_cast<double>(picture + 1) * 1e7 / sourceRate) <= time)
    ++picture;
  return picture;
}

TEST_P(ConvertLengthRateTest, TheVideoLastsTheSourcesDurationWithinHalfAFrameAndShowsItsPictures) {
  const LengthCase& c = GetParam();
  SetZarnSetting("fcp.encode.enable.mp4", 1);
  const Clip clip = MakeClip(MakeFfmpegFrames(c.kind, c.frames, m_folder.Path(), kBarPictures),
                             KemuTimecodeWord(1, 0, 0, 0, true), "source.kemu");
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
  const double halfFrame = 0.5 / c.movieRate + 0.0005;
  EXPECT_NEAR(video, source, halfFrame);
  for (const writertest::ProbedStream& audio : probed.audio) {
    const double seconds = std::atof(audio["duration"].c_str());
    EXPECT_NEAR(seconds, source, 0.001);
    EXPECT_NEAR(video, seconds, halfFrame);
  }

  // Slot N shows the source's picture of its time: of all the source's pictures, its bar stands closest to that
  // one's.
  const std::vector<double> sourceBars =
      BarPositions("-f image2 -c:v " + std::string(c.decoder) + " -i '" + SourceFrames(clip) + "'");
  const std::vector<double> movieBars = BarPositions("-i '" + movie + "'");
  ASSERT_EQ(sourceBars.size(), clip.video.frames.size());
  ASSERT_EQ(movieBars.size(), c.movieFrames);
  for (size_t slot = 0; slot < movieBars.size(); ++slot) {
    size_t closest = 0;
    for (size_t k = 1; k < sourceBars.size(); ++k)
      if (std::fabs(movieBars[slot] - sourceBars[k]) < std::fabs(movieBars[slot] - sourceBars[closest])) closest = k;
    EXPECT_EQ(closest, SourcePictureAt(slot, c.movieRate, sourceRate, sourceBars.size()))
        << "slot " << slot << ": bar at " << movieBars[slot];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ConvertLengthRateTest,
    ::testing::Values(
        // 0.667 s: exactly 16 frames at 23.976.
        LengthCase{"From2997To23976", FfmpegVideo::ProRes422Hd1080p, "prores", 20,
                   "--codec DNxHD --profile 'HD 1080p 23.976 (1920 x 1080)'", 24000.0 / 1001, 16},
        // 1.2 s: 35.96 frames at 29.97, of which the 36th starts at 1.168 s and ends at 1.201 s.
        LengthCase{"From25To2997", FfmpegVideo::Dv100_1080i50, "dvvideo", 30,
                   "--codec DV --profile 'NTSC (720 x 480)'", 30000.0 / 1001, 36},
        // 1.2 s: 28.77 frames at 23.976, of which the 29th starts at 1.168 s and ends at 1.21 s.
        LengthCase{"From25To23976", FfmpegVideo::Dv100_1080i50, "dvvideo", 30,
                   "--codec DNxHD --profile 'HD 720p 23.976 (1280 x 720)'", 24000.0 / 1001, 29},
        // 1.04 s: 31.17 frames at 29.97; a 32nd would start at 1.034 s and lie mostly past the source.
        LengthCase{"From25To2997LeavesOutASlotMostlyPastTheSource", FfmpegVideo::Dv100_1080i50, "dvvideo", 26,
                   "--codec DV --profile 'NTSC (720 x 480)'", 30000.0 / 1001, 31},
        // 0.334 s of 59.94p: MPEG-4 takes the nearest of its rates, 30, and 10 frames of it.
        LengthCase{"From5994ToMpeg4At30", FfmpegVideo::Dv100_720p60, "dvvideo", 20,
                   "--codec 'MPEG-4 QuickTime Movie (.mov)'", 30.0, 10}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace converttest
