// The fixture reader against the fixture builder: frames, their pairs and payloads, and each way a stream ends.
#include "testsupport/KemuStreamReader.h"

#include <gtest/gtest.h>

namespace zarn::test {
namespace {

CKemuStreamBuilder TwoFrames(uint32_t version) {
  CKemuStreamBuilder builder(version);
  builder.AddVideoTrack({}).AddAudioTrack({});
  builder.AddVideoFrame(Bytes(300, 0xAB), KemuTimecodeWord(1, 2, 3, 4), {MakePair("meta_atom", "x")});
  builder.AddAudioFrame("p16S", Bytes(64, 0x11));
  return builder;
}

TEST(KemuStreamReader, ReadsWhatTheBuilderWrote) {
  for (uint32_t version : {1u, 2u, 3u}) {
    CKemuStreamBuilder builder = TwoFrames(version);
    builder.AddEnd().AddRaw(Bytes(100, 0));
    const Bytes bytes = builder.Build();
    KemuReadStream stream;
    std::string why;
    ASSERT_TRUE(ReadKemuStream(bytes, &stream, &why)) << why;
    EXPECT_EQ(stream.version, version);
    EXPECT_EQ(stream.headerCopy.size(), 8 + builder.StreamHeader().size());
    ASSERT_EQ(stream.frames.size(), 2u);
    EXPECT_EQ(stream.frames[0].type, "vide");
    EXPECT_EQ(stream.frames[0].offset, stream.headerCopy.size());
    EXPECT_EQ(stream.frames[0].timecode, KemuTimecodeWord(1, 2, 3, 4));
    EXPECT_EQ(stream.frames[0].payload, Bytes(300, 0xAB));
    EXPECT_EQ(stream.frames[0].pairs.size(), version >= 2 ? 1u : 0u);
    EXPECT_EQ(stream.frames[1].format, "p16S");
    EXPECT_EQ(stream.frames[1].offset, stream.frames[0].offset + stream.frames[0].size);
    EXPECT_EQ(stream.end, KemuStreamEnd::ZeroHeader);
    EXPECT_EQ(stream.endOffset, stream.frames[1].offset + stream.frames[1].size);
  }
}

TEST(KemuStreamReader, StopsAtAFailRecordAndNamesEveryOtherEnd) {
  CKemuStreamBuilder failed = TwoFrames(2);
  failed.AddRaw(KemuFailRecordBytes("cnct")).AddVideoFrame(Bytes(10, 1));
  KemuReadStream stream;
  std::string why;
  ASSERT_TRUE(ReadKemuStream(failed.Build(), &stream, &why));
  EXPECT_EQ(stream.end, KemuStreamEnd::FailRecord);
  EXPECT_EQ(stream.failReason, "cnct");
  ASSERT_EQ(stream.frames.size(), 3u);
  EXPECT_EQ(stream.frames[2].size, 65u);

  const Bytes whole = TwoFrames(2).Build();
  ASSERT_TRUE(ReadKemuStream(whole, &stream, &why));
  EXPECT_EQ(stream.end, KemuStreamEnd::EndOfData);
  // Every shorter copy is read as far as it goes, never past its end.
  const size_t header = stream.headerCopy.size();
  for (size_t n = 0; n < whole.size(); n++) {
    const Bytes prefix(whole.begin(), whole.begin() + n);
    const bool read = ReadKemuStream(prefix, &stream, &why);
    EXPECT_EQ(read, n >= header) << n;
    if (read) {
      EXPECT_TRUE(stream.end == KemuStreamEnd::Truncated || stream.end == KemuStreamEnd::EndOfData) << n;
    }
  }
}

}  // namespace
}  // namespace zarn::test
