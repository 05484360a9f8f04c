/*
 * Checks the public entry points against bad or edge arguments. The size queries return -1 for
 * unknown types and raster flags, open rejects unknown types and clamps thread counts, and encode
 * refuses bad arguments without writing. Close accepts only open encoders, and repeated open and
 * close cycles are exercised.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace centcore::test {
namespace {

TEST(SizeQueries, AnswerFromTheFormatTable) {
  struct Case {
    int type;
    int compressSize;
    int image0;
    int image1;
  };
  // Image sizes are two bytes per pixel. For example, 2764800 = 1280 × 1080 × 2 at the coded width
  // and 4147200 = 1920 × 1080 × 2 at full raster. Unknown types give -1 everywhere.
  const Case cases[] = {
      {20, 480000, 2764800, 4147200},
      {52, 576000, 3110400, 4147200},
      {24, 240000, 1382400, 1843200},
      {56, 288000, 1382400, 1843200},
      {21, -1, -1, -1},
      {0, -1, -1, -1},
      {-20, -1, -1, -1},
  };
  for (const Case& c : cases) {
    const auto type = static_cast<CompressionType>(c.type);
    EXPECT_EQ(DVCPROHDGetCompressSize(type), c.compressSize) << c.type;
    EXPECT_EQ(DVCPROHDGetImageSize(type, 0), c.image0) << c.type;
    EXPECT_EQ(DVCPROHDGetImageSize(type, 1), c.image1) << c.type;
    // Only 0 and 1 are accepted as the raster flag, for every type.
    EXPECT_EQ(DVCPROHDGetImageSize(type, 2), -1) << c.type;
    EXPECT_EQ(DVCPROHDGetImageSize(type, -1), -1) << c.type;
  }
}

TEST(Open, RefusesAnUnknownType) {
  for (int type : {0, 21, 25, 53, 57, 100, -1}) EXPECT_EQ(DVCPROHDOpenEncoder(static_cast<CompressionType>(type), 1), nullptr);
}

TEST(Open, ThreadCountsOutsideTheRangeBecomeOne) {
  const struct {
    int asked;
    int got;
  } cases[] = {{0, 1}, {-3, 1}, {33, 1}, {1000, 1}, {1, 1}, {7, 7}, {32, 32}};
  for (const auto& c : cases) {
    Encoder e = Open(DVCPROHD720p60, c.asked);
    ASSERT_TRUE(e) << c.asked;
    EXPECT_EQ(PoolThreadCount(static_cast<EncoderHandle*>(e.get())->pool), c.got) << c.asked;
  }
}

TEST(Encode, RejectsBadArgumentsAndWritesNothing) {
  Encoder e = Open(DVCPROHD720p60);
  ASSERT_TRUE(e);
  // The input is filled with 128 and the output with 0x5A, each with 16 spare bytes.
  AlignedBytes input = MakeAligned(DVCPROHDGetImageSize(DVCPROHD720p60, 1) + 16, 128);
  AlignedBytes output = MakeAligned(DVCPROHDGetCompressSize(DVCPROHD720p60) + 16, 0x5A);
  uint8_t* in = input.get();
  uint8_t* out = output.get();
  const struct {
    const char* what;
    void* handle;
    uint8_t* input;
    uint8_t* output;
    int byteOrder;
    int fullRaster;
  } cases[] = {
      {"null handle", nullptr, in, out, 0, 0},
      {"null input", e.get(), nullptr, out, 0, 0},
      {"null output", e.get(), in, nullptr, 0, 0},
      {"input off 16-byte boundary", e.get(), in + 4, out, 0, 0},
      {"output 8 bytes past a boundary", e.get(), in, out + 8, 0, 0},
      {"byte order 2", e.get(), in, out, 2, 0},
      {"byte order -1", e.get(), in, out, -1, 0},
      {"full raster 2", e.get(), in, out, 0, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DVCPROHDEncodeAFrame(c.handle, c.input, c.output, 0, c.byteOrder, c.fullRaster), 1) << c.what;
    // Every output byte, including the spare ones, must still be 0x5A.
    for (int i = 0; i < DVCPROHDGetCompressSize(DVCPROHD720p60) + 16; i++)
      ASSERT_EQ(out[i], 0x5A) << c.what << " wrote byte " << i;
  }
  // The same buffers with byte order 1 and full raster 1 are accepted and return 0.
  EXPECT_EQ(DVCPROHDEncodeAFrame(e.get(), in, out, 0, 1, 1), 0);
}

TEST(Close, RefusesWhatIsNotAnOpenEncoder) {
  EXPECT_EQ(DVCPROHDCloseEncoder(nullptr), 1);
  // A handle with null members is refused with 1.
  EncoderHandle noContext{20, nullptr, nullptr};
  EXPECT_EQ(DVCPROHDCloseEncoder(&noContext), 1);
  void* h = DVCPROHDOpenEncoder(DVCPROHD1080i50, 4);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(DVCPROHDCloseEncoder(h), 0);
}

TEST(Close, ManyOpenCloseCyclesLeaveNothingBehind) {
  // Leaks and unjoined threads show up under the sanitizer build.
  for (int i = 0; i < 100; i++) {
    // Cycles through all four types and 1 to 8 threads.
    void* h = DVCPROHDOpenEncoder(kAllTypes[i % 4], 1 + i % 8);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DVCPROHDCloseEncoder(h), 0);
  }
}

}  // namespace
}  // namespace centcore::test
