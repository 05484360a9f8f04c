// HD re-encodes through `zarn convert` keep the source's colour: ffmpeg decodes the source and the movie, both
// are brought to 480x270 by area averaging, and the movie's colour-difference planes are fitted against the
// source's by least squares. A matrix, range or scale that differs between a decompressor and a compressor shows
// as a gain away from 1 (a BT.601 matrix on one side of a BT.709 chain: 0.96 and 0.91), a biased rounding as a
// shift; the per-plane PSNR at the movie's raster holds the detail. What the chain may lose is small: the test
// picture's primaries sit on the edge of 8-bit RGB, so the coding noise that falls outside it is clipped on the
// way through RGB, and the 4:2:2 filters soften the sharpest colour edges.
#include "convert_e2e_fixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace converttest {
namespace {

constexpr int kFrames = 20;
constexpr int kFitWidth = 480, kFitHeight = 270;
constexpr size_t kFitPlane = size_t{kFitWidth} * kFitHeight;

// Least squares of movie = gain x source + offset over one plane's samples, and the mean difference.
struct PlaneFit {
  double gain = 0;
  double shift = 0;
};

PlaneFit FitPlane(const std::vector<uint8_t>& movie, const std::vector<uint8_t>& source, int plane) {
  double sm = 0, ss = 0, sss = 0, sms = 0;
  size_t count = 0;
  for (size_t frame = 0; (frame + 1) * 3 * kFitPlane <= std::min(movie.size(), source.size()); ++frame) {
    const size_t at = (frame * 3 + static_cast<size_t>(plane)) * kFitPlane;
    for (size_t i = at; i < at + kFitPlane; ++i) {
      const double m = movie[i], s = source[i];
      sm += m;
      ss += s;
      sss += s * s;
      sms += m * s;
    }
    count += kFitPlane;
  }
  PlaneFit fit;
  if (count == 0) return fit;
  const double n = static_cast<double>(count), meanM = sm / n, meanS = ss / n;
  const double variance = sss / n - meanS * meanS;
  fit.gain = variance > 0 ? (sms / n - meanM * meanS) / variance : 0;
  fit.shift = meanM - meanS;
  return fit;
}

// Per-plane PSNR (y, u, v) in dB of the movie against the source at the movie's raster, frames paired by index.
struct PlanePsnr {
  double y = 0, u = 0, v = 0;
};

struct ColourCase {
  const char* name;
  FfmpegVideo kind;
  const char* decoder;   // ffmpeg's decoder of the source frames
  const char* options;   // the job's codec
  int width, height;     // the movie's raster
  PlanePsnr floors;      // dB
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ColourTest : public ConvertTest, public ::testing::WithParamInterface<ColourCase> {
 protected:
  // The first kFrames pictures of an input, area-averaged to the fitting raster, as planar 4:4:4.
  std::vector<uint8_t> FittingPictures(const std::string& input, const std::string& name) {
    const std::string raw = Out(name);
    const CommandRun run = RunCommand("ffmpeg -nostdin -v error -y " + input + " -fps_mode passthrough -vf scale=" +
                                      std::to_string(kFitWidth) + ":" + std::to_string(kFitHeight) +
                                      ":flags=area,format=yuv444p -frames:v " + std::to_string(kFrames) +
                                      " -f rawvideo '" + raw + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::ifstream file(raw, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  PlanePsnr Psnr(const std::string& movie, const std::string& source, int width, int height) {
    const std::string byIndex = "settb=1/30,setpts=N,scale=" + std::to_string(width) + ":" + std::to_string(height) +
                                ",format=yuv422p";
    const CommandRun run = RunCommand("ffmpeg -nostdin -hide_banner -i '" + movie + "' " + source +
                                      " -lavfi \"[0:v]" + byIndex + "[a];[1:v]" + byIndex + "[b];[a][b]psnr\"" +
                                      " -frames:v " + std::to_string(kFrames) + " -f null -");
    PlanePsnr psnr;
    const size_t line = run.output.rfind("PSNR y:");
    EXPECT_TRUE(run.exitCode == 0 && line != std::string::npos) << run.output;
    if (line != std::string::npos)
      std::sscanf(run.output.c_str() + line, "PSNR y:%lf u:%lf v:%lf", &psnr.y, &psnr.u, &psnr.v);
    return psnr;
  }
};

TEST_P(ColourTest, KeepsTheSourcesSaturation) {
  const ColourCase& c = GetParam();
  const Clip clip = MakeClip(c.kind, kFrames, KemuTimecodeWord(1, 0, 0, 0, true), "source.kemu");
  const std::string source = "-f image2 -c:v " + std::string(c.decoder) + " -i '" + SourceFrames(clip) + "'";
  const std::string movie = Out("encoded.mov");
  const CommandRun run = Convert("'" + clip.path.string() + "' --out '" + movie + "' " + c.options);
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const std::vector<uint8_t> ours = FittingPictures("-i '" + movie + "'", "movie.yuv");
  const std::vector<uint8_t> theirs = FittingPictures(source, "source.yuv");
  ASSERT_EQ(ours.size(), kFrames * 3 * kFitPlane);
  ASSERT_EQ(theirs.size(), ours.size());
  const PlaneFit u = FitPlane(ours, theirs, 1), v = FitPlane(ours, theirs, 2), y = FitPlane(ours, theirs, 0);
  std::printf("%s: gain y %.4f u %.4f v %.4f, shift y %+.3f u %+.3f v %+.3f\n", c.name, y.gain, u.gain, v.gain,
              y.shift, u.shift, v.shift);
  EXPECT_NEAR(u.gain, 1.0, 0.005);
  EXPECT_NEAR(v.gain, 1.0, 0.005);
  // In levels of 8-bit code: rounding that leans to one side moves the mean by up to half a level; rounding to
  // nearest leaves it within a few hundredths.
  EXPECT_NEAR(u.shift, 0.0, 0.25);
  EXPECT_NEAR(v.shift, 0.0, 0.25);

  const PlanePsnr psnr = Psnr(movie, source, c.width, c.height);
  std::printf("%s: PSNR y %.2f u %.2f v %.2f dB\n", c.name, psnr.y, psnr.u, psnr.v);
  EXPECT_GE(psnr.y, c.floors.y);
  EXPECT_GE(psnr.u, c.floors.u);
  EXPECT_GE(psnr.v, c.floors.v);
}

INSTANTIATE_TEST_SUITE_P(
    HdReencodes, ColourTest,
    ::testing::Values(
        // Measured: y 57.2, u 45.3, v 40.8 dB.
        ColourCase{"DNxHDToDNxHD", FfmpegVideo::DnxHd1080, "dnxhd", "--codec DNxHD", 1920, 1080, {57, 45, 40.5}},
        // Measured: y 38.0, u 39.2, v 34.4 dB (the DV coding of the 1280-wide raster).
        ColourCase{"DNxHDToDVCProHD", FfmpegVideo::DnxHd1080, "dnxhd", "--codec 'DVCPRO HD'", 1920, 1080,
                   {37.5, 39, 34}},
        // Measured: y 49.6, u 48.5, v 45.1 dB.
        ColourCase{"DVCProHD1080iToDNxHD", FfmpegVideo::Dv100_1080i60, "dvvideo", "--codec DNxHD", 1920, 1080,
                   {49.5, 48, 45}},
        // Measured: y 41.1, u 42.2, v 38.1 dB.
        ColourCase{"DVCProHD1080iToDVCProHD", FfmpegVideo::Dv100_1080i60, "dvvideo", "--codec 'DVCPRO HD'", 1920,
                   1080, {41, 42, 38}}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace converttest
