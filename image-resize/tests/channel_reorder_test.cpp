/*
 * Tests ReorderChannels and ReorderChannelsInPlace on three-byte pixels against a plain per-pixel
 * model. A table checks that argument errors are reported in a fixed order: null pointers, then
 * sizes, then steps, then the channel order. The same table checks that a failing call leaves
 * every byte of a guarded buffer as it was. A second test compares both entries with the model
 * across several orders and padded steps, including orders with repeated indices. A third shows
 * that the in-place entry reads each pixel's old bytes before writing it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image_resize/image_library.h"
#include "image_test_util.h"

namespace {

using image_test::CGuarded;

// Plain model: destination channel c = source channel order[c], padding left alone.
std::vector<uint8_t> Reordered(const std::vector<uint8_t>& src, int srcStep, std::vector<uint8_t> dst, int dstStep,
                               ImageSize size, const int32_t* order) {
  // Only the first 3*width bytes of each row are written; bytes between that and the step keep
  // whatever dst held, which is how callers check that padding is left alone.
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      for (int c = 0; c < 3; ++c) dst[y * dstStep + 3 * x + c] = src[y * srcStep + 3 * x + order[c]];
  return dst;
}

TEST(ReorderChannels, ChecksInOrderAndWritesNothingOnFailure) {
  const int32_t good[3] = {2, 1, 0};
  // Each bad order has one index outside 0..2: bad0 has 3, bad1 has -1, bad2 has 7.
  const int32_t bad0[3] = {3, 1, 0}, bad1[3] = {0, -1, 0}, bad2[3] = {0, 1, 7};
  // 48 bytes cover a 4x4 picture at step 12, the largest shape any case uses.
  const auto src = image_test::RandomBytes(3 * 4 * 4, 1);
  // The in-place entry takes the source pointer (null when either is) and the source step.
  struct Case {
    // Rows that break several arguments at once show which check wins. The first row has a null
    // source together with width 0 and step 0, and still expects kImageNullPointer.
    bool nullSrc, nullDst;
    const int32_t* order;
    ImageSize size;
    int32_t srcStep, dstStep;
    // The two statuses differ only in the row with destination step 0. The in-place entry gets no
    // destination step, so that row reaches the order check and reports bad0's error.
    ImageStatus status, inPlaceStatus;
  } cases[] = {
      {true, false, good, {0, 4}, 0, 12, kImageNullPointer, kImageNullPointer},  // null before sizes
      {false, true, good, {4, 4}, 12, 12, kImageNullPointer, kImageNullPointer},
      {false, false, nullptr, {4, 4}, 12, 12, kImageNullPointer, kImageNullPointer},
      {false, false, bad0, {0, 4}, 0, 0, kImageSizeError, kImageSizeError},  // sizes before steps and order
      {false, false, good, {4, -1}, 12, 12, kImageSizeError, kImageSizeError},
      {false, false, bad0, {4, 4}, 0, 12, kImageStepError, kImageStepError},  // steps before order
      {false, false, bad0, {4, 4}, 12, 0, kImageStepError, kImageChannelOrderError},
      {false, false, good, {4, 4}, -12, 12, kImageStepError, kImageStepError},
      {false, false, bad0, {4, 4}, 12, 12, kImageChannelOrderError, kImageChannelOrderError},
      {false, false, bad1, {4, 4}, 12, 12, kImageChannelOrderError, kImageChannelOrderError},
      {false, false, bad2, {4, 4}, 12, 12, kImageChannelOrderError, kImageChannelOrderError},
  };
  for (const Case& c : cases) {
    // A fresh guarded buffer for each case, so Untouched sees only this call's writes.
    CGuarded dst(3 * 4 * 4);
    EXPECT_EQ(ReorderChannels(c.nullSrc ? nullptr : src.data(), c.srcStep, c.nullDst ? nullptr : dst.data(),
                              c.dstStep, c.size, c.order),
              c.status);
    EXPECT_TRUE(dst.Untouched());
    EXPECT_TRUE(dst.GuardsIntact());
    CGuarded image(3 * 4 * 4);
    // The in-place entry gets null whenever either flag is set, so the null-destination row
    // expects kImageNullPointer here as well.
    EXPECT_EQ(ReorderChannelsInPlace(c.nullSrc || c.nullDst ? nullptr : image.data(), c.srcStep, c.size, c.order),
              c.inPlaceStatus);
    EXPECT_TRUE(image.Untouched());
    EXPECT_TRUE(image.GuardsIntact());
  }
}

TEST(ReorderChannels, MatchesThePlainModelForEveryOrderAndPadding) {
  // The orders are identity, swap, all-same, rotation and a repeat, so orders need not be
  // permutations.
  const int32_t orders[][3] = {{0, 1, 2}, {2, 1, 0}, {0, 0, 0}, {1, 2, 0}, {2, 2, 1}};
  struct Shape {
    ImageSize size;
    int srcStep, dstStep;
  } shapes[] = {{{1, 1}, 3, 3}, {{7, 5}, 21, 21}, {{7, 5}, 24, 21}, {{7, 5}, 21, 32}, {{33, 9}, 100, 101}};
  uint32_t seed = 10;
  for (const auto& order : orders) {
    for (const Shape& s : shapes) {
      // The source is step*height bytes, so its last row includes padding; seed is bumped so every
      // order and shape gets different bytes.
      const auto src = image_test::RandomBytes(static_cast<size_t>(s.srcStep) * s.size.height, ++seed);
      CGuarded dst(static_cast<size_t>(s.dstStep) * s.size.height);
      ASSERT_EQ(ReorderChannels(src.data(), s.srcStep, dst.data(), s.dstStep, s.size, order), kImageOk);
      // Starting the model's destination at 0xCD, CGuarded's default fill, makes its padding equal
      // to what an untouched library destination holds.
      const std::vector<uint8_t> untouched(dst.size(), 0xCD);
      const auto expected = Reordered(src, s.srcStep, untouched, s.dstStep, s.size, order);
      EXPECT_EQ(std::vector<uint8_t>(dst.data(), dst.data() + dst.size()), expected);
      EXPECT_TRUE(dst.GuardsIntact());

      // In place: every pixel permuted from the bytes it had, padding untouched.
      CGuarded image(src.size());
      std::memcpy(image.data(), src.data(), src.size());
      ASSERT_EQ(ReorderChannelsInPlace(image.data(), s.srcStep, s.size, order), kImageOk);
      EXPECT_EQ(std::vector<uint8_t>(image.data(), image.data() + image.size()),
                Reordered(src, s.srcStep, src, s.srcStep, s.size, order));
      EXPECT_TRUE(image.GuardsIntact());
    }
  }
}

TEST(ReorderChannelsInPlace, SwapTwiceRestoresAndRepeatedEntriesUseOldBytes) {
  const int32_t swap[3] = {2, 1, 0}, second[3] = {1, 1, 1};
  const auto original = image_test::RandomBytes(3 * 10 * 3, 3);
  auto image = original;
  ASSERT_EQ(ReorderChannelsInPlace(image.data(), 30, {10, 3}, swap), kImageOk);
  // A swap applied twice is the identity.
  ASSERT_EQ(ReorderChannelsInPlace(image.data(), 30, {10, 3}, swap), kImageOk);
  EXPECT_EQ(image, original);
  ASSERT_EQ(ReorderChannelsInPlace(image.data(), 30, {10, 3}, second), kImageOk);
  // Order {1,1,1} copies each pixel's middle byte into all three places. i/3*3 is the pixel's
  // first byte, so +1 is its middle. For example, i=7 must equal original[7]. Step 30 is exactly
  // 3*10, so every byte is pixel data.
  for (size_t i = 0; i < image.size(); ++i) EXPECT_EQ(image[i], original[i / 3 * 3 + 1]);
}

}  // namespace
