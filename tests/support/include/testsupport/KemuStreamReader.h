// Reads KEMU streams and files for tests, byte by byte from the format's layout: the judge of what a recorder
// wrote. It shares no code with the production reader (nor with the builder beside it), so that a test of a
// writer does not rest on the code the system reads with.
#pragma once

#include "testsupport/KemuStreamBuilder.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zarn::test {

struct KemuReadFrame {
  size_t offset = 0;   // of its length word in the stream
  size_t size = 0;     // the length word, the header and the payload
  uint8_t flag = 0;
  std::string type;
  std::string format;
  uint32_t sequence = 0;
  std::vector<KemuPair> pairs;
  uint32_t timecode = 0;   // video frames only
  Bytes payload;
};

enum class KemuStreamEnd {
  ZeroHeader,   // a header length of 0: the padding behind the last frame
  EndOfData,    // the bytes ended after a whole frame
  FailRecord,   // a frame with payload length 0 and a "fail" pair; the last of the frames
  Truncated,    // a frame runs past the bytes
};

struct KemuReadStream {
  Bytes headerCopy;   // "KEMU", the header length and the stream header, as the stream begins
  uint32_t version = 0;
  std::vector<KemuReadFrame> frames;
  KemuStreamEnd end = KemuStreamEnd::EndOfData;
  std::string failReason;   // the fail record's value ("disk", "cnct")
  size_t endOffset = 0;     // where the frames end: the zero length word, the data's end, or behind a fail record
};

// Reads the stream; false, with the reason, when the bytes do not begin with "KEMU" and a whole stream header.
bool ReadKemuStream(std::span<const uint8_t> bytes, KemuReadStream* pStream, std::string* pWhy);

Bytes ReadFileBytes(const std::filesystem::path& path);

}  // namespace zarn::test
