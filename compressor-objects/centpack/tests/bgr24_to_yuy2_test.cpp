// The BGR24 to YUY2 conversion: BT.709 studio-range values, its statuses, odd widths and row steps.
#include "Bgr24ToYuy2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// A width x height picture of one colour (blue, green, red).
Bytes Solid(int width, int height, BYTE b, BYTE g, BYTE r) {
  Bytes picture(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < picture.size(); i += 3) {
    picture[i] = b;
    picture[i + 1] = g;
    picture[i + 2] = r;
  }
  return picture;
}

Bytes Convert(const Bytes& picture, int width, int height) {
  Bytes out(static_cast<size_t>(width) * height * 2, 0xEE);
  EXPECT_EQ(ConvertBgr24ToYuy2(picture.data(), width * 3, out.data(), width * 2, width, height), 0);
  return out;
}

TEST(ConvertBgr24ToYuy2, GreyHasNoColourAndBlackAndWhiteReachTheStudioLimits) {
  for (int level : {0, 1, 17, 64, 128, 200, 254, 255}) {
    const Bytes out = Convert(Solid(6, 2, level, level, level), 6, 2);
    const int luma = (56284 * level + 0x108000) >> 16;
    for (size_t i = 0; i < out.size(); i += 2) {
      EXPECT_EQ(out[i], luma) << level;
      EXPECT_EQ(out[i + 1], 128) << level;
    }
  }
  EXPECT_EQ(Convert(Solid(2, 1, 0, 0, 0), 2, 1), (Bytes{16, 128, 16, 128}));
  EXPECT_EQ(Convert(Solid(2, 1, 255, 255, 255), 2, 1), (Bytes{235, 128, 235, 128}));
}

// The 75% colour bars, whose BT.709 values (Y, Cb, Cr) every HD reader expects; BT.601 ones would be off by
// up to 21 levels.
TEST(ConvertBgr24ToYuy2, SeventyFivePercentBarsGetTheirBt709Values) {
  struct Bar {
    BYTE b, g, r;
    int y, cb, cr;
  };
  const Bar bars[] = {
      {191, 191, 191, 180, 128, 128}, {0, 191, 191, 168, 44, 136}, {191, 191, 0, 145, 147, 44},
      {0, 191, 0, 133, 63, 52},       {191, 0, 191, 63, 193, 204}, {0, 0, 191, 51, 109, 212},
      {191, 0, 0, 28, 212, 120},      {0, 0, 0, 16, 128, 128},
  };
  for (const Bar& bar : bars) {
    const Bytes out = Convert(Solid(2, 1, bar.b, bar.g, bar.r), 2, 1);
    EXPECT_LE(std::abs(out[0] - bar.y), 1) << int(bar.b) << "," << int(bar.g) << "," << int(bar.r);
    EXPECT_LE(std::abs(out[1] - bar.cb), 1) << int(bar.b) << "," << int(bar.g) << "," << int(bar.r);
    EXPECT_LE(std::abs(out[3] - bar.cr), 1) << int(bar.b) << "," << int(bar.g) << "," << int(bar.r);
    EXPECT_EQ(out[0], out[2]);
  }
}

// Every colour difference is BT.709's rounded to nearest, pairs and an odd width's last pixel alike, so that no
// colour drifts by a fraction of a level: pairs of colours over the RGB cube against the exact formula.
TEST(ConvertBgr24ToYuy2, ColourDifferencesAreRoundedToNearest) {
  constexpr double kR = 0.2126, kB = 0.0722, kG = 1 - kR - kB;
  const auto exact = [&](double b, double g, double r) {
    const double y = kR * r + kG * g + kB * b;
    return std::pair{128 + 224.0 / 255 * (b - y) / (2 * (1 - kB)), 128 + 224.0 / 255 * (r - y) / (2 * (1 - kR))};
  };
  double worst = 0, sum = 0;
  int count = 0;
  std::mt19937 random(42);
  for (int i = 0; i < 20000; ++i) {
    Bytes in(9);
    for (BYTE& v : in) v = static_cast<BYTE>(random());
    Bytes out(6, 0xEE);
    ASSERT_EQ(ConvertBgr24ToYuy2(in.data(), 9, out.data(), 6, 3, 1), 0);
    const auto [cb0, cr0] = exact(in[0], in[1], in[2]);
    const auto [cb1, cr1] = exact(in[3], in[4], in[5]);
    const double cbLast = exact(in[6], in[7], in[8]).first;
    for (const double e : {out[1] - (cb0 + cb1) / 2, out[3] - (cr0 + cr1) / 2, out[5] - cbLast}) {
      worst = std::max(worst, std::abs(e));
      sum += e;
      ++count;
    }
  }
  // The coefficients' own rounding (to 1/65536) adds a hundredth at most.
  EXPECT_LE(worst, 0.51);
  EXPECT_LE(std::abs(sum / count), 0.02);
}

TEST(ConvertBgr24ToYuy2, RefusesNullBuffersAndTooSmallPictures) {
  Bytes in(64), out(64);
  EXPECT_EQ(ConvertBgr24ToYuy2(nullptr, 6, out.data(), 4, 2, 1), -8);
  EXPECT_EQ(ConvertBgr24ToYuy2(in.data(), 6, nullptr, 4, 2, 1), -8);
  EXPECT_EQ(ConvertBgr24ToYuy2(in.data(), 3, out.data(), 2, 1, 1), -6);
  EXPECT_EQ(ConvertBgr24ToYuy2(in.data(), 6, out.data(), 4, 2, 0), -6);
}

TEST(ConvertBgr24ToYuy2, AnOddWidthsLastPixelGivesItsLumaAndBlueDifference) {
  // Three pixels: a grey pair, then pure 75% blue alone.
  const Bytes in = {100, 100, 100, 100, 100, 100, 191, 0, 0};
  Bytes out(6, 0xEE);
  ASSERT_EQ(ConvertBgr24ToYuy2(in.data(), 9, out.data(), 6, 3, 1), 0);
  EXPECT_EQ(out[1], 128);
  EXPECT_LE(std::abs(out[4] - 28), 1);
  EXPECT_LE(std::abs(out[5] - 212), 1);
}

TEST(ConvertBgr24ToYuy2, RowStepsAreKeptAndANegativeOneReadsFromTheLastRowUp) {
  // Two rows: black over white, with a padded destination.
  Bytes in = Solid(2, 2, 0, 0, 0);
  for (int i = 6; i < 12; ++i) in[i] = 255;
  Bytes out(16, 0xEE);
  ASSERT_EQ(ConvertBgr24ToYuy2(in.data() + 6, -6, out.data(), 8, 2, 2), 0);
  EXPECT_EQ(out, (Bytes{235, 128, 235, 128, 0xEE, 0xEE, 0xEE, 0xEE, 16, 128, 16, 128, 0xEE, 0xEE, 0xEE, 0xEE}));
}

// Every processor variant gives the generic one's bytes: random pictures and the extremes of each channel, widths
// on both sides of the vector steps, rows read from the last up, each source row exactly as long as its pixels and
// the destination rows padded with guard bytes that no variant may touch.
TEST(ConvertBgr24ToYuy2, EveryVariantGivesTheGenericBytes) {
  const Bgr24ToYuy2Variant* variants[4] = {};
  const int count = Bgr24ToYuy2Variants(variants, 4);
  ASSERT_GE(count, 1);
  ASSERT_STREQ(variants[0]->name, "generic");
  if (count == 1) GTEST_SKIP() << "this processor runs the generic variant only";
  std::mt19937 random(7);
  constexpr int kHeight = 3, kGuard = 5;
  for (int width = 2; width <= 70; ++width) {
    for (int fill = 0; fill < 3; ++fill) {
      std::vector<Bytes> rows(kHeight, Bytes(static_cast<size_t>(width) * 3));
      for (Bytes& row : rows)
        for (BYTE& v : row) v = fill == 0 ? static_cast<BYTE>(random()) : fill == 1 ? 0 : 255;
      if (fill > 0) rows[1][0] = static_cast<BYTE>(255 - rows[1][0]);
      Bytes picture;
      for (const Bytes& row : rows) picture.insert(picture.end(), row.begin(), row.end());
      const int step = width * 2 + kGuard;
      Bytes expected(static_cast<size_t>(step) * kHeight, 0xEE);
      const BYTE* last = picture.data() + static_cast<size_t>(kHeight - 1) * width * 3;
      variants[0]->convert(last, -width * 3, expected.data(), step, width, kHeight);
      for (int v = 1; v < count; ++v) {
        Bytes out(expected.size(), 0xEE);
        variants[v]->convert(last, -width * 3, out.data(), step, width, kHeight);
        ASSERT_EQ(out, expected) << variants[v]->name << ", width " << width << ", fill " << fill;
      }
    }
  }
}

}  // namespace
