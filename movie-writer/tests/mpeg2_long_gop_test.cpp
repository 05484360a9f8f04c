// The pieces that keep a long-GOP movie's slots over frames that cannot be decoded: the display slot of each
// sample and the kind of each stand-in, and the repeat pictures, which ffmpeg decodes to their reference picture
// exactly.
#include "Mpeg2DisplayOrder.h"
#include "Mpeg2Headers.h"
#include "Mpeg2RepeatPictures.h"

#include "testsupport/FfmpegFrames.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ZarnProgram.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using zarn::test::Bytes;
using zarn::test::CTempFolder;
using zarn::test::FfmpegVideo;

namespace {

// Samples in decode order: "I0" an I picture of a closed GOP with temporal reference 0, "I2o" one of an open
// GOP, "P3", "B1", and "-" a stand-in. Each expected slot is written as the slot and, for a stand-in, N (a P
// picture repeating the newer reference), O (a B picture repeating the older one) or B (the last B picture
// again); "x" a picture that cannot be shown in order.
struct OrderCase {
  const char* name;
  const char* samples;
  const char* slots;
};

const OrderCase kOrderCases[] = {
    {"without B pictures", "I0 P1 P2 - - I0 P1", "0 1 2 3N 4N 5 6"},
    {"closed GOP, the B pictures after P3 lost", "I0 P3 - - - - I0", "0 3 1O 2B 4N 5N 6"},
    {"closed GOP, a lost frame before an I picture", "I0 P3 B1 B2 P6 B4 - I0", "0 3 1 2 6 4 5B 7"},
    {"an open GOP's first I picture is shown first", "I2o - - P5 B3 B4", "0 1N 2N 5 3 4"},
    {"held slots before a closed GOP", "I0 - - P3 B1 B2", "0 1N 2N 5 3 4"},
    {"an open GOP after a loss: its leading slots before the I picture",
     "I0 P3 B1 B2 - - I2o - - P5 B3 B4", "0 3 1 2 4N 5N 8 6O 7B 11 9 10"},
    {"pictures out of order", "I0 P2 P1 B1 B3 P3", "0 2 x 1 x 3"},
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class DisplayOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(DisplayOrderTest, SlotsAndStandIns) {
  const OrderCase& c = GetParam();
  std::istringstream samples(c.samples), slots(c.slots);
  CMpeg2DisplayOrder order;
  for (std::string sample, expected; samples >> sample && slots >> expected;) {
    SCOPED_TRACE(sample + " at " + std::to_string(order.Decoded()));
    std::string got;
    if (sample == "-") {
      CMpeg2DisplayOrder::StandIn kind;
      LONGLONG slot = -1;
      ASSERT_TRUE(order.TakeStandIn(TRUE, &kind, &slot));
      got = std::to_string(slot) + (kind == CMpeg2DisplayOrder::StandIn::RepeatNewer   ? "N"
                                    : kind == CMpeg2DisplayOrder::StandIn::RepeatOlder ? "O"
                                                                                        : "B");
    } else {
      Mpeg2PictureInfo picture;
      picture.pictureType = sample[0] == 'I' ? kMpeg2IPicture : sample[0] == 'P' ? kMpeg2PPicture : kMpeg2BPicture;
      picture.temporalReference = sample[1] - '0';
      picture.closedGop = sample.size() < 3;
      const LONGLONG slot = order.TakePicture(picture);
      got = slot < 0 ? "x" : std::to_string(slot);
    }
    EXPECT_EQ(got, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, DisplayOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

TEST(DisplayOrderTest, NothingStandsInBeforeTheFirstPicture) {
  CMpeg2DisplayOrder order;
  CMpeg2DisplayOrder::StandIn kind;
  LONGLONG slot = 0;
  EXPECT_FALSE(order.TakeStandIn(TRUE, &kind, &slot));
}

// The MD5 of each picture ffmpeg decodes from an elementary stream, in display order.
std::vector<std::string> DecodedPictures(const std::string& path, const std::vector<Bytes>& frames) {
  {
    std::ofstream file(path, std::ios::binary);
    for (const Bytes& frame : frames)
      file.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
  const zarn::test::CommandRun run =
      zarn::test::RunCommand("ffmpeg -nostdin -v warning -f mpegvideo -i '" + path + "' -f framemd5 -", true);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> md5s;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') md5s.push_back(line.substr(line.rfind(',') + 1));
  return md5s;
}

Bytes RepeatPicture(const Mpeg2SequenceInfo& sequence, Mpeg2Repeat kind, const Bytes& after) {
  Mpeg2PictureInfo picture;
  EXPECT_EQ(ParseMpeg2Picture(after.data(), after.size(), &picture), S_OK);
  Bytes bytes;
  EXPECT_TRUE(MakeMpeg2RepeatPicture(sequence, kind, 0, picture.topFieldFirst, picture.progressiveFrame, &bytes));
  return bytes;
}

// Streams of each scan, chroma format and raster width the writer passes through (the macroblock rows of 1440,
// 1280 and 720 pixels need two, two and one address escapes).
TEST(Mpeg2RepeatPictureTest, DecodesToTheReferencePicture) {
  struct Case {
    const char* name;
    FfmpegVideo kind;
    bool bPictures;   // decode order I0 P3 B1 ...: a B picture can repeat I0
  } const cases[] = {
      {"1080i, B pictures", FfmpegVideo::Hdv1080i50, true},
      {"1080i, no B pictures", FfmpegVideo::Hdv1080i50NoB, false},
      {"720p, B pictures", FfmpegVideo::Hdv720p25Open, true},
      {"720 x 608 4:2:2, intra", FfmpegVideo::Imx50Pal, false},
  };
  CTempFolder folder("zarn-mpeg2-repeat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zarn::test::FfmpegFrames source = zarn::test::MakeFfmpegFrames(c.kind, 2, folder.Path());
    Mpeg2SequenceInfo sequence;
    ASSERT_TRUE(FindMpeg2Sequence(source.frames[0].data(), source.frames[0].size(), &sequence));
    ASSERT_TRUE(CanRepeatMpeg2Pictures(sequence));
    // The newer reference again after the second picture; with B pictures, the older one (I0) before it.
    std::vector<Bytes> stream = source.frames;
    if (c.bPictures) stream.push_back(RepeatPicture(sequence, Mpeg2Repeat::OlderReference, source.frames[1]));
    stream.push_back(RepeatPicture(sequence, Mpeg2Repeat::NewerReference, source.frames[1]));
    const std::vector<std::string> pictures = DecodedPictures((folder / "repeat.m2v").string(), stream);
    ASSERT_EQ(pictures.size(), stream.size());
    EXPECT_NE(pictures[0], pictures.back());
    if (c.bPictures) {
      EXPECT_EQ(pictures[1], pictures[0]);   // I0, its repeat, P3, P3's repeat
      EXPECT_EQ(pictures[3], pictures[2]);
    } else {
      EXPECT_EQ(pictures[2], pictures[1]);
    }
  }
}

TEST(Mpeg2RepeatPictureTest, RefusesStreamsItCannotRepeat) {
  Mpeg2SequenceInfo mpeg1;
  mpeg1.width = 352;
  mpeg1.height = 288;
  Mpeg2SequenceInfo tall = mpeg1;
  tall.hasExtension = TRUE;
  tall.height = 2816;
  // 2800 interlaced lines make 176 macroblock rows, one more than slice start codes can number.
  Mpeg2SequenceInfo tallFields = tall;
  tallFields.height = 2800;
  Bytes bytes{1, 2, 3};
  for (const Mpeg2SequenceInfo& sequence : {mpeg1, tall, tallFields}) {
    EXPECT_FALSE(CanRepeatMpeg2Pictures(sequence));
    EXPECT_FALSE(MakeMpeg2RepeatPicture(sequence, Mpeg2Repeat::NewerReference, 0, FALSE, TRUE, &bytes));
    EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
  }
}

}  // namespace
