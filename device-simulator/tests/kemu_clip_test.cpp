// Clips as the device serves them: the header copy, the chunks (a video frame with what follows it), the
// frames a file's damage or fail record leaves out, and the chunks a PLAY range selects.
#include "KemuClip.h"

#include "testsupport/KemuStreamBuilder.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zarn::test;

// Byte i is (i*7 + seed) cut to 8 bits, so seed 2 gives 2, 9, 16, and so on. Payloads with
// different sizes or seeds differ, so a chunk shifted by one frame fails the comparison.
Bytes Payload(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 7 + seed);
  return bytes;
}

// Video frames with timecodes from 01:00:00:00 (or none), each followed by an audio frame.
CKemuStreamBuilder Clip(size_t frames, bool timecodes, double rate = 29.97) {
  KemuVideoTrackDesc video;
  video.frameRate = rate;
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(video).AddAudioTrack(KemuAudioTrackDesc());
  for (size_t i = 0; i < frames; ++i) {
    // Video frame i has a payload of 100+i bytes seeded i, with timecode 01:00:00:i or the word 0.
    // Its audio frame has 32 bytes seeded 100+i, so the two never share content.
    builder.AddVideoFrame(Payload(100 + i, (unsigned)i), timecodes ? KemuTimecodeWord(1, 0, 0, (unsigned)i) : 0);
    builder.AddAudioFrame("p16S", Payload(32, 100 + (unsigned)i));
  }
  return builder;
}

// Members are destroyed in reverse order, so the temporary folder outlives the clip opened from
// it.
struct OpenedClip {
  CTempFolder folder{"kemu-clip"};
  CKemuClip clip;
  Bytes file;
};

// The ASSERT inside this void helper only returns from Open, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop the whole test.
void Open(OpenedClip& opened, const Bytes& bytes) {
  opened.file = bytes;
  const std::string path = (opened.folder / "clip.kemu").string();
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  std::string error;
  ASSERT_TRUE(opened.clip.Open(path, &error)) << error;
}

Bytes ChunkBytes(const CKemuClip& clip, size_t index) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(clip.ReadChunk(index, &bytes));
  return bytes;
}

TEST(KemuClip, ChunksAreAVideoFrameWithTheFramesAfterIt) {
  OpenedClip opened;
  CKemuStreamBuilder builder = Clip(4, true);
  ASSERT_NO_FATAL_FAILURE(Open(opened, builder.Build()));
  const CKemuClip& clip = opened.clip;
  const Bytes header = builder.StreamHeader();
  // The header copy is 8 leading bytes plus the stream header, and it matches the file's start
  // byte for byte.
  ASSERT_EQ(clip.HeaderCopy().size(), 8 + header.size());
  EXPECT_TRUE(std::equal(clip.HeaderCopy().begin(), clip.HeaderCopy().end(), opened.file.begin()));
  EXPECT_TRUE(clip.HasAudio());
  EXPECT_NEAR(clip.FrameRate(), 29.97, 1e-9);

  ASSERT_EQ(clip.Chunks().size(), 4u);
  Bytes all;
  for (size_t i = 0; i < 4; ++i) {
    KemuFrameDesc video;
    video.payload = Payload(100 + i, (unsigned)i);
    video.sequence = (uint32_t)i;
    video.timecode = KemuTimecodeWord(1, 0, 0, (unsigned)i);
    KemuFrameDesc audio;
    audio.type = "audi";
    audio.format = "p16S";
    audio.sequence = (uint32_t)i;
    audio.payload = Payload(32, 100 + (unsigned)i);
    // Chunk i is expected to be video frame i followed by audio frame i, both with sequence i.
    Bytes expected = KemuFrameBytes(video, 2);
    const Bytes audioBytes = KemuFrameBytes(audio, 2);
    expected.insert(expected.end(), audioBytes.begin(), audioBytes.end());
    EXPECT_EQ(ChunkBytes(clip, i), expected) << "chunk " << i;
    EXPECT_EQ(clip.Chunks()[i].timecode, KemuTimecodeWord(1, 0, 0, (unsigned)i));
    const Bytes chunk = ChunkBytes(clip, i);
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  // Together the chunks are the file's frames.
  EXPECT_EQ(all, Bytes(opened.file.begin() + 8 + header.size(), opened.file.end()));
}

// A meta frame ahead of the first video frame joins chunk 0, so chunk 0 starts right after the
// header, at 8 plus the header size.
TEST(KemuClip, FramesBeforeTheFirstVideoFrameGoWithIt) {
  OpenedClip opened;
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(KemuVideoTrackDesc());
  builder.AddMetaFrame({MakePair("note", "x")});
  builder.AddVideoFrame(Payload(10, 1));
  builder.AddVideoFrame(Payload(10, 2));
  ASSERT_NO_FATAL_FAILURE(Open(opened, builder.Build()));
  ASSERT_EQ(opened.clip.Chunks().size(), 2u);
  EXPECT_EQ(opened.clip.Chunks()[0].offset, 8 + builder.StreamHeader().size());
  EXPECT_FALSE(opened.clip.HasAudio());
}

TEST(KemuClip, ServesNothingPastTheEndAFailRecordOrDamage) {
  struct Case {
    const char* what;
    Bytes bytes;
    size_t chunks;
  };
  Bytes truncated = Clip(3, false).Build();
  // Cutting 5 bytes breaks only the last audio frame; the third chunk still counts because its
  // video frame is whole.
  truncated.erase(truncated.end() - 5, truncated.end());   // the last audio frame runs past the end
  Bytes lyingLength = Clip(2, false).Build();
  Bytes huge = {0x7F, 0xFF, 0xFF, 0xFF};     // a frame header length past the file
  lyingLength.insert(lyingLength.end(), huge.begin(), huge.end());
  const Case cases[] = {
      {"end marker", Clip(2, false).AddEnd().AddVideoFrame(Payload(5, 0)).Build(), 2},
      {"fail record", Clip(2, false).AddFailRecord("cnct").AddVideoFrame(Payload(5, 0)).Build(), 2},
      {"truncated frame", truncated, 3},   // the third chunk keeps its whole video frame
      {"header length past the file", lyingLength, 2},
  };
  for (const Case& c : cases) {
    OpenedClip opened;
    ASSERT_NO_FATAL_FAILURE(Open(opened, c.bytes));
    EXPECT_EQ(opened.clip.Chunks().size(), c.chunks) << c.what;
  }

  CTempFolder folder("kemu-clip");
  // Each file must fail to open with a message: wrong magic, fewer than 8 bytes, and an 8-byte
  // file starting with KEMU that Open still refuses.
  for (const Bytes& bad : {Bytes{'K', 'E', 'M', 'X', 0, 0, 0, 0}, ToBytes("KEM"), Bytes{'K', 'E', 'M', 'U', 0, 0, 1, 0}}) {
    const std::string path = (folder / "bad.kemu").string();
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bad.data(), 1, bad.size(), f);
    fclose(f);
    CKemuClip clip;
    std::string error;
    EXPECT_FALSE(clip.Open(path, &error));
    EXPECT_FALSE(error.empty());
  }
}

// PlayRange is built as {has mark-in, mark-in, has mark-out, mark-out}, and Select returns the
// half-open chunk range [first, end). With timecodes, times are matched against frame timecodes: a
// mark-in of 00:59:00:00 clamps to 0, and a mark-out of 01:00:00:01 ends at 1. Without timecodes,
// times are frame positions from 0. A duration past the end clamps to 6, and an out before the in
// gives the empty range 4..4.
TEST(KemuClip, RangesSelectChunks) {
  struct Case {
    const char* what;
    bool timecodes;
    PlayRange range;
    size_t first, end;
  };
  auto at = [](int h, int m, int s, int f) { return SmpteTime{h, m, s, f}; };
  const Case cases[] = {
      {"a duration from the start", true, {false, {}, true, at(0, 0, 0, 3)}, 0, 3},
      {"a duration past the end", true, {false, {}, true, at(0, 0, 10, 0)}, 0, 6},
      {"timecodes in and out", true, {true, at(1, 0, 0, 2), true, at(1, 0, 0, 4)}, 2, 4},
      {"a mark-in before the clip", true, {true, at(0, 59, 0, 0), true, at(1, 0, 0, 1)}, 0, 1},
      {"no mark-out", true, {true, at(1, 0, 0, 4), false, {}}, 4, 6},
      {"positions without timecodes", false, {true, at(0, 0, 0, 1), true, at(0, 0, 0, 3)}, 1, 3},
      {"a mark-out before the mark-in", false, {true, at(0, 0, 0, 4), true, at(0, 0, 0, 2)}, 4, 4},
      {"negative fields count as 0", false, {true, at(0, 0, 0, -1), true, at(0, 0, 0, -1)}, 0, 0},
  };
  OpenedClip timecoded, plain;
  ASSERT_NO_FATAL_FAILURE(Open(timecoded, Clip(6, true).Build()));
  ASSERT_NO_FATAL_FAILURE(Open(plain, Clip(6, false).Build()));
  for (const Case& c : cases) {
    // Both outputs start at 99 to show Select writes them in every case.
    size_t first = 99, end = 99;
    (c.timecodes ? timecoded : plain).clip.Select(c.range, &first, &end);
    EXPECT_EQ(first, c.first) << c.what;
    EXPECT_EQ(end, c.end) << c.what;
  }
  // A duration counts frames at the nominal rate: one second of PAL is 25 frames.
  OpenedClip pal;
  ASSERT_NO_FATAL_FAILURE(Open(pal, Clip(30, false, 25.0).Build()));
  size_t first, end;
  // At 25.0 fps, a duration of 00:00:01:00 becomes 25 frames, so end is 25 of the clip's 30
  // chunks.
  pal.clip.Select({false, {}, true, at(0, 0, 1, 0)}, &first, &end);
  EXPECT_EQ(end, 25u);
}

}  // namespace
