// `zarn extract --decode` on KEMU files of DVCPRO HD frames made by ffmpeg, in the four rasters: Kemusource ->
// Centunpack -> dump sink, run as the engine runs it, the frames read back against ffmpeg's decode of the same
// frames.
#include "centunpack_testing.h"

#include "av_fixture.h"
#include "testsupport/FfmpegFrames.h"
#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/ZarnExtractTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zarn::test::CommandRun;
using zarn::test::FfmpegVideo;
using zarn::test::SampleLine;
using zarn::test::SampleLines;

// One raster under test: the ffmpeg frame kind, its picture size, and the sample duration the
// extract must report for each frame.
struct RasterCase {
  const char* name;
  FfmpegVideo kind;
  int width, height;
  // Example: 166833 × 100 ns is about 16.68 ms, one frame at 59.94 Hz; 400000 is 40 ms, one frame
  // at 25 Hz.
  long long frameTime;   // 100 ns units, as the source derives it from the track's rate
};

// Lets gtest print a case by its name in failure messages rather than as raw bytes.
void PrintTo(const RasterCase& c, std::ostream* os) { *os << c.name; }

const RasterCase kRasters[] = {
    {"Dvcprohd720p5994", FfmpegVideo::Dv100_720p60, 1280, 720, 166833},
    {"Dvcprohd720p50", FfmpegVideo::Dv100_720p50, 1280, 720, 200000},
    {"Dvcprohd1080i5994", FfmpegVideo::Dv100_1080i60, 1920, 1080, 333667},
    {"Dvcprohd1080i50", FfmpegVideo::Dv100_1080i50, 1920, 1080, 400000},
};
// Frames per clip: video.txt must list exactly this many samples and video.bgr must hold this many
// pictures.
constexpr int kFrames = 4;

// Each test loads the source, the filter and the DV codec modules, so the whole chain decodes as
// it does in the engine.
class ZarnExtractDecodeDv100 : public zarn::test::CZarnExtractTest, public ::testing::WithParamInterface<RasterCase> {
 protected:
  ZarnExtractDecodeDv100()
      : CZarnExtractTest("zarn-extract-dv100", {"libkemusource.so", "libcentunpack.so", "libdvcodec.so"}) {}
};

TEST_P(ZarnExtractDecodeDv100, WritesFfmpegsPicturesBottomUpInOrderWithTheirTimes) {
  const RasterCase c = GetParam();
  const fs::path frames = m_folder / "frames";
  fs::create_directories(frames);
  const zarn::test::FfmpegFrames made = zarn::test::MakeFfmpegFrames(c.kind, kFrames, frames);
  ASSERT_EQ(made.frames.size(), static_cast<size_t>(kFrames));
  std::vector<uint8_t> stream;
  // Concatenates the frames into one raw DV stream; it is written out later as clip.dv so ffmpeg
  // decodes the same frames in a single run.
  for (const auto& frame : made.frames) stream.insert(stream.end(), frame.begin(), frame.end());
  const fs::path clip = m_folder / "clip.kemu";
  zarn::test::WriteKemuVideoFile(clip, made.track, made.frames);

  const fs::path out = Out();
  const CommandRun run = ExtractDecode(clip);
  ASSERT_EQ(run.exitCode, 0) << run.output;

  // Bottom-up BGR24 is three bytes per pixel, e.g. 1920 × 1080 × 3 = 6220800 bytes per frame.
  const size_t frameBytes = static_cast<size_t>(c.width) * c.height * 3;
  const std::vector<SampleLine> lines = SampleLines(out / "video.txt");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kFrames));
  zarn::test::ExpectEvenlyTimedSamples(lines, c.frameTime, frameBytes);
  const std::vector<uint8_t> pictures = ReadWholeFile((out / "video.bgr").string());
  ASSERT_EQ(pictures.size(), frameBytes * kFrames);

  const std::string dv = (m_folder / "clip.dv").string();
  ASSERT_TRUE(WriteWholeFile(dv, stream.data(), stream.size()));
  // bottomUp is true because the extracted pictures arrive bottom-up, so the reference rows must
  // be flipped to match.
  const std::vector<uint8_t> expected = FfmpegReferencePicture(dv, c.width, c.height, true);
  ASSERT_EQ(expected.size(), pictures.size());
  // Starts above any PSNR a frame can reach here, so the first frame's value always replaces it.
  double lowest = 100;
  for (size_t i = 0; i < kFrames; ++i) {
    // Frame i occupies bytes [i × frameBytes, (i + 1) × frameBytes) of both the extracted and the
    // reference buffers.
    const std::vector<uint8_t> ours(pictures.begin() + i * frameBytes, pictures.begin() + (i + 1) * frameBytes);
    const std::vector<uint8_t> theirs(expected.begin() + i * frameBytes, expected.begin() + (i + 1) * frameBytes);
    const double psnr = Psnr(ours, theirs);
    EXPECT_GE(psnr, kMinPsnrAgainstFfmpeg) << "frame " << i;
    lowest = std::min(lowest, psnr);
  }
  // Stores the worst frame's PSNR in the test's result properties and prints it, so the margin
  // over kMinPsnrAgainstFfmpeg can be read per raster.
  RecordProperty("lowest_psnr", std::to_string(lowest));
  std::printf("%s: lowest %.2f dB\n", c.name, lowest);

  // Again into the same folder: the same pictures in place of the earlier ones, and nothing else left behind.
  const CommandRun again = ExtractDecode(clip);
  // A second extract into the same output folder must succeed and replace the earlier output
  // rather than add to it.
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_TRUE(ReadWholeFile((out / "video.bgr").string()) == pictures);
  EXPECT_EQ(SampleLines(out / "video.txt").size(), static_cast<size_t>(kFrames));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Exactly these four files: no leftover or duplicate outputs from the first run.
  EXPECT_EQ(names, (std::vector<std::string>{"blank.txt", "mediatypes.txt", "video.bgr", "video.txt"}));
}

// Names each instance after its raster, e.g. Kemu/ZarnExtractDecodeDv100.…/Dvcprohd720p5994,
// instead of a numeric index.
INSTANTIATE_TEST_SUITE_P(Kemu, ZarnExtractDecodeDv100, ::testing::ValuesIn(kRasters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
