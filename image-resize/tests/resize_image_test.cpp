/*
 * Tests ResizeImage, the public resize of 8-bit three-channel pictures, mostly through guarded
 * destinations. It covers the order of argument checks with no writes on failure, and how region
 * clipping and factors fix the written area. It also covers filling the destination when factors
 * come from sizes, and the lower interpolation used for small sources. Further tests compare the
 * super-sampling mode with SuperSampleResize and the kernels with double-precision references. The
 * rest cover constants and unit-factor copies, nearest-neighbour pixel choice, negative steps and
 * concurrent calls. Resize and WrittenArea find which destination bytes a call wrote.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "image_resize/image_library.h"
#include "image_resize/super_sample.h"
#include "image_test_util.h"
#include "resize_reference.h"

namespace {

using image_test::CGuarded;

// NaN compares false against any bound, yet the cases expect it to be refused as a factor error.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The arguments a case varies; Resize always uses a source step of 3*width.
struct Call {
  ImageSize srcSize;
  ImageRect roi;
  ImageSize dstSize;
  double xFactor, yFactor;
  ResizeInterpolation interpolation;
};

// Runs a resize from an 8-bit three-channel source into a fresh destination of dstSize filled with `fill`.
std::vector<uint8_t> Resize(const std::vector<uint8_t>& src, const Call& c, uint8_t fill, ImageStatus* status) {
  const int dstStep = 3 * c.dstSize.width;
  // The caller picks the fill, so WrittenArea can run the same call into 0x00 and 0xFF
  // destinations.
  CGuarded dst(static_cast<size_t>(dstStep) * c.dstSize.height, fill);
  *status = ResizeImage(src.data(), c.srcSize, 3 * c.srcSize.width, c.roi, dst.data(), dstStep, c.dstSize, c.xFactor,
                        c.yFactor, c.interpolation);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void.
  EXPECT_TRUE(dst.GuardsIntact());
  // Only the payload is returned, without the guard bytes.
  return std::vector<uint8_t>(dst.data(), dst.data() + dst.size());
}

// Width and height of the area a call wrote: where two runs into differently filled destinations agree.
ImageSize WrittenArea(const std::vector<uint8_t>& src, const Call& c) {
  ImageStatus s0, s1;
  const auto a = Resize(src, c, 0x00, &s0);
  const auto b = Resize(src, c, 0xFF, &s1);
  // Only one status is checked; both runs take identical arguments.
  EXPECT_EQ(s0, kImageOk);
  int width = 0, height = 0;
  for (int y = 0; y < c.dstSize.height; ++y)
    for (int x = 0; x < c.dstSize.width; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        const size_t i = (static_cast<size_t>(y) * c.dstSize.width + x) * 3 + ch;
        if (a[i] == b[i]) {
          width = std::max(width, x + 1);
          height = std::max(height, y + 1);
        } else if (a[i] != 0x00 || b[i] != 0xFF) {
          ADD_FAILURE() << "destination byte " << i << " changed differently";
        }
      }
  // Every byte inside the written area was written.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 3 * width; ++x) {
      // The tightly packed destination has a row stride of 3 * dstSize.width bytes.
      const size_t i = static_cast<size_t>(y) * 3 * c.dstSize.width + x;
      if (a[i] != b[i]) ADD_FAILURE() << "gap at " << x / 3 << "," << y;
    }
  return {width, height};
}

TEST(ResizeImage, ChecksInOrderAndWritesNothingOnFailure) {
  const auto src = image_test::RandomBytes(3 * 10 * 10, 1);
  const ImageSize s{10, 10};
  const ImageRect all{0, 0, 10, 10};
  // Each case breaks an early argument and, where the name says "before", a later one too, and
  // expects the earlier check's status. For example, "interpolation 3 before size rules" pairs an
  // x factor of 0.01, which would give under half a pixel, with interpolation 3, and expects
  // kImageInterpolationError.
  struct Case {
    const char* what;
    bool nullSrc, nullDst;
    Call call;
    // More examples: "interpolation 8 above 1" refuses mode 8 with an x factor of 1.5. "width
    // below half a pixel" gives 10*0.049 = 0.49 pixels. "work buffers too large" scales 4 rows by
    // 268435456 into a destination 0x7fffffff high and expects kImageMemoryError.
    ImageStatus status;
  } cases[] = {
      {"null source before sizes", true, false, {{0, 10}, all, {8, 8}, 1, 1, 4}, kImageNullPointer},
      {"null destination before interpolation", false, true, {s, all, {8, 8}, 1, 1, 3}, kImageNullPointer},
      {"source width before region", false, false, {{0, 10}, {20, 0, 1, 1}, {8, 8}, 1, 1, 4}, kImageSizeError},
      {"source height", false, false, {{10, -1}, all, {8, 8}, 1, 1, 4}, kImageSizeError},
      {"region x -1", false, false, {s, {-1, 0, 5, 5}, {8, 8}, 1, 1, 4}, kImageSizeError},
      {"region y -1", false, false, {s, {0, -1, 5, 5}, {8, 8}, 1, 1, 4}, kImageSizeError},
      {"region width 0 before origin", false, false, {s, {10, 0, 0, 5}, {8, 8}, 1, 1, 4}, kImageSizeError},
      {"region height 0", false, false, {s, {0, 0, 5, 0}, {8, 8}, 1, 1, 4}, kImageSizeError},
      {"region x at width before destination", false, false, {s, {10, 0, 5, 5}, {0, 8}, 1, 1, 4}, kImageRegionOutside},
      {"region y at height", false, false, {s, {0, 10, 5, 5}, {8, 8}, 1, 1, 4}, kImageRegionOutside},
      {"destination width before factors", false, false, {s, all, {0, 8}, 0, 1, 4}, kImageSizeError},
      {"destination height", false, false, {s, all, {8, -3}, 1, 1, 4}, kImageSizeError},
      {"x factor 0 before interpolation", false, false, {s, all, {8, 8}, 0, 1, 3}, kImageFactorError},
      {"x factor negative", false, false, {s, all, {8, 8}, -1, 1, 4}, kImageFactorError},
      {"x factor NaN", false, false, {s, all, {8, 8}, kNaN, 1, 4}, kImageFactorError},
      {"y factor 0", false, false, {s, all, {8, 8}, 1, 0, 4}, kImageFactorError},
      {"y factor NaN", false, false, {s, all, {8, 8}, 1, kNaN, 4}, kImageFactorError},
      {"interpolation 3 before size rules", false, false, {s, all, {8, 8}, 0.01, 1, 3}, kImageInterpolationError},
      {"interpolation 0", false, false, {s, all, {8, 8}, 1, 1, 0}, kImageInterpolationError},
      {"interpolation 8 above 1", false, false, {s, all, {8, 8}, 1.5, 1, 8}, kImageInterpolationError},
      {"interpolation 8 NaN factor", false, false, {s, all, {8, 8}, 0.5, kNaN, 8}, kImageFactorError},
      {"width below half a pixel", false, false, {s, all, {8, 8}, 0.049, 0.01, 4}, kImageTooSmall},
      {"height below half a pixel", false, false, {s, all, {8, 8}, 1, 0.049, 4}, kImageTooSmall},
      {"super-sampling below half a pixel", false, false, {s, all, {8, 8}, 0.049, 1, 8}, kImageTooSmall},
      {"work buffers too large", false, false, {{4, 4}, {0, 0, 4, 4}, {8, 0x7fffffff}, 1, 268435456.0, 4},
       kImageMemoryError},
  };
  for (const Case& c : cases) {
    // 192 bytes match the 8x8 destinations at step 24; the source step 30 is 3*10.
    CGuarded dst(3 * 8 * 8);
    const ImageStatus status =
        ResizeImage(c.nullSrc ? nullptr : src.data(), c.call.srcSize, 30, c.call.roi, c.nullDst ? nullptr : dst.data(),
                    24, c.call.dstSize, c.call.xFactor, c.call.yFactor, c.call.interpolation);
    EXPECT_EQ(status, c.status) << c.what;
    // Every failure, including the memory error, must come before any destination byte is written.
    EXPECT_TRUE(dst.Untouched()) << c.what;
    EXPECT_TRUE(dst.GuardsIntact()) << c.what;
  }
}

TEST(ResizeImage, WrittenSizeFollowsRegionAndFactors) {
  const auto src = image_test::RandomBytes(3 * 640 * 480, 2);
  // Examples: 640x480 at 1.5 writes 960x720 into 2000x2000. The same call into 500x300 writes
  // 500x300, cropping rather than rescaling. Region (600,470,100,100) is clipped to 40x10 and
  // doubled to 80x20. 1*0.6 and 2*0.3 give at least half a pixel, so one pixel is written. 10*0.3
  // gives 3.
  struct Case {
    Call call;
    ImageSize written;
  } cases[] = {
      {{{640, 480}, {0, 0, 640, 480}, {2000, 2000}, 1.5, 1.5, 4}, {960, 720}},  // the rest stays untouched
      {{{640, 480}, {0, 0, 640, 480}, {500, 300}, 1.5, 1.5, 4}, {500, 300}},    // a crop, not a further scaling
      {{{640, 480}, {600, 470, 100, 100}, {200, 200}, 2, 2, 4}, {80, 20}},      // region clipped first
      {{{640, 480}, {5, 5, 1, 1}, {4, 4}, 0.6, 0.6, 4}, {1, 1}},                // half a pixel gives one
      {{{640, 480}, {5, 5, 2, 2}, {4, 4}, 0.3, 0.3, 8}, {1, 1}},
      {{{640, 480}, {0, 0, 10, 10}, {9, 9}, 0.3, 0.3, 8}, {3, 3}},
  };
  for (const Case& c : cases) {
    const ImageSize area = WrittenArea(src, c.call);
    EXPECT_EQ(area.width, c.written.width);
    EXPECT_EQ(area.height, c.written.height);
  }
  ImageStatus status;
  // 1*0.4 is below half a pixel in x, so the call fails even though y has 0.6.
  Resize(src, {{640, 480}, {5, 5, 1, 1}, {4, 4}, 0.4, 0.6, 4}, 0, &status);
  EXPECT_EQ(status, kImageTooSmall);
  // The same half-pixel rule applies to interpolation 8: 1*0.3 is too small.
  Resize(src, {{640, 480}, {5, 5, 1, 1}, {4, 4}, 0.3, 1, 8}, 0, &status);
  EXPECT_EQ(status, kImageTooSmall);
}

// Factors given as destination size over source size fill the whole destination, even where the product
// falls a hair below the whole number.
TEST(ResizeImage, FactorsFromSizesFillTheDestination) {
  // All source bytes are 77, and the source step is 3*sw, so each row uses only its first sw
  // pixels.
  std::vector<uint8_t> src(3 * 200 * 2, 77);
  std::vector<uint8_t> dst(3 * 200);
  for (int sw = 1; sw <= 200; ++sw) {
    for (int dw = 1; dw <= 200; ++dw) {
      // dw/sw times sw can land just below dw in double arithmetic; truncating that product
      // directly would write one pixel short.
      const double factor = static_cast<double>(dw) / sw;
      std::fill(dst.begin(), dst.end(), 0);
      ASSERT_EQ(ResizeImage(src.data(), {sw, 2}, 3 * sw, {0, 0, sw, 2}, dst.data(), 3 * dw, {dw, 1}, factor, 1.0,
                            kResizeNearest),
                kImageOk);
      // The last byte of pixel dw-1 must be written.
      ASSERT_EQ(dst[3 * dw - 1], 77) << sw << " -> " << dw;
      if (dw < 200) {
        // The byte just past dw pixels must stay 0, so no extra pixel is written; dst has room for
        // 200 pixels.
        ASSERT_EQ(dst[3 * dw], 0) << sw << " -> " << dw;
      }
    }
  }
}

TEST(ResizeImage, SmallSourcesLowerTheInterpolation) {
  struct Case {
    ImageSize src;
    // Per the cases, a source width or height of 1 runs nearest, 3 runs linear, and 7 lowers
    // Lanczos to cubic, whichever side is small.
    ResizeInterpolation asked, runs;
  } cases[] = {
      {{3, 100}, kResizeLanczos, kResizeLinear}, {{100, 3}, kResizeLanczos, kResizeLinear},
      {{7, 100}, kResizeLanczos, kResizeCubic},  {{100, 7}, kResizeLanczos, kResizeCubic},
      {{1, 100}, kResizeCubic, kResizeNearest},  {{100, 1}, kResizeLinear, kResizeNearest},
      {{3, 3}, kResizeCubic, kResizeLinear},     {{1, 5}, kResizeCubic, kResizeNearest},
  };
  for (const Case& c : cases) {
    const auto src = image_test::RandomBytes(3 * c.src.width * c.src.height, c.src.width);
    // Factors of 23/size map the whole source onto 23x23.
    const Call asked{c.src, {0, 0, c.src.width, c.src.height}, {23, 23}, 23.0 / c.src.width, 23.0 / c.src.height,
                     c.asked};
    Call runs = asked;
    runs.interpolation = c.runs;
    ImageStatus s0, s1;
    // Identical outputs show the requested mode ran exactly as the lower one.
    EXPECT_EQ(Resize(src, asked, 0, &s0), Resize(src, runs, 0, &s1)) << c.src.width << "x" << c.src.height;
    EXPECT_EQ(s0, kImageOk);
  }
}

TEST(ResizeImage, SuperSamplingTakesFactorsAtMostOne) {
  const auto src = image_test::RandomBytes(3 * 40 * 30, 4);
  CGuarded viaResize(3 * 20 * 30), direct(3 * 20 * 30);
  // Mode 8 with factors 0.5 and 1.0, so a factor of exactly one is accepted.
  ASSERT_EQ(ResizeImage(src.data(), {40, 30}, 120, {0, 0, 40, 30}, viaResize.data(), 60, {20, 30}, 0.5, 1.0, 8),
            kImageOk);
  ASSERT_EQ(SuperSampleResize(src.data(), {40, 30}, 120, {0, 0, 40, 30}, direct.data(), 60, {20, 30}, 0.5, 1.0, 3, 3,
                              0, 0),
            kImageOk);
  // ResizeImage in this mode must give the same bytes as calling SuperSampleResize directly.
  EXPECT_EQ(std::memcmp(viaResize.data(), direct.data(), direct.size()), 0);
}

// Checks a resize against a double-precision reference of the same interpolation, within 1.
void ExpectNearReference(ResizeInterpolation interpolation, image_test::TapFunction taps,
                         const std::vector<uint8_t>& src, ImageSize srcSize, ImageRect roi, ImageSize dstSize,
                         double xFactor, double yFactor) {
  const int srcStep = 3 * srcSize.width;
  CGuarded dst(3 * static_cast<size_t>(dstSize.width) * dstSize.height);
  ASSERT_EQ(ResizeImage(src.data(), srcSize, srcStep, roi, dst.data(), 3 * dstSize.width, dstSize, xFactor, yFactor,
                        interpolation),
            kImageOk);
  ASSERT_TRUE(dst.GuardsIntact());
  // The region is clipped as ResizeImage clips it, so the reference samples the same columns and
  // rows.
  const ImageRect clipped{roi.x, roi.y, std::min(roi.width, srcSize.width - roi.x),
                          std::min(roi.height, srcSize.height - roi.y)};
  const auto ref = image_test::SeparableReference(taps, src.data(), srcSize, srcStep, clipped, dstSize.width,
                                                  dstSize.height, xFactor, yFactor);
  int worst = 0;
  for (size_t i = 0; i < ref.size(); ++i)
    worst = std::max(worst, std::abs(dst.data()[i] - image_test::RoundClamp(ref[i])));
  EXPECT_LE(worst, 1) << interpolation << ": " << srcSize.width << "x" << srcSize.height << " region " << roi.x << "," << roi.y << " "
                      << roi.width << "x" << roi.height << " -> " << dstSize.width << "x" << dstSize.height;
}

TEST(ResizeImageReference, CubicHdUpscaleMatchesLagrange) {
  const auto src = image_test::SmoothPicture(1440, 1080, 3 * 1440, 5);
  // 1440 columns become 1920 (factor 4/3), while rows are kept at factor 1.
  ExpectNearReference(kResizeCubic, image_test::CubicTaps, src, {1440, 1080}, {0, 0, 1440, 1080}, {1920, 1080},
                      1920.0 / 1440, 1.0);
}

// Random sources (smooth, noise, and a hard 0/255 step that makes the cubic and Lanczos overshoot), regions
// and factors up and down, regions touching every edge; the source buffer has no slack so that a read past it
// is caught.
class ResizeImageReference : public ::testing::TestWithParam<ResizeInterpolation> {};

TEST_P(ResizeImageReference, RegionsAndFactorsMatch) {
  const ResizeInterpolation interpolation = GetParam();
  const image_test::TapFunction taps = interpolation == kResizeLinear  ? image_test::LinearTaps
                                       : interpolation == kResizeCubic ? image_test::CubicTaps
                                                                       : image_test::LanczosTaps;
  // These smallest source sizes (2, 4, 8) keep the kernel under test from being lowered by the
  // small-source rule.
  const int smallest = interpolation == kResizeLinear ? 2 : interpolation == kResizeCubic ? 4 : 8;
  std::mt19937 rng(6);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 60; ++round) {
    const ImageSize srcSize{uniform(smallest, 60), uniform(smallest, 60)};
    std::vector<uint8_t> src;
    if (round % 3 == 0) {
      src = image_test::RandomBytes(3 * srcSize.width * srcSize.height, round);
    } else if (round % 3 == 1) {
      src = image_test::SmoothPicture(srcSize.width, srcSize.height, 3 * srcSize.width, round);
    } else {
      src.resize(3 * srcSize.width * srcSize.height);
      // i/3 % width is the pixel's column, so each row is 0 on its left half and 255 on its right:
      // a hard vertical edge.
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int>(i / 3 % srcSize.width) < srcSize.width / 2 ? 0 : 255;
    }
    ImageRect roi{uniform(0, srcSize.width - 1), uniform(0, srcSize.height - 1), 0, 0};
    // The region can extend up to 3 pixels past the source and must be clipped.
    roi.width = uniform(1, srcSize.width - roi.x + 3);  // may run past the edge and be clipped
    roi.height = uniform(1, srcSize.height - roi.y + 3);
    // Every fourth round uses the whole source.
    if (round % 4 == 0) roi = {0, 0, srcSize.width, srcSize.height};
    const double xFactor = std::uniform_real_distribution<double>(0.3, 4.0)(rng);
    const double yFactor = std::uniform_real_distribution<double>(0.3, 4.0)(rng);
    const int cw = std::min(roi.width, srcSize.width - roi.x), ch = std::min(roi.height, srcSize.height - roi.y);
    // The destination is the clipped region times the factor, truncated with 1e-7 so exact
    // products are not lost, and at least 1 pixel. Example: 20 columns at 1.55 give 31.
    const ImageSize dstSize{std::max(1, static_cast<int>(cw * xFactor + 1e-7)),
                            std::max(1, static_cast<int>(ch * yFactor + 1e-7))};
    // Factors go down to 0.3, so a one-pixel region can fall below half a pixel, which ResizeImage
    // refuses; such rounds are skipped.
    if (cw * xFactor + 1e-7 < 0.5 || ch * yFactor + 1e-7 < 0.5) continue;
    ExpectNearReference(interpolation, taps, src, srcSize, roi, dstSize, xFactor, yFactor);
  }
}

INSTANTIATE_TEST_SUITE_P(Interpolations, ResizeImageReference,
                         ::testing::Values(kResizeLinear, kResizeCubic, kResizeLanczos));

// A constant picture stays constant (255 stays 255) whatever the factors; factors of 1 copy exactly, since
// every position falls on a source pixel, at the edges too.
TEST(ResizeImage, ConstantsStayAndUnitFactorsCopy) {
  const auto random = image_test::RandomBytes(3 * 17 * 13, 9);
  for (const ResizeInterpolation interpolation : {kResizeNearest, kResizeLinear, kResizeCubic, kResizeLanczos}) {
    std::vector<uint8_t> copy(random.size());
    // Step 51 is 3*17: an exact copy at factor 1 for every kernel.
    ASSERT_EQ(ResizeImage(random.data(), {17, 13}, 51, {0, 0, 17, 13}, copy.data(), 51, {17, 13}, 1, 1, interpolation),
              kImageOk);
    EXPECT_EQ(copy, random) << interpolation;
  }
  for (const uint8_t value : {0, 1, 128, 254, 255}) {
    const std::vector<uint8_t> src(3 * 17 * 13, value);
    for (const double factor : {0.1, 0.37, 1.0, 1.5, 2.0, 7.3}) {
      for (const ResizeInterpolation interpolation : {kResizeNearest, kResizeLinear, kResizeCubic, kResizeLanczos}) {
        CGuarded dst(3 * 200 * 200);
        // Region (1,2,16,11) reaches the source's right and bottom edges. Even 16*7.3 = 116
        // columns fit the 200x200 destination.
        ASSERT_EQ(ResizeImage(src.data(), {17, 13}, 51, {1, 2, 16, 11}, dst.data(), 600, {200, 200}, factor, factor,
                              interpolation),
                  kImageOk);
        // The written area follows the same truncation rule; only bytes inside it are compared.
        const int w = std::max(1, static_cast<int>(16 * factor + 1e-7));
        const int h = std::max(1, static_cast<int>(11 * factor + 1e-7));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < 3 * w; ++x)
            ASSERT_EQ(dst.data()[y * 600 + x], value) << interpolation << " " << factor << " " << x << "," << y;
      }
    }
  }
}

// Nearest neighbour takes region column trunc((j + 0.5) / factor + 0.0000001) for destination column j, and
// the same for rows.
TEST(ResizeImageNearest, PicksTheSourcePixelUnderEachCentre) {
  const ImageSize srcSize{60, 50};
  std::vector<uint8_t> src(3 * 60 * 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x) {
      // Channel 0 holds the source column and channel 1 the row, so each output pixel names the
      // source pixel it came from.
      src[(y * 60 + x) * 3] = static_cast<uint8_t>(x);
      src[(y * 60 + x) * 3 + 1] = static_cast<uint8_t>(y);
    }
  const ImageRect roi{4, 3, 50, 40};
  for (const double factor : {0.3, 0.5, 2.0 / 3, 1.0, 1.7, 2.0, 3.0}) {
    // Example: factor 2/3 gives 50*2/3 = 33 columns and 26 rows.
    const int w = static_cast<int>(50 * factor + 1e-7), h = static_cast<int>(40 * factor + 1e-7);
    std::vector<uint8_t> dst(3 * w * h);
    ASSERT_EQ(ResizeImage(src.data(), srcSize, 180, roi, dst.data(), 3 * w, {w, h}, factor, factor, kResizeNearest),
              kImageOk);
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) {
        // Example at factor 2/3: j=0 gives 0.5*1.5 = 0.75, so column 4; j=1 gives 2.25, so column
        // 6.
        ASSERT_EQ(dst[(i * w + j) * 3], roi.x + static_cast<int>((j + 0.5) / factor + 1e-7)) << factor << " " << j;
        ASSERT_EQ(dst[(i * w + j) * 3 + 1], roi.y + static_cast<int>((i + 0.5) / factor + 1e-7)) << factor << " " << i;
      }
  }
}

// A bottom-up source or destination (negative step) gives exactly the result of the same rows top-down.
TEST(ResizeImage, NegativeStepsDescribeTheSameRows) {
  const ImageSize srcSize{37, 29};
  // Five bytes of row padding, so the negative step must still skip padding.
  const int srcStep = 3 * 37 + 5;
  const auto topDown = image_test::RandomBytes(static_cast<size_t>(srcStep) * srcSize.height, 7);
  std::vector<uint8_t> bottomUp(topDown.size());
  for (int y = 0; y < srcSize.height; ++y)
    std::memcpy(&bottomUp[static_cast<size_t>(srcSize.height - 1 - y) * srcStep], &topDown[static_cast<size_t>(y) * srcStep],
                srcStep);
  const ImageSize dstSize{50, 61};
  const int dstStep = 3 * 50;
  for (const ResizeInterpolation interpolation : {kResizeNearest, kResizeLinear, kResizeCubic, kResizeLanczos}) {
    for (const ImageRect roi : {ImageRect{0, 0, 37, 29}, ImageRect{3, 20, 30, 9}, ImageRect{0, 5, 10, 24}}) {
      // 0.9 and 0.8 of the filling factors leave part of the destination unwritten. Its 0xCD fill
      // is compared as well.
      const double xf = 50.0 / roi.width * 0.9, yf = 61.0 / roi.height * 0.8;
      CGuarded expected(dstStep * dstSize.height), upward(dstStep * dstSize.height), both(dstStep * dstSize.height);
      ASSERT_EQ(ResizeImage(topDown.data(), srcSize, srcStep, roi, expected.data(), dstStep, dstSize, xf, yf,
                            interpolation),
                kImageOk);
      // Starting at the last memory row with a negative step walks the same rows as topDown, top
      // to bottom.
      const uint8_t* lastRow = bottomUp.data() + static_cast<size_t>(srcSize.height - 1) * srcStep;
      ASSERT_EQ(ResizeImage(lastRow, srcSize, -srcStep, roi, upward.data(), dstStep, dstSize, xf, yf, interpolation),
                kImageOk);
      EXPECT_EQ(std::memcmp(expected.data(), upward.data(), expected.size()), 0) << interpolation;
      // Destination bottom-up as well: its rows come out in reverse memory order.
      uint8_t* lastDst = both.data() + static_cast<size_t>(dstSize.height - 1) * dstStep;
      ASSERT_EQ(ResizeImage(lastRow, srcSize, -srcStep, roi, lastDst, -dstStep, dstSize, xf, yf, interpolation), kImageOk);
      for (int y = 0; y < dstSize.height; ++y)
        EXPECT_EQ(std::memcmp(expected.data() + static_cast<size_t>(y) * dstStep, both.data() + (dstSize.height - 1 - y) * dstStep, dstStep), 0)
            << interpolation << " row " << y;
      EXPECT_TRUE(expected.GuardsIntact() && upward.GuardsIntact() && both.GuardsIntact());
    }
  }
}

// A region of 10 columns scaled by 0.1 (one destination pixel, X = 1) samples region column 0.
TEST(ResizeImage, SinglePixelSpanSamplesTheFirstColumn) {
  const auto src = image_test::RandomBytes(3 * 20 * 20, 8);
  for (const ResizeInterpolation interpolation : {kResizeLinear, kResizeCubic}) {
    uint8_t dst[3 * 20] = {};
    // Region (5,4,10,1) at 0.1 gives a single destination pixel.
    ASSERT_EQ(ResizeImage(src.data(), {20, 20}, 60, {5, 4, 10, 1}, dst, 60, {20, 1}, 0.1, 1.0, interpolation), kImageOk);
    // src[4*60+15] is column 5 of row 4, the region's first pixel.
    EXPECT_EQ(std::memcmp(dst, &src[4 * 60 + 15], 3), 0) << interpolation;
    // The destination was zeroed, so a 0 here shows the second pixel stayed unwritten.
    EXPECT_EQ(dst[3], 0);
  }
}

// Decoder threads call the library at the same time on their own buffers: nothing is shared between calls.
TEST(ResizeImage, ConcurrentCallsGiveTheSingleThreadResults) {
  const auto src = image_test::SmoothPicture(160, 90, 480, 12);
  // Both factors are at most 1, so kResizeSuperSample is accepted alongside the kernels.
  const ResizeInterpolation modes[] = {kResizeNearest, kResizeLinear, kResizeCubic, kResizeSuperSample, kResizeLanczos};
  std::vector<std::vector<uint8_t>> expected;
  for (const ResizeInterpolation interpolation : modes) {
    std::vector<uint8_t> dst(3 * 120 * 70);
    ASSERT_EQ(ResizeImage(src.data(), {160, 90}, 480, {0, 0, 160, 90}, dst.data(), 360, {120, 70}, 0.75, 70.0 / 90,
                          interpolation),
              kImageOk);
    // Reference outputs come from single-threaded calls before any thread starts.
    expected.push_back(dst);
  }
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread has its own destination; only the source is read by all.
      std::vector<uint8_t> dst(3 * 120 * 70);
      for (int round = 0; round < 10; ++round) {
        for (size_t m = 0; m < std::size(modes); ++m) {
          ResizeImage(src.data(), {160, 90}, 480, {0, 0, 160, 90}, dst.data(), 360, {120, 70}, 0.75, 70.0 / 90,
                      modes[m]);
          // The status is not checked, only the bytes. The counter is atomic because all threads
          // increment it.
          if (dst != expected[m]) ++mismatches;
        }
      }
    });
  }
  // Joining every thread before reading the count makes all increments visible.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
