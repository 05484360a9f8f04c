// The pieces that keep a long-GOP movie's slots over frames that cannot be decoded: which pictures a decoder can
// show after the frames before them, the display slot of each sample and the kind of each stand-in, and the repeat
// pictures, which ffmpeg decodes to their reference picture exactly.
#include "Mpeg2DecodeChain.h"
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

// A frame of one picture, written as a token: its type and temporal reference ("I0", "P3", "B1"), an I picture
// with a sequence header and a closed GOP's header unless marked "o" (an open GOP), "g" (no GOP header) or "h"
// (no sequence header); "-" an empty frame, "?" one of data without a picture header.
Bytes ChainFrame(const std::string& token) {
  if (token == "-") return {};
  if (token == "?") return Bytes(64, 0xA5);
  const bool intra = token[0] == 'I';
  const LONG reference = std::stol(token.substr(1));
  const auto has = [&](char flag) { return token.find(flag, 1) != std::string::npos; };
  Bytes frame;
  if (intra && !has('h')) frame.insert(frame.end(), {0, 0, 1, 0xB3, 0x5A, 0x04, 0x38, 0x33, 0xFF, 0xFF, 0xE0, 0x18});
  if (intra && !has('g')) frame.insert(frame.end(), {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, BYTE(has('o') ? 0x00 : 0x40)});
  const BYTE type = intra ? kMpeg2IPicture : token[0] == 'P' ? kMpeg2PPicture : kMpeg2BPicture;
  frame.insert(frame.end(), {0, 0, 1, 0x00, BYTE(reference >> 2), BYTE((reference & 3) << 6 | type << 3), 0xFF, 0xF8});
  frame.insert(frame.end(), {0, 0, 1, 0x01, 0x12, 0x34});
  return frame;
}

// Frames in decode order and, for each, whether a decoder shows its picture ("y"), or not ("n"; "L" when its
// slot is before the first picture).
struct ChainCase {
  const char* name;
  const char* frames;
  const char* taken;
};

const ChainCase kChainCases[] = {
    {"a lost B picture costs its own slot", "I0 P3 B1 - P6 B4 - P9 B7 B8", "y y y n y y n y y y"},
    {"the second B picture lost, and one of data without a picture", "I0 P3 B1 ? P6 - B5", "y y y n y n y"},
    {"a lost P picture: the pictures up to the next I picture, and the B pictures it is shown after",
     "I0 P3 B1 B2 - B4 B5 P9 B7 B8 I0 P3 B1", "y y y y n n n n n n y y y"},
    {"a lost P picture with the B pictures shown before it, then an open GOP: its leading B pictures too",
     "I0 P3 B1 B2 - - - P9 B7 B8 I2o B0 B1 P5 B3", "y y y y n n n n n n y n n y y"},
    {"the B pictures still to come are lost and a P picture follows", "I0 P3 - - P6 B4", "y y n n y y"},
    {"more frames lost than B pictures are still to come", "I0 P3 B1 - - P6 B4", "y y y n n n n"},
    {"a lost I picture of an open GOP: its GOP, and the leading B pictures of the next",
     "I0 P3 B1 B2 - B0 B1 P5 B3 B4 I2o B0 B1 P5", "y y y y n n n n n n y n n y"},
    {"a lost B picture shown before an I picture of an open GOP", "I0 P3 B1 B2 I2o - B1 P5 B3", "y y y y y n y y y"},
    {"without B pictures", "I0 P1 P2 - P4 P5 I0 P1", "y y y n n n y y"},
    {"pictures before the first I picture after a sequence header", "P3 B1 B2 I0h P3 I0 P1", "L L L L L y y"},
    {"the leading B pictures of the first I picture of an open GOP are shown before it",
     "B7 B8 I2o B0 B1 P5 B3 B4", "L L y L L y y y"},
    {"lost frames in their place", "- - ? I2o - - P5 B3 - P6", "L L L y L L y y n y"},
    {"the first I picture of a closed GOP", "- I0 - P3 B1 B2", "L y n n n n"},
    {"temporal references that do not follow", "I0 P3 B1 B5 P6 I0 P1", "y y y n n y y"},
    {"a P picture before the reference before it", "I0 P3 B1 B2 P2 B4 I0", "y y y y n n y"},
    {"an I picture without a GOP header continues the numbering", "I0 P3 B1 B2 I6g B4 B5 P9 B7", "y y y y y y y y y"},
    {"the B pictures a closed GOP shows before its first I picture", "I2 B0 B1 P5 B3", "y y y y y"},
    {"one of them lost: its slot is before the first picture", "I2 - B1 P5 B3", "y L y y y"},
    {"after frames before the first I picture they are not taken", "- I2 B0 B1 P5 B3", "L y L L y y"},
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class DecodeChainTest : public ::testing::TestWithParam<ChainCase> {};

// The writer behind the engine sees the frames the engine refused as empty ones and takes the same pictures.
TEST_P(DecodeChainTest, PicturesADecoderShows) {
  const ChainCase& c = GetParam();
  std::istringstream frames(c.frames), expected(c.taken);
  CMpeg2DecodeChain engine, writer;
  size_t index = 0;
  for (std::string token, want; frames >> token && expected >> want; ++index) {
    SCOPED_TRACE(token + " at " + std::to_string(index));
    const Bytes frame = ChainFrame(token);
    const BOOL taken = engine.Take(frame.data(), frame.size());
    EXPECT_EQ(taken ? "y" : engine.RefusedBeforeFirstPicture() ? "L" : "n", want);
    EXPECT_EQ(writer.Take(frame.data(), taken ? frame.size() : 0), taken);
  }
  EXPECT_EQ(frames.rdbuf()->in_avail(), 0) << "more frames than expectations";
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodeChainTest, ::testing::ValuesIn(kChainCases),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

// Samples in decode order: "I0" an I picture of a closed GOP with temporal reference 0, "I2o" one of an open
// GOP, "P3", "B1", "-" a stand-in, and "h" before the first when frames came before it. Each expected slot is
// written as the slot and, for a stand-in, N (a P picture repeating the newer reference), O (a B picture
// repeating the older one), F (a B picture showing the newer one, where there is no older one) or B (the last B
// picture again); "x" a picture that cannot be shown in order.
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
    {"a closed GOP's B pictures shown before its I picture, the first lost", "I2 - B1 P5 B3 -", "2 0F 1 5 3 4B"},
    {"frames before a closed GOP whose B pictures are shown before its I picture",
     "h I2 - - - - P5 B3 B4", "0 1N 2N 3N 4N 7 5 6"},
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class DisplayOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(DisplayOrderTest, SlotsAndStandIns) {
  const OrderCase& c = GetParam();
  std::istringstream samples(c.samples), slots(c.slots);
  CMpeg2DisplayOrder order;
  for (std::string sample, expected; samples >> sample;) {
    if (sample == "h") {
      order.HoldSlotsBeforeFirstPicture();
      continue;
    }
    ASSERT_TRUE(slots >> expected);
    SCOPED_TRACE(sample + " at " + std::to_string(order.Decoded()));
    std::string got;
    if (sample == "-") {
      CMpeg2DisplayOrder::StandIn kind;
      LONGLONG slot = -1;
      ASSERT_TRUE(order.TakeStandIn(TRUE, &kind, &slot));
      got = std::to_string(slot) + (kind == CMpeg2DisplayOrder::StandIn::RepeatNewer         ? "N"
                                    : kind == CMpeg2DisplayOrder::StandIn::RepeatOlder       ? "O"
                                    : kind == CMpeg2DisplayOrder::StandIn::RepeatNewerBefore ? "F"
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
    // The newer reference again after the second picture; with B pictures, the older one (I0) before it, and the
    // newer one (P3) before it.
    std::vector<Bytes> stream = source.frames;
    if (c.bPictures) {
      stream.push_back(RepeatPicture(sequence, Mpeg2Repeat::OlderReference, source.frames[1]));
      stream.push_back(RepeatPicture(sequence, Mpeg2Repeat::NewerReferenceBefore, source.frames[1]));
    }
    stream.push_back(RepeatPicture(sequence, Mpeg2Repeat::NewerReference, source.frames[1]));
    const std::vector<std::string> pictures = DecodedPictures((folder / "repeat.m2v").string(), stream);
    ASSERT_EQ(pictures.size(), stream.size());
    EXPECT_NE(pictures[0], pictures.back());
    if (c.bPictures) {
      EXPECT_EQ(pictures[1], pictures[0]);   // I0, its repeat, P3 shown early, P3, P3's repeat
      EXPECT_EQ(pictures[2], pictures[3]);
      EXPECT_EQ(pictures[4], pictures[3]);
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
