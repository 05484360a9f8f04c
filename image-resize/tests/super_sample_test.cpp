/*
 * Tests the super-sampling resize, which averages each destination pixel over its box of xRatio by
 * yRatio source pixels (the ratios being the reciprocals of the factors). It is reached both
 * through SuperSampleResize and through ResizeImage with kResizeSuperSample. AreaAverage is the
 * independent double-precision reference most tests compare against, within 1 for integers and
 * 1e-4 for floats. CGuarded destination buffers let the tests assert that failed calls write
 * nothing and that no call writes past its rows or guards. Other tests pin the order of argument
 * checks, hand-worked values, channel layouts and planes, the row-adding workers and behaviour at
 * region edges.
 */
#include "image_resize/super_sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "image_resize/image_library.h"
#include "image_test_util.h"
#include "super_sample_internal.h"

namespace {

using image_test::CGuarded;

// NaN factors must be rejected with kImageFactorError just like zero and negative ones, as the
// cases below expect.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Exact area average of the box of destination pixel (i, j) over a region of `channels`-element pixels.
template <typename T>
double AreaAverage(const T* region, int step, int channels, int c, int i, int j, double xRatio, double yRatio) {
  // Destination pixel (i, j) covers [j xRatio, (j+1) xRatio) by [i yRatio, (i+1) yRatio) in region
  // coordinates; with xRatio 1.5 and j 1 that is [1.5, 3), taking half of column 1 and all of
  // column 2.
  const double x0 = j * xRatio, x1 = (j + 1) * xRatio, y0 = i * yRatio, y1 = (i + 1) * yRatio;
  double sum = 0;
  // Starting at the truncated edge and running while v < y1 includes every row the box overlaps
  // even partly; each weight is the overlap length, at most 1.
  for (int v = static_cast<int>(y0); v < y1; ++v) {
    const double wy = std::min<double>(v + 1, y1) - std::max<double>(v, y0);
    if (wy <= 0) continue;
    // step counts bytes, so rows are reached through a byte pointer; this keeps the helper right
    // for 16-bit and float elements too.
    const T* row = reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(region) + static_cast<ptrdiff_t>(v) * step);
    for (int u = static_cast<int>(x0); u < x1; ++u) {
      const double wx = std::min<double>(u + 1, x1) - std::max<double>(u, x0);
      if (wx > 0) sum += wx * wy * row[u * channels + c];
    }
  }
  // Dividing by the box area turns the weighted sum into a mean; a 2 by 2 box of weight-1 pixels
  // is divided by 4.
  return sum / (xRatio * yRatio);
}

// Each case breaks the check it names while also breaking later ones, so the expected status shows
// which check runs first: a null source wins over a zero size, a region starting at the source
// width wins over a zero destination and a zero factor, and a zero destination width wins over a
// zero factor.
TEST(SuperSampleResize, ChecksInOrderAndWritesNothingOnFailure) {
  const auto src = image_test::RandomBytes(3 * 10 * 10, 1);
  const ImageSize s{10, 10};
  const ImageRect all{0, 0, 10, 10};
  struct Case {
    const char* what;
    bool nullSrc, nullDst;
    ImageSize srcSize;
    ImageRect roi;
    ImageSize dstSize;
    double xFactor, yFactor;
    int32_t channels;
    ImageStatus status;
  } cases[] = {
      {"null source before sizes", true, false, {0, 0}, all, {4, 4}, 0.5, 0.5, 3, kImageNullPointer},
      {"null destination", false, true, s, all, {4, 4}, 0.5, 0.5, 3, kImageNullPointer},
      {"source width", false, false, {0, 10}, {20, 0, 5, 5}, {4, 4}, 0.5, 0.5, 3, kImageSizeError},
      {"source height", false, false, {10, 0}, all, {4, 4}, 0.5, 0.5, 3, kImageSizeError},
      {"region x -1", false, false, s, {-1, 0, 5, 5}, {4, 4}, 0.5, 0.5, 3, kImageSizeError},
      {"region y -1", false, false, s, {0, -1, 5, 5}, {4, 4}, 0.5, 0.5, 3, kImageSizeError},
      {"region width 0", false, false, s, {10, 0, 0, 5}, {4, 4}, 0.5, 0.5, 3, kImageSizeError},
      {"region height 0", false, false, s, {0, 0, 5, 0}, {4, 4}, 0.5, 0.5, 3, kImageSizeError},
      {"region x at width before destination", false, false, s, {10, 0, 5, 5}, {0, 0}, 0, 0.5, 3, kImageRegionOutside},
      {"region y at height", false, false, s, {0, 10, 5, 5}, {4, 4}, 0.5, 0.5, 3, kImageRegionOutside},
      {"destination width before factors", false, false, s, all, {0, 4}, 0, 0.5, 3, kImageSizeError},
      {"destination height", false, false, s, all, {4, -2}, 0.5, 0.5, 3, kImageSizeError},
      {"x factor 0", false, false, s, all, {4, 4}, 0, 0.5, 3, kImageFactorError},
      {"x factor negative", false, false, s, all, {4, 4}, -0.5, 0.5, 3, kImageFactorError},
      {"x factor NaN", false, false, s, all, {4, 4}, kNaN, 0.5, 3, kImageFactorError},
      {"y factor 0", false, false, s, all, {4, 4}, 0.5, 0, 3, kImageFactorError},
      {"y factor NaN", false, false, s, all, {4, 4}, 0.5, kNaN, 3, kImageFactorError},
      {"width below half a pixel before height", false, false, s, {0, 0, 1, 1}, {4, 4}, 0.3, 0.01, 3, kImageTooSmall},
      {"height below half a pixel", false, false, s, {0, 0, 2, 1}, {4, 4}, 0.3, 0.3, 3, kImageTooSmall},
      {"no room for a row buffer", false, false, s, all, {4, 4}, 0.5, 0.5, 0, kImageMemoryError},
      {"fewer than three elements a pixel", false, false, s, all, {4, 4}, 0.5, 0.5, 2, kImageSizeError},
  };
  // Source step 30 and destination step 12 fit three-element rows of 10 and 4 pixels; the
  // half-pixel cases use a 1 by 1 region at x factor 0.3 (0.3 pixels wide, failing first) and a 2
  // by 1 region at 0.3 (0.6 wide, but only 0.3 high).
  for (const Case& c : cases) {
    // A fresh guarded buffer per case keeps one case's writes from hiding or causing another
    // case's failure.
    CGuarded dst(3 * 4 * 4);
    EXPECT_EQ(SuperSampleResize(c.nullSrc ? nullptr : src.data(), c.srcSize, 30, c.roi, c.nullDst ? nullptr : dst.data(),
                                12, c.dstSize, c.xFactor, c.yFactor, c.channels, 3, 0, 0),
              c.status)
        << c.what;
    EXPECT_TRUE(dst.Untouched()) << c.what;
    EXPECT_TRUE(dst.GuardsIntact()) << c.what;
  }
  // An unknown element type passes the checks and does nothing.
  CGuarded dst(3 * 4 * 4);
  // Depth 3 is none of the element types used elsewhere (0 for 8-bit, 1 for 16-bit, 2 for float),
  // so the call succeeds without touching the destination.
  EXPECT_EQ(SuperSampleResize(src.data(), s, 30, all, dst.data(), 12, {4, 4}, 0.5, 0.5, 3, 3, 3, 0), kImageOk);
  EXPECT_TRUE(dst.Untouched());
}

TEST(SuperSampleResize, WorkedExamples) {
  // A 2 x 2 block sums to 101: 101 x 0.25 + 0.5 = 25.75 gives 25.
  const uint8_t block[4] = {10, 20, 30, 41};
  uint8_t out = 0;
  // Factor 0.5 in both axes makes one 2 by 2 box with scale 0.25; the trailing arguments select
  // one 8-bit channel, interleaved.
  ASSERT_EQ(SuperSampleResize(block, {2, 2}, 2, {0, 0, 2, 2}, &out, 1, {1, 1}, 0.5, 0.5, 1, 1, 0, 0), kImageOk);
  EXPECT_EQ(out, 25);
  // Ratio 1.5: the values before scaling are 5, 25 and 50; stored 3, 17 and 33.
  const uint8_t row[5] = {0, 10, 20, 30, 40};
  uint8_t three[4] = {0, 0, 0, 0xEE};
  // The boxes are [0, 1.5), [1.5, 3) and [3, 4.5): 0 + 0.5 x 10, 0.5 x 10 + 20 and 30 + 0.5 x 40;
  // each times the scale 2/3, plus 0.5, truncates to the stored value.
  ASSERT_EQ(SuperSampleResize(row, {5, 1}, 5, {0, 0, 5, 1}, three, 4, {3, 1}, 2.0 / 3.0, 1.0, 1, 1, 0, 0), kImageOk);
  EXPECT_EQ(three[0], 3);
  EXPECT_EQ(three[1], 17);
  EXPECT_EQ(three[2], 33);
  // The fourth byte lies past the three-pixel row within the 4-byte step and must keep 0xEE.
  EXPECT_EQ(three[3], 0xEE);
}

// A constant region stays constant at every ratio, whole or not, in either axis, for every element type and
// channel form; ratios of 1 copy every element unchanged.
TEST(SuperSampleResize, ConstantsStayAndUnitRatiosCopy) {
  // Whole ratios 1 and 2 and fractional ratios 2.5, 1.5 and about 3.33; 1 / 2.99999995 gives a
  // ratio just under 3 that is not exactly whole.
  const double factors[] = {1.0, 0.5, 0.4, 2.0 / 3.0, 1.0 / 2.99999995, 0.3};
  for (const double xf : factors) {
    for (const double yf : factors) {
      for (const int32_t layout : {1, 3, 4}) {
        // Each layout here stores as many elements per pixel as it names, so n serves as both
        // channel count and stride.
        const int n = layout == 1 ? 1 : layout == 3 ? 3 : 4;
        const int w = 23, h = 19;
        // Maximum values 255 and 65535 show that summing and scaling a full box neither overflows
        // nor rounds past the top of the type.
        std::vector<uint8_t> s8(w * h * n, 255), d8(w * h * n, 0);
        std::vector<uint16_t> s16(w * h * n, 65535), d16(w * h * n, 0);
        std::vector<float> s32(w * h * n, 0.25f), d32(w * h * n, 0.0f);
        const ImageRect roi{0, 0, w, h};
        const ImageSize dstSize{w, h};
        ASSERT_EQ(SuperSampleResize(s8.data(), {w, h}, w * n, roi, d8.data(), w * n, dstSize, xf, yf, n, layout, 0, 0), 0);
        ASSERT_EQ(SuperSampleResize(s16.data(), {w, h}, 2 * w * n, roi, d16.data(), 2 * w * n, dstSize, xf, yf, n, layout, 1, 0), 0);
        ASSERT_EQ(SuperSampleResize(s32.data(), {w, h}, 4 * w * n, roi, d32.data(), 4 * w * n, dstSize, xf, yf, n, layout, 2, 0), 0);
        // Only the ww by wh corner that the factors produce is checked; the 1e-7 keeps a product
        // landing just under an integer from losing a pixel.
        const int ww = static_cast<int>(w * xf + 1e-7), wh = static_cast<int>(h * yf + 1e-7);
        for (int y = 0; y < wh; ++y)
          for (int x = 0; x < ww * n; ++x) {
            const int i = y * w * n + x;
            ASSERT_EQ(d8[i], 255) << xf << " " << yf << " " << layout;
            ASSERT_EQ(d16[i], 65535) << xf << " " << yf << " " << layout;
            ASSERT_NEAR(d32[i], 0.25f, 1e-6) << xf << " " << yf << " " << layout;
          }
      }
    }
  }
  // With both factors 1 every box is one pixel, so random four-channel bytes must come back
  // unchanged.
  const auto bytes = image_test::RandomBytes(4 * 9 * 7, 2);
  std::vector<uint8_t> d8(bytes.size());
  ASSERT_EQ(SuperSampleResize(bytes.data(), {9, 7}, 36, {0, 0, 9, 7}, d8.data(), 36, {9, 7}, 1, 1, 4, 4, 0, 0), 0);
  EXPECT_EQ(d8, bytes);
  std::vector<float> f(9 * 7), df(9 * 7);
  // The same bytes read as one-channel floats; NaN and infinities are replaced so that the bitwise
  // memcmp below compares an ordinary value in every slot.
  std::memcpy(f.data(), bytes.data(), 4 * f.size());
  for (float& v : f)
    if (!std::isfinite(v)) v = 1.0f;
  ASSERT_EQ(SuperSampleResize(f.data(), {9, 7}, 36, {0, 0, 9, 7}, df.data(), 36, {9, 7}, 1, 1, 1, 1, 2, 0), 0);
  EXPECT_EQ(std::memcmp(f.data(), df.data(), 4 * f.size()), 0);
}

// Random pictures, regions and factors in (0.1, 1]: every result within 1 of the exact area average.
TEST(SuperSampleResize, MatchesAnIndependentAreaAverage) {
  // A fixed seed keeps every round reproducible.
  std::mt19937 rng(3);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 80; ++round) {
    const ImageSize srcSize{uniform(1, 70), uniform(1, 70)};
    // Up to 5 padding bytes per source row, so the step differs from 3 x width.
    const int srcStep = 3 * srcSize.width + uniform(0, 5);
    // Odd rounds use noise, even rounds a smooth picture.
    const auto src = round % 2 ? image_test::RandomBytes(static_cast<size_t>(srcStep) * srcSize.height, round)
                               : image_test::SmoothPicture(srcSize.width, srcSize.height, srcStep, round);
    // The region starts inside the source, and its width and height are drawn so that it ends at
    // or before the source edge.
    ImageRect roi{uniform(0, srcSize.width - 1), uniform(0, srcSize.height - 1), 0, 0};
    roi.width = uniform(1, srcSize.width - roi.x);
    roi.height = uniform(1, srcSize.height - roi.y);
    double xf = std::uniform_real_distribution<double>(0.1, 1.0)(rng);
    double yf = std::uniform_real_distribution<double>(0.1, 1.0)(rng);
    // Every fifth round (x) and seventh round (y) forces a ratio of 1 to 4.
    if (round % 5 == 0) xf = 1.0 / uniform(1, 4);  // whole ratios too
    if (round % 7 == 0) yf = 1.0 / uniform(1, 4);
    const int w = static_cast<int>(roi.width * xf + 1e-7), h = static_cast<int>(roi.height * yf + 1e-7);
    if (w < 1 || h < 1) continue;  // the half-pixel boxes reach past the region: no area to compare with
    // Two padding bytes per destination row, checked after the comparison.
    const int dstStep = 3 * w + 2;
    CGuarded dst(static_cast<size_t>(dstStep) * h);
    ASSERT_EQ(ResizeImage(src.data(), srcSize, srcStep, roi, dst.data(), dstStep, {w, h}, xf, yf, kResizeSuperSample),
              kImageOk);
    const uint8_t* region = src.data() + static_cast<size_t>(roi.y) * srcStep + 3 * roi.x;
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j)
        for (int c = 0; c < 3; ++c) {
          // The reference gets ratios 1 / factor, the same boxes the resize averages; tolerance 1
          // allows for rounding to integers.
          const double expected = AreaAverage(region, srcStep, 3, c, i, j, 1 / xf, 1 / yf);
          ASSERT_NEAR(dst.data()[i * dstStep + 3 * j + c], expected, 1.0)
              << round << ": " << j << "," << i << " ratios " << 1 / xf << " " << 1 / yf;
        }
    for (int i = 0; i < h; ++i) EXPECT_EQ(dst.data()[i * dstStep + 3 * w], 0xCD);  // row padding untouched
    EXPECT_TRUE(dst.GuardsIntact());
  }
}

// One 16-bit channel and four float channels against the same reference, floats within 1e-4.
TEST(SuperSampleResize, SixteenBitAndFloatMatchTheAreaAverage) {
  std::mt19937 rng(4);
  std::vector<uint16_t> s16(31 * 27);
  std::vector<float> s32(4 * 31 * 27);
  // Truncating the generator output covers the full 16-bit range; the floats include negatives.
  for (auto& v : s16) v = static_cast<uint16_t>(rng());
  for (auto& v : s32) v = std::uniform_real_distribution<float>(-2, 2)(rng);
  for (const double xf : {0.5, 0.4, 0.77}) {
    for (const double yf : {1.0 / 3, 0.45}) {
      const int w = static_cast<int>(31 * xf + 1e-7), h = static_cast<int>(27 * yf + 1e-7);
      std::vector<uint16_t> d16(w * h);
      std::vector<float> d32(4 * w * h);
      // Steps are in bytes: 62 = 2 x 31 for 16-bit, 16 x 31 for four floats; destination rows are
      // packed.
      ASSERT_EQ(SuperSampleResize(s16.data(), {31, 27}, 62, {0, 0, 31, 27}, d16.data(), 2 * w, {w, h}, xf, yf, 1, 1, 1, 0), 0);
      ASSERT_EQ(SuperSampleResize(s32.data(), {31, 27}, 16 * 31, {0, 0, 31, 27}, d32.data(), 16 * w, {w, h}, xf, yf, 4, 4, 2, 0), 0);
      for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
          EXPECT_NEAR(d16[i * w + j], AreaAverage(s16.data(), 62, 1, 0, i, j, 1 / xf, 1 / yf), 1.0);
          for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(d32[(i * w + j) * 4 + c], AreaAverage(s32.data(), 16 * 31, 4, c, i, j, 1 / xf, 1 / yf), 1e-4);
        }
    }
  }
}

// The same four-element source is resized with layout 3 and with layout 4 at ratio 2.5 in both
// axes.
TEST(SuperSampleResize, ThreeOfFourChannelsLeaveTheFourthAndPlanesFollowTheLayout) {
  const auto src = image_test::RandomBytes(4 * 20 * 10, 5);
  std::vector<uint8_t> three(4 * 8 * 4, 0xEE), four(4 * 8 * 4, 0xEE);
  ASSERT_EQ(SuperSampleResize(src.data(), {20, 10}, 80, {0, 0, 20, 10}, three.data(), 32, {8, 4}, 0.4, 0.4, 4, 3, 0, 0), 0);
  ASSERT_EQ(SuperSampleResize(src.data(), {20, 10}, 80, {0, 0, 20, 10}, four.data(), 32, {8, 4}, 0.4, 0.4, 4, 4, 0, 0), 0);
  for (size_t i = 0; i < three.size(); ++i) {
    // Every fourth byte is the fourth element: layout 3 leaves it at 0xEE while layout 4 averages
    // it; i / 32 is the row and i % 32 / 4 the pixel in the 32-byte destination rows.
    if (i % 4 == 3) {
      EXPECT_EQ(three[i], 0xEE);
      EXPECT_NEAR(four[i], AreaAverage(src.data(), 80, 4, 3, static_cast<int>(i / 32), static_cast<int>(i % 32 / 4), 2.5, 2.5), 1.0);
    } else {
      // The first three elements must agree between the two layouts.
      EXPECT_EQ(three[i], four[i]);
    }
  }
  // Planar: each plane as a one-channel picture; layout 3 has three planes, any other four.
  std::vector<std::vector<uint8_t>> planes(4, std::vector<uint8_t>(20 * 10));
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 200; ++i) planes[p][i] = src[4 * i + p];
  const void* srcPlanes[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
  for (const int32_t layout : {3, 1}) {
    std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(8 * 4, 0xEE));
    void* dstPlanes[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    // The last argument 1 selects planes, steps 20 and 8 are per plane and channels 1 makes each
    // plane a one-channel picture; each plane must equal the matching element of the interleaved
    // four-channel result, except that layout 3 leaves plane 3 at 0xEE.
    ASSERT_EQ(SuperSampleResize(srcPlanes, {20, 10}, 20, {0, 0, 20, 10}, dstPlanes, 8, {8, 4}, 0.4, 0.4, 1, layout, 0, 1), 0);
    for (int p = 0; p < 4; ++p)
      for (int i = 0; i < 32; ++i) EXPECT_EQ(out[p][i], p == 3 && layout == 3 ? 0xEE : four[4 * i + p]) << layout;
  }
}

// Row adders add every processed element of `rows` rows into the sum of the same position; the fourth
// element of a three-channel pixel is neither read into nor written.
TEST(SuperSampleWorkers, RowAddersSumThePixelsOfEveryRow) {
  const uint8_t rows8[2][8] = {{1, 2, 3, 200, 4, 5, 6, 201}, {10, 20, 30, 202, 40, 50, 60, 203}};
  uint32_t sums[8] = {0, 0, 0, 7, 0, 0, 0, 7};
  // Rows 8 bytes apart, 2 pixels, 2 rows and pixels 4 elements apart, as the expected sums show;
  // elements 3 and 7 keep their 7.
  image_resize::AddRows8uC3(rows8[0], 8, 2, 2, sums, 4);
  const uint32_t expected[8] = {11, 22, 33, 7, 44, 55, 66, 7};
  EXPECT_EQ(std::memcmp(sums, expected, sizeof sums), 0);
  // Three rows of 65535 sum to 196605, beyond 16 bits, so the 32-bit sums must hold the whole
  // total.
  const uint16_t rows16[3][2] = {{65535, 1}, {65535, 2}, {65535, 3}};
  uint32_t sums16[2] = {};
  image_resize::AddRows16uC1(rows16[0], 4, 2, 3, sums16);
  EXPECT_EQ(sums16[0], 3u * 65535);
  EXPECT_EQ(sums16[1], 6u);
  const float rows32[2][4] = {{0.25f, 1, 2, 3}, {0.5f, 1, 2, 3}};
  float sums32[4] = {};
  // One four-float pixel over two rows 16 bytes apart: 0.25 + 0.5 = 0.75 and 3 + 3 = 6.
  image_resize::AddRows32fAC4(rows32[0], 16, 1, 2, sums32);
  EXPECT_FLOAT_EQ(sums32[0], 0.75f);
  EXPECT_FLOAT_EQ(sums32[3], 6.0f);
}

TEST(SuperSampleWorkers, UnknownModeDoesNothingAndNoChannelsNoBuffer) {
  const auto src = image_test::RandomBytes(3 * 8 * 8, 6);
  CGuarded dst(3 * 4 * 4);
  // Modes 7 and -1 match no worker path and return success without writing; with zero channels the
  // row buffer has no size and the call fails with a memory error. The values after the sizes are
  // ratios 2 and 2, scale 0.25 = 1 / (2 x 2), then channels and mode.
  EXPECT_EQ(SuperSample8uC3(src.data(), dst.data(), 24, 12, 8, 8, 4, 4, 2.0, 2.0, 0.25, 3, 7), kImageOk);
  EXPECT_EQ(SuperSample8uC1(src.data(), dst.data(), 24, 12, 8, 8, 4, 4, 2.0, 2.0, 0.25, -1), kImageOk);
  EXPECT_EQ(SuperSample8uC3(src.data(), dst.data(), 24, 12, 8, 8, 4, 4, 2.0, 2.0, 0.25, 0, 0), kImageMemoryError);
  EXPECT_TRUE(dst.Untouched());
  EXPECT_TRUE(dst.GuardsIntact());
}

// Columns and rows a box does not need never change a result; boxes reaching past the region (the
// half-pixel rule) repeat its last column and row and read nothing beyond it.
TEST(SuperSampleResize, OnlyTheBoxesDecideAndEdgesStayInside) {
  // Factor 0.4 needs 6 x 2.5 = 15 columns and 1/3 needs 4 x 3 = 12 rows, so the 40-column picture
  // and a copy of its first 15 columns must give identical results.
  const auto wide = image_test::RandomBytes(40 * 12, 7);
  std::vector<uint8_t> narrow(15 * 12);
  for (int y = 0; y < 12; ++y) std::memcpy(&narrow[y * 15], &wide[y * 40], 15);
  uint8_t a[6 * 4], b[6 * 4];
  ASSERT_EQ(SuperSampleResize(wide.data(), {40, 12}, 40, {0, 0, 40, 12}, a, 6, {6, 4}, 0.4, 1.0 / 3, 1, 1, 0, 0), 0);
  ASSERT_EQ(SuperSampleResize(narrow.data(), {15, 12}, 15, {0, 0, 15, 12}, b, 6, {6, 4}, 0.4, 1.0 / 3, 1, 1, 0, 0), 0);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);

  // The region starts at (4, 4) of a 6 by 6 picture and asks for 5 by 5, so only the 2 by 2 corner
  // of 200s lies inside; at 0.3, 0.5 and 0.26 its one-pixel result has a box 3.33, 2 or 3.85 wide,
  // and it stays 200 only if the last column and row are repeated and nothing beyond them is read.
  for (const double factor : {0.3, 0.5, 0.26}) {
    std::vector<uint8_t> corner(3 * 6 * 6, 0);
    for (int y = 4; y < 6; ++y)
      for (int x = 4; x < 6; ++x)
        for (int c = 0; c < 3; ++c) corner[(y * 6 + x) * 3 + c] = 200;
    uint8_t out[3] = {};
    ASSERT_EQ(ResizeImage(corner.data(), {6, 6}, 18, {4, 4, 5, 5}, out, 3, {4, 4}, factor, factor, kResizeSuperSample), 0);
    EXPECT_EQ(out[0], 200) << factor;
    EXPECT_EQ(out[2], 200) << factor;
  }
}

}  // namespace
