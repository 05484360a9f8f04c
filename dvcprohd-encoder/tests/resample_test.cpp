// Horizontal resampling to the coded width.
#include "test_support.h"

#include <gtest/gtest.h>

namespace centcore::test {
namespace {

struct Planes {
  std::vector<uint8_t> y, c1, c2;
};

// Runs the resampler on line 0 of a picture whose every line is `line` (packed, byte order 0 or 1).
Planes ResampleOneLine(CompressionType type, const std::vector<uint8_t>& line, int byteOrder) {
  Encoder e = Open(type);
  EncoderContext* context = ContextOf(e);
  // Argument 1 asks for the size of the input raster that the resampler reads.
  const size_t size = DVCPROHDGetImageSize(type, 1);
  AlignedBytes input = MakeAligned(size);
  // Every line of the picture is the same, so whichever lines the band reads, they hold `line`.
  for (size_t at = 0; at < size; at += line.size()) memcpy(input.get() + at, line.data(), line.size());
  context->input = input.get();
  context->byteOrder = byteOrder;
  BandJob job{0, context, nullptr};
  // Runs band 0 directly, without the worker pool.
  ResampleBand(&job);
  const int w = context->codedWidth;
  // The planar buffer holds all luma lines, then all lines of plane one at half width, then those
  // of plane two.
  const uint8_t* c1 = context->planar + w * context->lines;
  const uint8_t* c2 = c1 + w / 2 * context->lines;
  return {std::vector<uint8_t>(context->planar, context->planar + w), std::vector<uint8_t>(c1, c1 + w / 2),
          std::vector<uint8_t>(c2, c2 + w / 2)};
}

std::vector<uint8_t> PackedLine(CompressionType type, uint8_t y, uint8_t cb, uint8_t cr) {
  // Line length is the image size divided by its 720 or 1080 lines.
  std::vector<uint8_t> line(DVCPROHDGetImageSize(type, 1) / (type == DVCPROHD720p60 || type == DVCPROHD720p50 ? 720 : 1080));
  // In byte order 0 the pattern is Y, first chroma, Y, second chroma; the test below shows that
  // the first chroma byte lands in plane two.
  for (size_t i = 0; i < line.size(); i += 4) {
    line[i] = y;
    line[i + 1] = cb;
    line[i + 2] = y;
    line[i + 3] = cr;
  }
  return line;
}

TEST(Resample, FlatLinesKeepTheirValue) {
  const struct {
    uint8_t in, out;
  } cases[] = {{128, 128}, {0, 1}, {1, 1}, {16, 16}, {235, 235}, {255, 255}};
  for (CompressionType type : {DVCPROHD1080i60, DVCPROHD1080i50, DVCPROHD720p60})
    for (const auto& c : cases) {
      const Planes p = ResampleOneLine(type, PackedLine(type, c.in, c.in, c.in), 0);
      for (uint8_t v : p.y) ASSERT_EQ(v, c.out) << type << " in " << int(c.in);
      for (uint8_t v : p.c1) ASSERT_EQ(v, c.out) << type << " in " << int(c.in);
      for (uint8_t v : p.c2) ASSERT_EQ(v, c.out) << type << " in " << int(c.in);
    }
}

TEST(Resample, FirstChromaByteGoesToPlaneTwo) {
  for (CompressionType type : {DVCPROHD1080i60, DVCPROHD720p50}) {
    const Planes p = ResampleOneLine(type, PackedLine(type, 100, 60, 200), 0);
    EXPECT_EQ(p.y[17], 100);
    EXPECT_EQ(p.c2[17], 60);
    EXPECT_EQ(p.c1[17], 200);
  }
}

TEST(Resample, WhitePixelOnBlackOvershootsBelowBlack) {
  for (CompressionType type : {DVCPROHD1080i60, DVCPROHD1080i50, DVCPROHD720p60}) {
    std::vector<uint8_t> line = PackedLine(type, 16, 128, 128);
    // Luma sits at even bytes, so byte 600 is luma sample 300.
    line[2 * 300] = 255;  // luma sample 300
    const Planes p = ResampleOneLine(type, line, 0);
    uint8_t lowest = 255, highest = 0;
    for (uint8_t v : p.y) {
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
    // The filter rings below the black level next to the spike, while both ends of the line stay
    // at 16.
    EXPECT_LT(lowest, 16) << type;
    EXPECT_GT(highest, 16) << type;
    EXPECT_EQ(p.y.front(), 16) << type;
    EXPECT_EQ(p.y.back(), 16) << type;
  }
}

TEST(Resample, BothByteOrdersGiveTheSamePlanes) {
  for (CompressionType type : {DVCPROHD1080i60, DVCPROHD1080i50, DVCPROHD720p60}) {
    std::vector<uint8_t> yuyv = PackedLine(type, 0, 0, 0);
    for (size_t i = 0; i < yuyv.size(); i++) yuyv[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3));
    std::vector<uint8_t> uyvy(yuyv.size());
    // Swapping each byte pair turns the order-0 line into its order-1 form.
    for (size_t i = 0; i < yuyv.size(); i += 2) {
      uyvy[i] = yuyv[i + 1];
      uyvy[i + 1] = yuyv[i];
    }
    const Planes a = ResampleOneLine(type, yuyv, 0);
    const Planes b = ResampleOneLine(type, uyvy, 1);
    EXPECT_EQ(a.y, b.y) << type;
    EXPECT_EQ(a.c1, b.c1) << type;
    EXPECT_EQ(a.c2, b.c2) << type;
  }
}

// A luma ramp keeps its slope scaled by the resampling factor, away from the edges.
TEST(Resample, RampFollowsTheOutputPosition) {
  const struct {
    CompressionType type;
    double factor;
  } cases[] = {{DVCPROHD1080i60, 1.5}, {DVCPROHD1080i50, 4.0 / 3}, {DVCPROHD720p60, 4.0 / 3}};
  for (const auto& c : cases) {
    std::vector<uint8_t> line = PackedLine(c.type, 0, 128, 128);
    const int n = static_cast<int>(line.size() / 2);
    // Rises from 16 toward 216 across the n luma samples. Output sample i reads near input i *
    // factor; for 1080i60, a factor of 1.5 maps 1920 inputs to 1280 outputs.
    for (int i = 0; i < n; i++) line[2 * i] = static_cast<uint8_t>(16 + 200 * i / n);
    const Planes p = ResampleOneLine(c.type, line, 0);
    // Skips 40 samples at each end, where the filter reaches past the line.
    for (int i = 40; i < int(p.y.size()) - 40; i += 7) {
      const double expected = 16 + 200.0 * (i * c.factor) / n;
      // The tolerance allows for the integer rounding of both the input ramp and the filtered
      // output.
      EXPECT_NEAR(p.y[i], expected, 1.6) << c.type << " at " << i;
    }
  }
}

}  // namespace
}  // namespace centcore::test
