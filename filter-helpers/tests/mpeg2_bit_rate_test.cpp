/*
 * Tests GetMpeg2BitRate. Hand-built sequence headers must give the expected rates. Other start
 * codes, short buffers and null pointers are refused with the output left untouched. Streams that
 * ffmpeg encodes at four rates must match the bit rate ffprobe reports.
 */
#include "Mpeg2BitRate.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<BYTE>;

// A sequence header with the 18-bit bit-rate field in bytes 8-10.
Bytes SequenceHeader(BYTE b8, BYTE b9, BYTE b10) {
  // Only bytes 8 to 10 vary; the start code and the other bytes stay fixed.
  return {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x00, 0x24, b8, b9, b10, 0x30};
}

TEST(GetMpeg2BitRate, ReadsTheField) {
  // The field is byte 8, byte 9 and the top two bits of byte 10, times 400. For example 0x7A,
  // 0x12, 0x00 give 0x7A12 << 2 = 125000, and 125000 × 400 = 50000000. A byte 10 of 0x40 sets only
  // the lowest field bit, giving 400.
  const struct {
    Bytes header;
    DWORD bitRate;
  } cases[] = {
      {SequenceHeader(0x7A, 0x12, 0x00), 50000000},
      {SequenceHeader(0x7A, 0x12, 0x3F), 50000000},   // bits below the field are not part of it
      {SequenceHeader(0x49, 0x3E, 0x23), 30000000},   // the default IMX header of the source pins
      {SequenceHeader(0xFF, 0xFF, 0xFF), 0x3FFFF * 400},
      {SequenceHeader(0x00, 0x00, 0x40), 400},
  };
  for (const auto& c : cases) {
    DWORD bitRate = 0;
    EXPECT_EQ(GetMpeg2BitRate(c.header.data(), DWORD(c.header.size()), &bitRate), S_OK);
    EXPECT_EQ(bitRate, c.bitRate);
  }
}

TEST(GetMpeg2BitRate, RefusesOtherStartCodesAndShortBuffers) {
  Bytes extension = SequenceHeader(0x7A, 0x12, 0x00);
  // Changing the fourth byte makes a different start code, which must give E_FAIL.
  extension[3] = 0xB5;
  const Bytes header = SequenceHeader(0x7A, 0x12, 0x00);
  DWORD bitRate = 123;
  EXPECT_EQ(GetMpeg2BitRate(extension.data(), DWORD(extension.size()), &bitRate), E_FAIL);
  // The field ends in byte 10; a header cut before it is not read past its end.
  const Bytes cut(header.begin(), header.begin() + 10);
  EXPECT_EQ(GetMpeg2BitRate(cut.data(), DWORD(cut.size()), &bitRate), E_FAIL);
  // A refused header leaves the output as it was.
  EXPECT_EQ(bitRate, 123u);
  // Eleven bytes are enough, because the twelfth byte is never needed.
  EXPECT_EQ(GetMpeg2BitRate(header.data(), 11, &bitRate), S_OK);
  EXPECT_EQ(GetMpeg2BitRate(nullptr, 12, &bitRate), E_POINTER);
  EXPECT_EQ(GetMpeg2BitRate(header.data(), 12, nullptr), E_POINTER);
}

std::string RunCommand(const std::string& command) {
  std::string output;
  // Reads stdout only. The encoder command folds stderr into it with 2>&1, so any error text fails
  // the check for empty output.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

TEST(GetMpeg2BitRate, AgreesWithFfprobe) {
  // The process id keeps parallel runs from sharing one file.
  const std::string path = testing::TempDir() + "mpeg2_bit_rate_" + std::to_string(getpid()) + ".m2v";
  for (const char* rate : {"8M", "30M", "50M", "80M"}) {
    SCOPED_TRACE(rate);
    // The target, minimum and maximum rates are set equal, and -y overwrites the file for each
    // rate.
    const std::string make = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 1 ") +
                             "-c:v mpeg2video -b:v " + rate + " -minrate " + rate + " -maxrate " + rate +
                             " -bufsize 4M -f mpeg2video " + path + " 2>&1";
    ASSERT_EQ(RunCommand(make), "");
    const std::string probe =
        RunCommand("ffprobe -v error -show_entries stream=bit_rate -of default=nw=1:nk=1 " + path);
    ASSERT_FALSE(probe.empty());

    std::ifstream file(path, std::ios::binary);
    const Bytes stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DWORD bitRate = 0;
    ASSERT_EQ(GetMpeg2BitRate(stream.data(), DWORD(stream.size()), &bitRate), S_OK);
    EXPECT_EQ(bitRate, std::stoul(probe));
  }
  // Reached only when every assertion passed.
  std::remove(path.c_str());
}

}  // namespace
