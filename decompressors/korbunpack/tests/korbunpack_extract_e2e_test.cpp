// `zarn extract --decode` on KEMU files of DNxHD frames made by ffmpeg: Kemusource -> Korbunpack -> dump sink, run
// as the engine runs it, the frames read back against ffmpeg's decode of the same frames.
#include "dnxhd_fixture.h"

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/ZarnExtractTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using zarn::test::CommandRun;
using zarn::test::SampleLine;
using zarn::test::SampleLines;

// One parameterised case: the name used by PrintTo and in the test names, and the clip it makes.
struct ExtractCase {
  const char* name;
  DNxHDClipSpec clip;
};

void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

// Each case codes a raster under one ID. 1244 codes 1440x1080 interlaced yet decodes to 1920x1080.
// The 1080 IDs share a frame size of 606208 bytes, while 1252 takes 303104.
const ExtractCase kCases[] = {
    {"Id1237Progressive1080", {1920, 1080, "-b:v 115M", 1237, 606208, 1920, 1080}},
    {"Id1244Interlaced1440", {1440, 1080, "-b:v 120M -flags +ildct", 1244, 606208, 1920, 1080}},
    {"Id1252Progressive720", {1280, 720, "-b:v 60M", 1252, 303104, 1280, 720}},
};
constexpr int kFrames = 5;
// One frame at 25 frames per second, 40 ms in 100 ns units, the same spacing the fixture encodes
// at.
constexpr long long kFrameTime = 400000;
// The codec library converts as ffmpeg's scaler does with the same matrix and flags: rounding only.
constexpr double kMinPsnr = 45.0;

class ZarnExtractDNxHD : public zarn::test::CZarnExtractTest {
 protected:
  // The test's own name and the two modules the extract run loads.
  ZarnExtractDNxHD() : CZarnExtractTest("zarn-extract-dnxhd", {"libkemusource.so", "libkorbunpack.so"}) {}

  // A KEMU file of the frames in a DNxHD video track of the coded raster, 25 frames per second.
  fs::path KemuFile(const DNxHDClipSpec& spec, const std::vector<Frame>& frames) {
    zarn::test::KemuVideoTrackDesc track;
    track.codec = "AVdn";
    track.width = static_cast<uint32_t>(spec.codedWidth);
    track.height = static_cast<uint32_t>(spec.codedHeight);
    track.frameRate = 25.0;
    // Every call writes the same path in m_folder, so a test builds one KEMU file at a time.
    const fs::path path = m_folder / "clip.kemu";
    zarn::test::WriteKemuVideoFile(path, track, frames);
    return path;
  }
};

class ZarnExtractDNxHDFrames : public ZarnExtractDNxHD, public ::testing::WithParamInterface<ExtractCase> {};

TEST_P(ZarnExtractDNxHDFrames, WritesFfmpegsPicturesBottomUpInOrderWithTheirTimes) {
  const DNxHDClipSpec& spec = GetParam().clip;
  CTestFolder fixtures;
  const DNxHDClip clip = MakeDNxHDClip(fixtures, spec, kFrames);
  // This stops the test when ffmpeg failed or made frames of another ID, since MakeDNxHDClip then
  // leaves frames empty.
  ASSERT_EQ(clip.frames.size(), static_cast<size_t>(kFrames));
  const CommandRun run = ExtractDecode(KemuFile(spec, clip.frames));
  ASSERT_EQ(run.exitCode, 0) << run.output;

  // This is one delivered BGR24 picture at the decoded size, not the coded raster: for Id1244 that
  // is 1920*1080*3 = 6220800.
  const size_t frameBytes = static_cast<size_t>(spec.width) * spec.height * 3;
  const std::vector<SampleLine> lines = SampleLines(Out() / "video.txt");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kFrames));
  // Each sample line is checked against one frame time and this picture size.
  zarn::test::ExpectEvenlyTimedSamples(lines, kFrameTime, frameBytes);
  const Frame delivered = ReadWholeFile((Out() / "video.bgr").string());
  // The dump must hold exactly kFrames pictures; this is what keeps the slices below in range.
  ASSERT_EQ(delivered.size(), frameBytes * kFrames);

  const std::vector<Frame> expected = FfmpegBottomUpFrames(fixtures, clip, spec);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
  // Starts at 100, so if every frame scores above 100 the property records 100.
  double lowest = 100;
  for (size_t i = 0; i < kFrames; ++i) {
    // Cuts frame i out of the concatenated dump.
    const Frame frame(delivered.begin() + i * frameBytes, delivered.begin() + (i + 1) * frameBytes);
    const double psnr = Psnr(frame, expected[i]);
    EXPECT_GE(psnr, kMinPsnr) << "frame " << i;
    lowest = std::min(lowest, psnr);
  }
  // Only the worst frame's PSNR is recorded, alongside the per-frame checks.
  RecordProperty("lowest_psnr", std::to_string(lowest));
}

INSTANTIATE_TEST_SUITE_P(Kemu, ZarnExtractDNxHDFrames, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes id big-endian into bytes 0x28..0x2B, where FrameCompressionId reads it. The frame must
// hold at least 0x2C bytes.
void SetCompressionId(Frame& frame, uint32_t id) {
  for (int i = 0; i < 4; ++i) frame[0x28 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
}

// A frame of another compression ID does not decode: it keeps its time with the picture before it.
TEST_F(ZarnExtractDNxHD, AFrameOfAnotherCompressionIdKeepsItsTimeAndTheRestArriveInOrder) {
  // The 720p case, ID 1252.
  const DNxHDClipSpec& spec = kCases[2].clip;
  CTestFolder fixtures;
  DNxHDClip clip = MakeDNxHDClip(fixtures, spec, kFrames);
  ASSERT_EQ(clip.frames.size(), static_cast<size_t>(kFrames));
  // The third frame is given another ID, so the decoder does not take it.
  SetCompressionId(clip.frames[2], 1251);
  const CommandRun run = ExtractDecode(KemuFile(spec, clip.frames));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::vector<long long> starts;
  for (const SampleLine& line : SampleLines(Out() / "video.txt")) starts.push_back(line.start);
  // All five times must arrive, the undecoded frame's included.
  EXPECT_EQ(starts, (std::vector<long long>{0, kFrameTime, 2 * kFrameTime, 3 * kFrameTime, 4 * kFrameTime}));
  // Frame by frame, bottom-up BGR: the third is the second again.
  std::ifstream bgr(Out() / "video.bgr", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(bgr)), std::istreambuf_iterator<char>());
  // The picture size comes from the file length split five ways, not from the spec.
  ASSERT_EQ(bytes.size() % 5, 0u);
  const size_t frame = bytes.size() / 5;
  // Compares each picture with the one before. Only i == 2, the relabelled frame, must equal its
  // predecessor. The rest must differ, as the test pattern moves.
  for (size_t i = 1; i < 5; ++i)
    EXPECT_EQ(std::equal(bytes.begin() + static_cast<long>((i - 1) * frame), bytes.begin() + static_cast<long>(i * frame),
                         bytes.begin() + static_cast<long>(i * frame)),
              i == 2)
        << "frame " << i;
}

TEST_F(ZarnExtractDNxHD, AStreamOfAnUnknownCompressionIdIsRefused) {
  const DNxHDClipSpec& spec = kCases[2].clip;
  CTestFolder fixtures;
  // Two frames suffice. Every one gets ID 1236, which the filter's input check refuses (see Id1236
  // in the filter tests).
  DNxHDClip clip = MakeDNxHDClip(fixtures, spec, 2);
  ASSERT_EQ(clip.frames.size(), 2u);
  for (Frame& frame : clip.frames) SetCompressionId(frame, 1236);
  const CommandRun run = ExtractDecode(KemuFile(spec, clip.frames));
  EXPECT_NE(run.exitCode, 0) << run.output;
  // The refusal must surface as this exact message in the command output.
  EXPECT_NE(run.output.find("the DNxHD decoder takes no video of the source's format"), std::string::npos) << run.output;
  // Passes whether no dump file exists or an empty one does.
  EXPECT_FALSE(fs::exists(Out() / "video.bgr") && fs::file_size(Out() / "video.bgr") > 0);
}

}  // namespace
