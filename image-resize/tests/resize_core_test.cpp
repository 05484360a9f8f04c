/*
 * Tests ResizeCore, the lower-level resize that also takes an element type, pixel layouts and
 * planar or interleaved buffers. It checks that interleaved three- and four-element layouts,
 * planes and single-element pictures give the same values for each kernel. It also checks that
 * 16-bit and float elements track the double-precision references used for 8-bit pictures, and
 * that constant pictures stay exactly constant. Extreme shifts must still succeed, and an
 * unaccepted element type is refused before anything is written.
 */
#include "image_resize/resize_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image_test_util.h"
#include "resize_reference.h"

namespace {

// The four kernels every test here loops over; super-sampling is not among them.
const ResizeInterpolation kAll[] = {kResizeNearest, kResizeLinear, kResizeCubic, kResizeLanczos};

struct Picture {
  ImageSize size;
  // Element c of pixel i sits at pixels[i * channels + c].
  std::vector<uint8_t> pixels;  // interleaved, `channels` elements a pixel, no padding
  int channels;
};

// Splits an interleaved 8-bit picture into planes of one element per pixel.
std::vector<std::vector<uint8_t>> Planes(const Picture& p) {
  // Each plane holds width*height elements with no padding, so its step equals the picture width.
  std::vector<std::vector<uint8_t>> planes(p.channels, std::vector<uint8_t>(p.size.width * p.size.height));
  for (int i = 0; i < p.size.width * p.size.height; ++i)
    for (int c = 0; c < p.channels; ++c) planes[c][i] = p.pixels[i * p.channels + c];
  return planes;
}

// Four-element pixels resampled as three (layout 3) keep their fourth byte; as four (layout 4) resample it
// like the others; planes give the same values as interleaved pixels.
TEST(ResizeCore, PixelFormsAgree) {
  // Four bytes per pixel, so the interleaved step is 4*23 = 92.
  const Picture src{{23, 17}, image_test::RandomBytes(4 * 23 * 17, 1), 4};
  // The region starts at (2,1), away from the source origin, so plane and interleaved addressing
  // must both apply the offset.
  const ImageRect roi{2, 1, 20, 15};
  const ImageSize dstSize{31, 9};
  // Factors are destination size over region size: 31/20 = 1.55 across and 9/15 = 0.6 down, so one
  // axis scales up and the other down.
  const double xf = 31.0 / 20, yf = 9.0 / 15;
  const auto planes = Planes(src);
  const void* srcPlanes[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
  for (const ResizeInterpolation interpolation : kAll) {
    // Both destinations start at 0xEE so bytes a call leaves alone can be told apart.
    std::vector<uint8_t> three(4 * 31 * 9, 0xEE), four(4 * 31 * 9, 0xEE);
    ASSERT_EQ(ResizeCore(src.pixels.data(), src.size, 4 * 23, roi, three.data(), 4 * 31, dstSize, xf, yf, 0, 0, 4, 3, 0,
                         0, interpolation),
              kImageOk);
    ASSERT_EQ(ResizeCore(src.pixels.data(), src.size, 4 * 23, roi, four.data(), 4 * 31, dstSize, xf, yf, 0, 0, 4, 4, 0,
                         0, interpolation),
              kImageOk);
    for (size_t i = 0; i < three.size(); ++i) {
      // Index i % 4 == 3 is the fourth element of a pixel, which the three-element layout must not
      // write.
      if (i % 4 == 3) {
        ASSERT_EQ(three[i], 0xEE) << interpolation;
      } else {
        // The first three elements must match the four-element run exactly, so the extra element
        // does not change how the others are resampled.
        ASSERT_EQ(three[i], four[i]) << interpolation << " " << i;
      }
    }
    for (const int32_t layout : {3, 4}) {
      std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(31 * 9, 0xEE));
      void* dstPlanes[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
      // The planar steps are the plane widths 23 and 31, in elements of one byte each.
      ASSERT_EQ(ResizeCore(srcPlanes, src.size, 23, roi, dstPlanes, 31, dstSize, xf, yf, 0, 0, 0, layout, 0, 1,
                           interpolation),
                kImageOk);
      for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 31 * 9; ++i)
          ASSERT_EQ(out[p][i], p == 3 && layout == 3 ? 0xEE : four[4 * i + p]) << interpolation << " plane " << p;
    }
    // One element per pixel, interleaved (layout 1), is the same as one plane.
    std::vector<uint8_t> single(31 * 9);
    // Plane 2 is passed as a one-element interleaved picture with step 23.
    ASSERT_EQ(ResizeCore(planes[2].data(), src.size, 23, roi, single.data(), 31, dstSize, xf, yf, 0, 0, 1, 1, 0, 0,
                         interpolation),
              kImageOk);
    // The single-element result must equal element 2 of the four-element run.
    for (int i = 0; i < 31 * 9; ++i) ASSERT_EQ(single[i], four[4 * i + 2]) << interpolation;
  }
}

// 16-bit and float elements through the linear, cubic and Lanczos kernels against the double-precision
// references of the 8-bit tests.
TEST(ResizeCore, SixteenBitAndFloatMatchTheReferences) {
  const ImageSize srcSize{29, 21};
  // One 8-bit picture drives everything, so a single reference covers all three element types.
  const auto bytes = image_test::SmoothPicture(srcSize.width, srcSize.height, 3 * srcSize.width, 2);
  std::vector<uint16_t> s16(bytes.size());
  std::vector<float> s32(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Multiplying by 257 maps 0..255 onto 0..65535 exactly (255*257 = 65535), so the 16-bit result
    // should be the reference scaled by 257.
    s16[i] = static_cast<uint16_t>(bytes[i] * 257);
    // The float source keeps the unscaled 0..255 values and is compared to the reference directly.
    s32[i] = bytes[i];
  }
  const ImageRect roi{3, 0, 26, 21};
  const ImageSize dstSize{40, 15};
  const double xf = 40.0 / 26, yf = 15.0 / 21;
  const struct {
    ResizeInterpolation interpolation;
    image_test::TapFunction taps;
  } cases[] = {{kResizeLinear, image_test::LinearTaps},
               {kResizeCubic, image_test::CubicTaps},
               {kResizeLanczos, image_test::LanczosTaps}};
  for (const auto& c : cases) {
    const auto ref = image_test::SeparableReference(c.taps, bytes.data(), srcSize, 3 * srcSize.width, roi, 40, 15, xf, yf);
    std::vector<uint16_t> d16(3 * 40 * 15);
    std::vector<float> d32(3 * 40 * 15);
    // Steps are in bytes: 6 per pixel for three 16-bit elements, 12 per pixel for three floats.
    ASSERT_EQ(ResizeCore(s16.data(), srcSize, 6 * 29, roi, d16.data(), 6 * 40, dstSize, xf, yf, 0, 0, 3, 3, kDepth16u,
                         0, c.interpolation),
              kImageOk);
    ASSERT_EQ(ResizeCore(s32.data(), srcSize, 12 * 29, roi, d32.data(), 12 * 40, dstSize, xf, yf, 0, 0, 3, 3,
                         kDepth32f, 0, c.interpolation),
              kImageOk);
    // The Lanczos window comes from a table with linear steps between its entries.
    const double tolerance = c.interpolation == kResizeLanczos ? 0.05 : 2e-3;
    for (size_t i = 0; i < ref.size(); ++i) {
      ASSERT_NEAR(d32[i], ref[i], tolerance) << c.interpolation << " " << i;
      // The reference is clamped to the 16-bit range because cubic and Lanczos can overshoot. The
      // tolerance is scaled by 257, plus one for integer rounding; for linear that is 257*0.002+1,
      // about 1.5.
      ASSERT_NEAR(d16[i], std::clamp(ref[i] * 257, 0.0, 65535.0), 257 * tolerance + 1) << c.interpolation << " " << i;
    }
  }
}

TEST(ResizeCore, ConstantsStayConstantForEveryElementType) {
  for (const ResizeInterpolation interpolation : kAll) {
    // The destination starts at 1, so any pixel left unwritten fails the 65535 check.
    std::vector<uint16_t> s16(3 * 12 * 10, 65535), d16(3 * 30 * 25, 1);
    std::vector<float> s32(3 * 12 * 10, 0.25f), d32(3 * 30 * 25, 1);
    // 2.5 maps 12x10 onto 30x25 exactly; steps are 3*12*2 = 72 and 3*30*2 = 180 bytes.
    ASSERT_EQ(ResizeCore(s16.data(), {12, 10}, 72, {0, 0, 12, 10}, d16.data(), 180, {30, 25}, 2.5, 2.5, 0, 0, 3, 3,
                         kDepth16u, 0, interpolation),
              kImageOk);
    ASSERT_EQ(ResizeCore(s32.data(), {12, 10}, 144, {0, 0, 12, 10}, d32.data(), 360, {30, 25}, 2.5, 2.5, 0, 0, 3, 3,
                         kDepth32f, 0, interpolation),
              kImageOk);
    for (size_t i = 0; i < d16.size(); ++i) {
      // Exact equality at the top of the 16-bit range leaves no room for rounding or overshoot to
      // move a constant.
      ASSERT_EQ(d16[i], 65535) << interpolation;
      ASSERT_NEAR(d32[i], 0.25f, 1e-6) << interpolation;
    }
  }
}

// Shifts can push positions outside the source; they are kept on its edge pixels.
TEST(ResizeCore, ShiftsStayInsideTheSource) {
  const auto src = image_test::RandomBytes(3 * 9 * 9, 3);
  for (const ResizeInterpolation interpolation : kAll) {
    // ±1e6 put every sample far outside the source; only the status is checked.
    for (const double shift : {-1e6, -3.5, 2.5, 1e6}) {
      std::vector<uint8_t> dst(3 * 12 * 12);
      // The 7x7 region at (2,2) ends on the source's right and bottom edges.
      ASSERT_EQ(ResizeCore(src.data(), {9, 9}, 27, {2, 2, 7, 7}, dst.data(), 36, {12, 12}, 1.5, 1.5, shift, shift, 3, 3,
                           0, 0, interpolation),
                kImageOk);
    }
  }
}

TEST(ResizeCore, UnknownElementTypeIsRefused) {
  const auto src = image_test::RandomBytes(3 * 9 * 9, 4);
  image_test::CGuarded dst(3 * 9 * 9);
  // The element type value here is not one the core accepts. kImageSizeError with an untouched
  // destination shows the type is checked before any write.
  EXPECT_EQ(ResizeCore(src.data(), {9, 9}, 27, {0, 0, 9, 9}, dst.data(), 27, {9, 9}, 1, 1, 0, 0, 3, 3, 3, 0,
                       kResizeCubic),
            kImageSizeError);
  EXPECT_TRUE(dst.Untouched());
}

}  // namespace
