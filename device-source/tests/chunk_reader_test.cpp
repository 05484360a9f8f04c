// The chunk parser of the data connection, fed byte streams cut in every way receives can cut them.
#include "ChunkReader.h"

#include "PeerConnection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t size, unsigned seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 31 + seed);
  return bytes;
}

struct Outcome {
  std::vector<Bytes> chunks;
  bool corrupt = false;
  bool atBoundary = false;
};

// Feeds stream in the pieces given (sizes; the last one repeats), delivering every complete chunk after
// each piece as the receiver does.
Outcome Feed(const Bytes& stream, const std::vector<size_t>& pieces, size_t capacity) {
  std::vector<BYTE> buffer(capacity);
  CChunkReader reader(buffer.data(), capacity);
  Outcome outcome;
  size_t at = 0, piece = 0;
  while (at < stream.size()) {
    const size_t size = std::min({pieces[std::min(piece++, pieces.size() - 1)], stream.size() - at, reader.Room()});
    if (size == 0) break;
    std::memcpy(reader.FreeSpace(), stream.data() + at, size);
    reader.Received(size);
    at += size;
    BYTE* payload;
    DWORD length;
    ChunkParse parse;
    while ((parse = reader.Next(&payload, &length)) == ChunkParse::Complete) {
      EXPECT_GE(payload, buffer.data());
      EXPECT_LE(payload + length, buffer.data() + capacity);
      outcome.chunks.emplace_back(payload, payload + length);
      reader.Consume(nullptr);
    }
    if (parse == ChunkParse::Corrupt) {
      outcome.corrupt = true;
      return outcome;
    }
  }
  outcome.atBoundary = reader.AtChunkBoundary();
  return outcome;
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST(ChunkReaderTest, TheLengthLineAfterASkippedLineEndIsFound) {
  // 1A, 26 bytes, CR LF, 100, 256 bytes.
  const Bytes first = Pattern(26, 1), second = Pattern(256, 2);
  Bytes stream = Text("1A\r\n");
  stream.insert(stream.end(), first.begin(), first.end());
  const Bytes line = Text("\r\n100\r\n");
  stream.insert(stream.end(), line.begin(), line.end());
  stream.insert(stream.end(), second.begin(), second.end());
  const Outcome outcome = Feed(stream, {stream.size()}, 4096);
  EXPECT_FALSE(outcome.corrupt);
  EXPECT_EQ(outcome.chunks, (std::vector<Bytes>{first, second}));
  EXPECT_TRUE(outcome.atBoundary);
}

TEST(ChunkReaderTest, EveryCutOfAStreamDeliversTheSameChunksInOrder) {
  const std::vector<Bytes> payloads = {Pattern(1, 3), Pattern(2, 4), Pattern(15, 5), Pattern(16, 6), Pattern(200, 7),
                                       Pattern(3, 8)};
  const Bytes stream = zarn::test::ChunkStream(payloads, true);
  // One cut anywhere, two cuts anywhere, and one byte at a time.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    const Outcome outcome = Feed(stream, {cut, stream.size()}, 1024);
    ASSERT_EQ(outcome.chunks, payloads) << "cut at " << cut;
    EXPECT_TRUE(outcome.atBoundary);
    for (size_t second = 1; cut < 40 && second < 40; ++second)
      ASSERT_EQ(Feed(stream, {cut, second, stream.size()}, 1024).chunks, payloads) << cut << " " << second;
  }
  EXPECT_EQ(Feed(stream, {1}, 1024).chunks, payloads);
}

TEST(ChunkReaderTest, ASmallLastChunkIsDeliveredAsSoonAsItIsWhole) {
  // A chunk of a few bytes, alone in the buffer, goes out without waiting for more data.
  const Outcome outcome = Feed(Text("3\r\nabc\r\n"), {8}, 64);
  EXPECT_EQ(outcome.chunks, std::vector<Bytes>{Text("abc")});
  EXPECT_TRUE(outcome.atBoundary);
}

TEST(ChunkReaderTest, ChunksUpToTheBufferAndOneByteMore) {
  const size_t capacity = 4096;
  const size_t line = 5;   // "FFB\r\n"
  const Bytes fits = Pattern(capacity - line, 9);
  Outcome outcome = Feed(zarn::test::ChunkStream({fits}), {1000}, capacity);
  EXPECT_FALSE(outcome.corrupt);
  EXPECT_EQ(outcome.chunks, std::vector<Bytes>{fits});
  outcome = Feed(zarn::test::ChunkStream({Pattern(capacity - line + 1, 9)}), {1000}, capacity);
  EXPECT_TRUE(outcome.corrupt);
  EXPECT_TRUE(outcome.chunks.empty());
}

TEST(ChunkReaderTest, CorruptAndIncompleteStreams) {
  struct Case {
    const char* name;
    std::string stream;
    size_t chunks;
    bool corrupt;
    bool atBoundary;
  };
  const Case cases[] = {
      {"zero length", "0\r\n\r\n", 0, true, false},
      {"empty length line", "2\r\nab\r\n\r\n\r\nxy", 1, true, false},
      {"nine digits", "000000001\r\nx", 0, true, false},
      {"length line without end", "123456789", 0, true, false},
      {"eight digits", "00000001\r\nx", 1, false, true},
      {"other characters count as 0", "1G\r\n" + std::string(16, 'q'), 1, false, true},
      {"cut inside a payload", "5\r\nab", 0, false, false},
      {"cut inside a length line", "2\r\nab\r\n1", 1, false, false},
      {"a lone CR after a payload", "2\r\nab\r", 1, false, true},
      {"a CR that is no line end", "2\r\nab\rx", 1, false, false},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Feed(Text(c.stream), {1}, 64);
    EXPECT_EQ(outcome.chunks.size(), c.chunks) << c.name;
    EXPECT_EQ(outcome.corrupt, c.corrupt) << c.name;
    if (!c.corrupt) {
      EXPECT_EQ(outcome.atBoundary, c.atBoundary) << c.name;
    }
  }
}

TEST(ChunkReaderTest, TheRestMovesToTheBufferTheConsumerHandsBack) {
  std::vector<BYTE> first(64), second(64);
  CChunkReader reader(first.data(), 64);
  const Bytes stream = zarn::test::ChunkStream({Text("abc"), Text("defg")});
  std::memcpy(reader.FreeSpace(), stream.data(), stream.size());
  reader.Received(stream.size());
  BYTE* payload;
  DWORD length;
  ASSERT_EQ(reader.Next(&payload, &length), ChunkParse::Complete);
  reader.Consume(second.data());
  EXPECT_EQ(reader.Buffer(), second.data());
  ASSERT_EQ(reader.Next(&payload, &length), ChunkParse::Complete);
  EXPECT_EQ(payload, second.data() + 5);   // after the CR LF that ended "abc" and "4\r\n"
  EXPECT_EQ(Bytes(payload, payload + length), Text("defg"));
}

}  // namespace
