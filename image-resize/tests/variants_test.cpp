// Every processor variant of every entry against the generic one, or against a scalar model where the
// variant specifies another order of rounding, over random sizes, regions, steps and alignments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "image_resize/aligned_buffer.h"
#include "image_resize/image_library.h"
#include "image_resize/super_sample.h"
#include "image_test_util.h"
#include "lanczos.h"
#include "variants.h"

namespace {

using image_test::CGuarded;

// Sets the variant index for one scope.
class CVariantScope {
 public:
  // The destructor puts the index back to 0 even when an ASSERT leaves the test body early, so
  // later code and later tests run on variant 0 again.
  explicit CVariantScope(int32_t variant) { CpuVariantIndex = variant; }
  ~CVariantScope() { CpuVariantIndex = 0; }
};

// Lists the supported variants from 1 up, leaving out variant 0: the expected results are computed
// before any scope is opened. When no other variant is supported, the loops over this list check
// nothing.
std::vector<int32_t> OtherVariants() {
  std::vector<int32_t> variants;
  for (int32_t v = 1; v < kCpuVariantCount; ++v)
    if (image_resize::VariantSupported(v)) variants.push_back(v);
  return variants;
}

TEST(Variants, ReorderMatchesGenericAtEveryAlignment) {
  std::mt19937 rng(1);
  // The orders include a repeated index and an index of 3. The test only requires each variant to
  // return the status and bytes of the generic call, whatever that status is.
  const int32_t orders[][3] = {{2, 1, 0}, {0, 1, 2}, {1, 1, 0}, {2, 0, 1}, {0, 3, 1}};
  for (int round = 0; round < 60; ++round) {
    const ImageSize size{std::uniform_int_distribution<int>(1, 40)(rng), std::uniform_int_distribution<int>(1, 6)(rng)};
    // Every third round the rows have no padding, with both steps equal to 3 * width. For example,
    // round 4 gives srcStep 3w + 4 and dstStep 3w + 4, and round 3 gives 3w for both.
    const bool unpadded = round % 3 == 0;
    const int srcStep = 3 * size.width + (unpadded ? 0 : round % 7);
    const int dstStep = unpadded ? srcStep : 3 * size.width + round % 5;
    // The +4 on both expected buffers leaves room for offsets up to 3.
    const int offset = round % 4;  // destination start relative to a 4-byte boundary
    const auto src = image_test::RandomBytes(static_cast<size_t>(srcStep) * size.height + 3, round);
    const int32_t* order = orders[round % 5];
    CGuarded expected(static_cast<size_t>(dstStep) * size.height + 4);
    CGuarded inPlaceExpected(src.size() + 4);
    // The in-place image sits at the same offset, so its rows start at the same alignment as the
    // copy's destination.
    std::memcpy(inPlaceExpected.data() + offset, src.data(), src.size());
    const ImageStatus status =
        ReorderChannels(src.data(), srcStep, expected.data() + offset, dstStep, size, order);
    ReorderChannelsInPlace(inPlaceExpected.data() + offset, srcStep, size, order);
    for (const int32_t variant : OtherVariants()) {
      CVariantScope scope(variant);
      CGuarded dst(expected.size());
      EXPECT_EQ(ReorderChannels(src.data(), srcStep, dst.data() + offset, dstStep, size, order), status);
      // The comparison covers the whole buffer, including the bytes before offset and after the
      // last row, so a variant that writes outside the region fails here.
      EXPECT_EQ(std::memcmp(dst.data(), expected.data(), dst.size()), 0) << variant << " round " << round;
      CGuarded image(inPlaceExpected.size());
      std::memcpy(image.data() + offset, src.data(), src.size());
      EXPECT_EQ(ReorderChannelsInPlace(image.data() + offset, srcStep, size, order), status);
      EXPECT_EQ(std::memcmp(image.data(), inPlaceExpected.data(), image.size()), 0) << variant << " round " << round;
      EXPECT_TRUE(dst.GuardsIntact() && image.GuardsIntact());
    }
  }
}

TEST(Variants, ZeroFillClearsExactlyTheCountedBytes) {
  for (int variant = 0; variant < kCpuVariantCount; ++variant) {
    if (!image_resize::VariantSupported(variant)) continue;
    // Variant 0 is taken from the same table, so the generic fill is held to the same rules.
    const auto zeroFill = image_resize::kZeroFillVariants[variant];
    uint8_t byte = 1;
    EXPECT_EQ(zeroFill(nullptr, 0), kImageNullPointer);
    // A count of 0 or below is refused before any write. The byte must still be 1 afterwards.
    EXPECT_EQ(zeroFill(&byte, 0), kImageSizeError);
    EXPECT_EQ(zeroFill(&byte, -3), kImageSizeError);
    EXPECT_EQ(byte, 1);
    // Counts around the 8- and 16-byte paths and both cache-bypassing thresholds.
    for (const int32_t count : {1, 7, 8, 9, 15, 16, 17, 31, 100, 0x4FFF, 0x5000, 0x80011, 0x80020}) {
      // The offsets move the start off every 8- and 16-byte boundary.
      for (const int offset : {0, 1, 7, 9, 15}) {
        // The 32 bytes of 0xEE after count catch a write past the end. For example, count 7 at
        // offset 9 must zero bytes 9 to 15 and leave 0 to 8 and 16 to 38 unchanged.
        CGuarded buffer(static_cast<size_t>(count) + 32, 0xEE);
        ASSERT_EQ(zeroFill(buffer.data() + offset, count), kImageOk);
        for (int i = 0; i < count + 32; ++i) {
          const bool inside = i >= offset && i < offset + count;
          ASSERT_EQ(buffer.data()[i], inside ? 0 : 0xEE) << variant << " " << count << " " << offset << " " << i;
        }
        EXPECT_TRUE(buffer.GuardsIntact());
      }
    }
  }
}

TEST(Variants, LanczosWeightBuildersAgree) {
  std::vector<float> positions;
  // The 1001 steps run from 0 to 1. The four extra positions test values at and near both ends of
  // that range.
  for (int i = 0; i <= 1000; ++i) positions.push_back(i / 1000.0f);
  for (const float t : {0.0f, 1e-7f, 0.5f, 0.9999999f}) positions.push_back(t);
  const int count = static_cast<int>(positions.size());
  std::vector<float> reference(6 * positions.size()), single(reference.size()), vector(reference.size());
  image_resize::LanczosWeights(positions.data(), count, reference.data());
  image_resize::LanczosWeightsSingle(positions.data(), count, single.data());
  image_resize::LanczosWeightsSse2(positions.data(), count, vector.data());
  for (int i = 0; i < count; ++i) {
    double sum = 0;
    for (int m = 0; m < 6; ++m) {
      sum += reference[6 * i + m];
      EXPECT_NEAR(single[6 * i + m], reference[6 * i + m], 1e-6) << positions[i];
      EXPECT_NEAR(vector[6 * i + m], reference[6 * i + m], 1e-6) << positions[i];
    }
    // Only the reference weights are summed; the other two builders are tied to it within 1e-6
    // above.
    EXPECT_NEAR(sum, 1.0, 1e-6);
  }
  // At a whole-number offset only the centre tap is left, exactly.
  for (const auto* w : {reference.data(), single.data(), vector.data()}) {
    const float centre[6] = {0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(w, centre, sizeof centre), 0);
  }
}

// The resize kernels are shared by all variants; only the Lanczos weights may differ, within rounding.
TEST(Variants, ResizeImageMatchesGeneric) {
  std::mt19937 rng(2);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 40; ++round) {
    const ImageSize srcSize{uniform(1, 50), uniform(1, 50)};
    const int srcStep = 3 * srcSize.width + uniform(0, 4);
    const auto src = image_test::RandomBytes(static_cast<size_t>(srcStep) * srcSize.height, round);
    // The region starts inside the source and has a width and height of at least 1 that stay
    // inside it.
    ImageRect roi{uniform(0, srcSize.width - 1), uniform(0, srcSize.height - 1), 0, 0};
    roi.width = uniform(1, srcSize.width - roi.x);
    roi.height = uniform(1, srcSize.height - roi.y);
    const double xf = std::uniform_real_distribution<double>(0.2, 3)(rng);
    // Every fourth round yf is exactly 0.5.
    const double yf = round % 4 == 0 ? 0.5 : std::uniform_real_distribution<double>(0.2, 3)(rng);
    const ImageSize dstSize{uniform(1, 80), uniform(1, 80)};
    const int dstStep = 3 * dstSize.width + uniform(0, 4);
    for (const ResizeInterpolation interpolation : {1, 2, 4, 8, 16}) {
      CGuarded expected(static_cast<size_t>(dstStep) * dstSize.height);
      // For interpolation 8, xf is capped at 1.0: for example, 2.4 becomes 1.0 and 0.7 stays 0.7.
      // The variant calls below pass the same value.
      const ImageStatus status = ResizeImage(src.data(), srcSize, srcStep, roi, expected.data(), dstStep, dstSize,
                                             interpolation == 8 ? std::min(xf, 1.0) : xf, yf, interpolation);
      for (const int32_t variant : OtherVariants()) {
        CVariantScope scope(variant);
        CGuarded dst(expected.size());
        EXPECT_EQ(ResizeImage(src.data(), srcSize, srcStep, roi, dst.data(), dstStep, dstSize,
                              interpolation == 8 ? std::min(xf, 1.0) : xf, yf, interpolation),
                  status);
        for (size_t i = 0; i < dst.size(); ++i) {
          // Super-sampling rounds to float at other points and Lanczos weights in other precisions: by one at most.
          const int tolerance = interpolation == 8 || interpolation == 16 ? 1 : 0;
          // The bytes are compared as ints, so the difference can be negative before std::abs.
          ASSERT_LE(std::abs(dst.data()[i] - expected.data()[i]), tolerance)
              << "variant " << variant << " interpolation " << interpolation << " round " << round << " byte " << i;
        }
        EXPECT_TRUE(dst.GuardsIntact());
      }
    }
  }
}

}  // namespace
