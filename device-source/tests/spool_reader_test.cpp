// Reading the spool back: contiguous pieces out of whole blocks, wherever they fall in the window, and the
// KEMU frames in them, checked against streams made by the test's own builder.
#include "SpoolReader.h"

#include "testsupport/KemuStreamBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

using namespace zarn::test;

constexpr DWORD kBlock = win32::kSectorSize;
constexpr DWORD kBlocks = 3;
constexpr DWORD kMaxRequest = 2 * kBlock;

Bytes Pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 13 + seed * 5 + (i >> 8));
  return bytes;
}

// A spool in memory: whole blocks while there are bytes, a short one at the end. available bounds what
// is "on disk" so far.
class CMemorySpool {
 public:
  explicit CMemorySpool(Bytes bytes) : m_bytes(std::move(bytes)), m_available(m_bytes.size()) {}

  CSpoolReader::FetchBlock Fetch() {
    return [this](BYTE* block, DWORD size) {
      const size_t n = std::min<size_t>(size, m_available - std::min(m_at, m_available));
      if (n) std::memcpy(block, m_bytes.data() + m_at, n);
      m_at += n;
      ++m_fetches;
      return (DWORD)n;
    };
  }
  void SetAvailable(size_t n) { m_available = n; }
  int Fetches() const { return m_fetches; }

 private:
  Bytes m_bytes;
  size_t m_at = 0;
  size_t m_available;
  int m_fetches = 0;
};

Bytes Piece(const BYTE* p, size_t n) { return Bytes(p, p + n); }

TEST(SpoolReaderTest, PiecesComeOutContiguousWhereverTheyFallInTheWindow) {
  struct Case {
    const char* name;
    std::vector<DWORD> requests;
  };
  const Case cases[] = {
      {"within the first block", {4, 100, 3000}},
      {"across each block boundary", {4000, 200, 4000, 200, 4000}},
      // The window holds three blocks: the piece runs from the end of the last into the first.
      {"from 100 bytes before the window's end", {kMaxRequest, kBlock - 100, 5000}},
      {"largest pieces, back to back", {kMaxRequest, kMaxRequest, kMaxRequest, kMaxRequest}},
      {"one byte at a time over a boundary", {kBlock - 2, 1, 1, 1, 1}},
      {"nothing at all", {0, 10, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t total = 0;
    for (DWORD n : c.requests) total += n;
    const Bytes stream = Pattern(total + 3 * kBlock, 1);
    CMemorySpool spool(stream);
    CSpoolReader reader(kBlock, kBlocks, kMaxRequest, spool.Fetch());
    ASSERT_TRUE(reader.IsValid());
    size_t at = 0;
    for (DWORD n : c.requests) {
      const BYTE* p = reader.Read(n);
      ASSERT_NE(p, nullptr) << "at " << at;
      ASSERT_TRUE(Piece(p, n) == Bytes(stream.begin() + (long)at, stream.begin() + (long)(at + n))) << "at " << at;
      at += n;
    }
  }
}

TEST(SpoolReaderTest, RandomPiecesOfALongStreamComeOutInOrder) {
  const Bytes stream = Pattern(400 * kBlock, 2);
  CMemorySpool spool(stream);
  CSpoolReader reader(kBlock, kBlocks, kMaxRequest, spool.Fetch());
  std::mt19937 random(3);
  size_t at = 0;
  while (true) {
    const DWORD n = random() % (kMaxRequest + 1);
    if (at + n > stream.size()) break;
    const BYTE* p = reader.Read(n);
    ASSERT_NE(p, nullptr) << "at " << at;
    ASSERT_EQ(std::memcmp(p, stream.data() + at, n), 0) << "at " << at;
    at += n;
  }
}

TEST(SpoolReaderTest, WhatCannotBeHadIsNullAndLeavesThePositionWhereItWas) {
  const Bytes stream = Pattern(6 * kBlock, 4);
  CMemorySpool spool(stream);
  CSpoolReader reader(kBlock, kBlocks, kMaxRequest, spool.Fetch());
  // More than a request may take.
  EXPECT_EQ(reader.Read(kMaxRequest + 1), nullptr);
  // Not on disk yet: nothing is consumed, and the same bytes come once they are there.
  spool.SetAvailable(0);
  EXPECT_EQ(reader.Read(10), nullptr);
  spool.SetAvailable(stream.size());
  const BYTE* peeked = reader.Peek(10);
  ASSERT_NE(peeked, nullptr);
  EXPECT_TRUE(Piece(peeked, 10) == Bytes(stream.begin(), stream.begin() + 10));
  const BYTE* p = reader.Read(10);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(Piece(p, 10) == Bytes(stream.begin(), stream.begin() + 10));
  EXPECT_TRUE(reader.Skip(kBlock));
  p = reader.Read(5);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(Piece(p, 5) == Bytes(stream.begin() + kBlock + 10, stream.begin() + kBlock + 15));
}

TEST(SpoolReaderTest, AShortBlockLosesTheReadPositionAfterItsBytes) {
  const Bytes stream = Pattern(kBlock + 512, 5);
  CMemorySpool spool(stream);
  CSpoolReader reader(kBlock, kBlocks, kMaxRequest, spool.Fetch());
  const BYTE* p = reader.Read(kBlock + 512);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(Piece(p, stream.size()) == stream);
  const int fetches = spool.Fetches();
  EXPECT_EQ(reader.Read(1), nullptr);
  EXPECT_EQ(spool.Fetches(), fetches);   // nothing after a short block is read
}

// A stream of three frames after the header, as the device sends them.
struct FrameStream {
  Bytes bytes;   // the frames only
  Bytes video, audio;
  Bytes blob;
};

FrameStream MakeFrames(size_t videoBytes, size_t audioBytes) {
  FrameStream frames;
  frames.video = Pattern(videoBytes, 6);
  frames.audio = Pattern(audioBytes, 7);
  CMetadataBlobBuilder blob;
  blob.AddTime(1, 2, 3, 4, false);
  frames.blob = blob.Build();
  KemuFrameDesc video;
  video.format = "dvc ";
  video.sequence = 0;
  video.timecode = KemuTimecodeWord(1, 2, 3, 4);
  video.pairs = {{ToBytes("meta_atom"), frames.blob}};
  video.payload = frames.video;
  KemuFrameDesc audio;
  audio.type = "audi";
  audio.format = "p16S";
  audio.payload = frames.audio;
  KemuFrameDesc meta;
  meta.type = "meta";
  meta.format = "meta";
  for (const KemuFrameDesc* frame : {&video, &audio, &meta}) {
    const Bytes one = KemuFrameBytes(*frame, 2);
    frames.bytes.insert(frames.bytes.end(), one.begin(), one.end());
  }
  return frames;
}

TEST(SpoolReaderTest, FramesAreReadWithTheirHeadersAndPayloads) {
  const FrameStream frames = MakeFrames(5000, 700);
  CMemorySpool spool(frames.bytes);
  CSpoolReader reader(kBlock, kBlocks, kMaxRequest, spool.Fetch());
  Bytes buffer(kMaxRequest);
  CKEMUFrameHeader header;
  DWORD copied = 0;
  ASSERT_EQ(reader.ReadFrame(2, &header, buffer.data(), (DWORD)buffer.size(), &copied), KEMU_TYPE_VIDEO);
  EXPECT_TRUE(Piece(buffer.data(), copied) == frames.video);
  EXPECT_EQ(header.m_timecode, KemuTimecodeWord(1, 2, 3, 4));
  ASSERT_EQ(header.m_pairs.size(), 1u);
  EXPECT_TRUE(Piece(header.m_pairs[0].Value(), header.m_pairs[0].m_valueLength) == frames.blob);
  ASSERT_EQ(reader.ReadFrame(2, &header, buffer.data(), (DWORD)buffer.size(), &copied), KEMU_TYPE_AUDIO);
  EXPECT_TRUE(Piece(buffer.data(), copied) == frames.audio);
  EXPECT_EQ(reader.ReadFrame(2, &header, buffer.data(), (DWORD)buffer.size(), &copied), KEMU_TYPE_META);
  EXPECT_EQ(copied, 0u);
}

TEST(SpoolReaderTest, TheStreamHeaderIsPassedOverWhenThereIsOne) {
  const FrameStream frames = MakeFrames(200, 30);
  CKemuStreamBuilder builder;
  builder.AddVideoTrack(KemuVideoTrackDesc()).AddAudioTrack(KemuAudioTrackDesc());
  Bytes withHeader = builder.Build();
  withHeader.insert(withHeader.end(), frames.bytes.begin(), frames.bytes.end());
  for (const Bytes* stream : std::initializer_list<const Bytes*>{&withHeader, &frames.bytes}) {
    CMemorySpool spool(*stream);
    CSpoolReader reader(kBlock, kBlocks, kMaxRequest, spool.Fetch());
    reader.SkipStreamHeader();
    Bytes buffer(kMaxRequest);
    CKEMUFrameHeader header;
    DWORD copied = 0;
    ASSERT_EQ(reader.ReadFrame(2, &header, buffer.data(), (DWORD)buffer.size(), &copied), KEMU_TYPE_VIDEO);
    EXPECT_TRUE(Piece(buffer.data(), copied) == frames.video);
  }
}

TEST(SpoolReaderTest, APayloadLargerThanItsBufferIsCutAndTheNextFrameStillFollows) {
  // The audio frame is larger than the largest request and than its buffer.
  const FrameStream frames = MakeFrames(100, 3 * kMaxRequest + 3);
  CMemorySpool spool(frames.bytes);
  CSpoolReader reader(kBlock, kBlocks, kMaxRequest, spool.Fetch());
  Bytes buffer(1000 + 8, 0xEE);
  CKEMUFrameHeader header;
  DWORD copied = 0;
  ASSERT_EQ(reader.ReadFrame(2, &header, buffer.data(), 1000, &copied), KEMU_TYPE_VIDEO);
  ASSERT_EQ(reader.ReadFrame(2, &header, buffer.data(), 1000, &copied), KEMU_TYPE_AUDIO);
  EXPECT_EQ(copied, 1000u);
  EXPECT_EQ(header.m_payloadLength, frames.audio.size());
  EXPECT_TRUE(Piece(buffer.data(), 1000) == Bytes(frames.audio.begin(), frames.audio.begin() + 1000));
  EXPECT_EQ(buffer[1000], 0xEE);   // nothing written past the buffer
  EXPECT_EQ(reader.ReadFrame(2, &header, buffer.data(), 1000, &copied), KEMU_TYPE_META);
}

TEST(SpoolReaderTest, WhatIsNoFrameGivesNoneAndAnEmptyHeader) {
  const FrameStream frames = MakeFrames(300, 40);
  const size_t videoLength = 4 + ((size_t)frames.bytes[0] << 24 | (size_t)frames.bytes[1] << 16 |
                                  (size_t)frames.bytes[2] << 8 | frames.bytes[3]) + 300;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"zeros after the last frame", Bytes(64, 0)},
      {"a header length above the limit", {0x7F, 0xFF, 0xFF, 0xFF, 0, 'v', 'i', 'd', 'e'}},
      {"a type that is no media", Bytes()},
  };
  cases[2].bytes = KemuFrameBytes([] {
    KemuFrameDesc fail;
    fail.type = "fail";
    fail.format = "fail";
    return fail;
  }(), 2);
  // Every shorter prefix of a whole frame: the frame's bytes never all came.
  for (size_t cut = 0; cut < videoLength; cut += cut < 80 ? 1 : 37)
    cases.push_back({"a cut frame", Bytes(frames.bytes.begin(), frames.bytes.begin() + (long)cut)});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.bytes.size()) + " bytes");
    CMemorySpool spool(c.bytes);
    CSpoolReader reader(kBlock, kBlocks, kMaxRequest, spool.Fetch());
    Bytes buffer(kMaxRequest);
    CKEMUFrameHeader header;
    header.m_type = KEMU_TYPE_VIDEO;
    DWORD copied = 99;
    EXPECT_EQ(reader.ReadFrame(2, &header, buffer.data(), (DWORD)buffer.size(), &copied), 0u);
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(header.m_type, 0u);
    EXPECT_EQ(header.m_payloadLength, 0u);
  }
}

}  // namespace
