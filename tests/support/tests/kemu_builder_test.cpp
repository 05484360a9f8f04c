// The fixture builders against bytes written out by hand from the format's layout.
#include "testsupport/FfmpegFrames.h"
#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zarn::test {
namespace {

TEST(KemuStreamBuilder, FailRecordIsSixtyFiveBytes) {
  const Bytes expected = {
      0, 0, 0, 61,                                            // header length
      0, 'f', 'a', 'i', 'l', 'f', 'a', 'i', 'l', 0, 0, 0, 7,  // flag, type, format, sequence
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 1, 0, 0, 0, 4, 'f', 'a', 'i', 'l', 0, 0, 0, 4, 'c', 'n', 'c', 't',
      0, 0, 0, 0};                                            // payload length
  EXPECT_EQ(KemuFailRecordBytes("cnct", 7), expected);
}

TEST(KemuStreamBuilder, VersionOneStreamHasNoPairCounts) {
  CKemuStreamBuilder builder(1);
  KemuVideoTrackDesc video;
  video.codec = "dvh6";
  video.width = 0x780;
  video.height = 0x438;
  video.pairs = {MakePair("ignored", "in version 1")};
  builder.AddVideoTrack(video).AddOtherTrack({}).AddGlobalPair(MakePair("also", "ignored"));
  builder.AddVideoFrame({0xAA, 0xBB}, KemuTimecodeWord(1, 2, 3, 4));

  const Bytes stream = builder.Build();
  const Bytes expected = {
      'K', 'E', 'M', 'U', 0, 0, 0, 49,
      0, 0, 0, 1, 2,                                        // version, track count
      'v', 'i', 'd', 'e', 'd', 'v', 'h', '6',
      0, 0, 0x07, 0x80, 0, 0, 0x04, 0x38,                   // width, height
      0x3F, 0x80, 0, 0, 0x3F, 0x80, 0, 0,                   // aspect 1.0 / 1.0
      0x40, 0x3D, 0xF8, 0x51, 0xEB, 0x85, 0x1E, 0xB8,       // 29.97
      0, 0, 0, 0,
      'd', 'a', 't', 'a', 'n', 'o', 'n', 'e',               // other track: tag and code only
      0, 0, 0, 49,                                          // frame: 37 + 4 + 8
      0, 'v', 'i', 'd', 'e', 'd', 'v', 'h', '6', 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 2, 0, 0, 0, 0, 1, 2, 3, 4,                   // payload length, extra word, timecode
      0xAA, 0xBB};
  EXPECT_EQ(stream, expected);
}

TEST(KemuStreamBuilder, VideoFramesAreNumberedInOrder) {
  CKemuStreamBuilder builder(1);
  builder.AddVideoFrame({}).AddAudioFrame("p16S", {}).AddVideoFrame({});
  const Bytes stream = builder.Build();
  // Header of 5 bytes after the 8-byte prefix; frames of 49 + 4 bytes, the sequence at frame offset 13.
  const size_t first = 8 + 5, second = first + 53, third = second + 53;
  EXPECT_EQ(stream[first + 16], 0);
  EXPECT_EQ(stream[second + 16], 0);   // audio carries the number of the video frame it follows
  EXPECT_EQ(stream[third + 16], 1);
}

TEST(KemuStreamBuilder, MetadataBlobWithTime) {
  Bytes blob = CMetadataBlobBuilder().AddTime(1, 2, 3, 24, true).Build();
  const Bytes expected = {0x6D, 0x6F, 0x74, 0x61, 24, 0, 0, 0, 0x65, 0x6D, 0x69, 0x74, 16, 0, 0, 0,
                          4, 2 + 4, 3, 0, 2, 0, 1, 0};
  EXPECT_EQ(blob, expected);
}

TEST(KemuStreamBuilder, PcmFormats) {
  const std::vector<int32_t> ints = {0x123456, -2};
  EXPECT_EQ(KemuPcm("p24S", ints), (Bytes{0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(KemuPcm("p24s", ints), (Bytes{0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF}));
  EXPECT_EQ(KemuPcm("p16S", ints), (Bytes{0x34, 0x56, 0xFF, 0xFE}));
  EXPECT_EQ(KemuPcm("p16s", ints), (Bytes{0x56, 0x34, 0xFE, 0xFF}));
  const std::vector<float> floats = {1.0f, -0.5f};
  EXPECT_EQ(KemuPcm("f32b", floats), (Bytes{0x3F, 0x80, 0, 0, 0xBF, 0, 0, 0}));
  EXPECT_EQ(KemuPcm("f32l", floats), (Bytes{0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF}));
  EXPECT_THROW(KemuPcm("ar32", ints), std::invalid_argument);
}

struct FfmpegCase {
  FfmpegVideo kind;
  const char* codec;
  size_t frameSize;   // 0: varies
  std::vector<uint8_t> start;
};

void PrintTo(const FfmpegCase& c, std::ostream* os) {
  *os << c.codec;
}

class FfmpegFramesTest : public testing::TestWithParam<FfmpegCase> {};

TEST_P(FfmpegFramesTest, MakesWholeFrames) {
  const FfmpegCase& c = GetParam();
  CTempFolder folder;
  FfmpegFrames made = MakeFfmpegFrames(c.kind, 2, folder.Path());
  EXPECT_EQ(made.track.codec, c.codec);
  ASSERT_EQ(made.frames.size(), 2u);
  for (const Bytes& frame : made.frames) {
    ASSERT_GE(frame.size(), c.start.size());
    if (c.frameSize) {
      EXPECT_EQ(frame.size(), c.frameSize);
    }
    EXPECT_TRUE(std::equal(c.start.begin(), c.start.end(), frame.begin()));
  }
}

// DIF frames open with the header section ID 1F 07 00; DNxHD with its header prefix; the MPEG-2 frames with
// a sequence header.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FfmpegFramesTest,
    testing::Values(FfmpegCase{FfmpegVideo::Dv25Ntsc, "dvcn", 120000, {0x1F, 0x07, 0x00, 0x3F}},
                    FfmpegCase{FfmpegVideo::Dv25Pal, "dvcp", 144000, {0x1F, 0x07, 0x00, 0xBF}},
                    FfmpegCase{FfmpegVideo::Dv50Ntsc, "dvpn", 240000, {0x1F, 0x07, 0x00, 0x3F}},
                    FfmpegCase{FfmpegVideo::Dv50Pal, "dvpp", 288000, {0x1F, 0x07, 0x00, 0xBF}},
                    FfmpegCase{FfmpegVideo::Dv100_1080i60, "dvh6", 480000, {0x1F, 0x07, 0x00}},
                    FfmpegCase{FfmpegVideo::Dv100_1080i50, "dvh5", 576000, {0x1F, 0x07, 0x00}},
                    FfmpegCase{FfmpegVideo::Dv100_720p60, "dvhp", 240000, {0x1F, 0x07, 0x00}},
                    FfmpegCase{FfmpegVideo::Dv100_720p50, "dvhq", 288000, {0x1F, 0x07, 0x00}},
                    FfmpegCase{FfmpegVideo::DnxHd1080, "AVdn", 0, {0x00, 0x00, 0x02, 0x80}},
                    FfmpegCase{FfmpegVideo::Mpeg2Ntsc, "mp2v", 0, {0x00, 0x00, 0x01, 0xB3}}),
    [](const testing::TestParamInfo<FfmpegCase>& info) { return std::string(info.param.codec); });

// A ProRes frame opens with its own size, big-endian, and the frame type 'icpf'.
TEST(FfmpegFrames, ProResFramesOpenWithTheirSizeAndFrameType) {
  for (FfmpegVideo kind : {FfmpegVideo::ProRes422Small, FfmpegVideo::ProRes422Sd}) {
    CTempFolder folder;
    const FfmpegFrames made = MakeFfmpegFrames(kind, 2, folder.Path());
    EXPECT_EQ(made.track.codec, "apcn");
    ASSERT_EQ(made.frames.size(), 2u);
    for (const Bytes& frame : made.frames) {
      ASSERT_GE(frame.size(), 8u);
      const uint32_t size = uint32_t{frame[0]} << 24 | uint32_t{frame[1]} << 16 | uint32_t{frame[2]} << 8 | frame[3];
      EXPECT_EQ(size, frame.size());
      EXPECT_EQ(std::string(frame.begin() + 4, frame.begin() + 8), "icpf");
    }
    EXPECT_NE(made.frames[0], made.frames[1]);
  }
}

}  // namespace
}  // namespace zarn::test
