/*
 * Exercises the aligned allocators, ZeroFill and CopyFloats: non-positive counts, the order of
 * failing statuses, 32-byte alignment, and that a fill or copy changes exactly its counted bytes
 * from any start offset. Buffers prefilled with 0xEE show any stray write, and GuardsIntact is
 * checked after each call.
 */
#include "image_resize/aligned_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image_test_util.h"

namespace {

using image_test::CGuarded;

TEST(AlignedBuffer, NonPositiveCountsGiveNull) {
  // Zero, negative and the most negative count all give null, and AlignedFree accepts null.
  for (int32_t n : {0, -5, INT32_MIN}) {
    EXPECT_EQ(AlignedAlloc8u(n), nullptr) << n;
    EXPECT_EQ(AlignedAlloc16u(n), nullptr) << n;
    EXPECT_EQ(AlignedAlloc32f(n), nullptr) << n;
  }
  AlignedFree(nullptr);
}

TEST(AlignedBuffer, EveryBlockIsAlignedAndWhollyUsable) {
  // Counts are elements, so the 16- and 32-bit blocks span 2n and 4n bytes.
  for (int32_t n : {1, 2, 3, 31, 32, 33, 100, 4097}) {
    uint8_t* a = AlignedAlloc8u(n);
    uint16_t* b = AlignedAlloc16u(n);
    float* c = AlignedAlloc32f(n);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 32, 0u);
    // The sanitizer build catches a write past the block.
    std::memset(a, 1, n);
    std::memset(b, 1, 2 * static_cast<size_t>(n));
    std::memset(c, 1, 4 * static_cast<size_t>(n));
    AlignedFree(a);
    AlignedFree(b);
    AlignedFree(c);
  }
}

TEST(ZeroFill, StatusesInCheckOrder) {
  uint8_t byte = 7;
  struct Case {
    void* p;
    int32_t n;
    ImageStatus status;
  } cases[] = {{nullptr, 0, kImageNullPointer}, {nullptr, 5, kImageNullPointer}, {&byte, 0, kImageSizeError},
               {&byte, -1, kImageSizeError}};
  // Null is reported before the count: null with count 0 gives kImageNullPointer.
  for (const Case& c : cases) EXPECT_EQ(ZeroFill(c.p, c.n), c.status) << c.n;
  EXPECT_EQ(byte, 7);
}

TEST(ZeroFill, ClearsExactlyTheCountedBytesAtAnyAlignment) {
  // Offsets 0 to 7 start the fill at every alignment. The 16 spare bytes must keep 0xEE.
  for (int offset = 0; offset < 8; ++offset) {
    for (int32_t n : {1, 3, 4, 31, 32, 33, 70, 1000}) {
      CGuarded buffer(n + 16, 0xEE);
      ASSERT_EQ(ZeroFill(buffer.data() + offset, n), kImageOk);
      for (int i = 0; i < n + 16; ++i) {
        const bool inside = i >= offset && i < offset + n;
        ASSERT_EQ(buffer.data()[i], inside ? 0 : 0xEE) << offset << " " << n << " " << i;
      }
      EXPECT_TRUE(buffer.GuardsIntact());
    }
  }
}

TEST(CopyFloats, StatusesAndExactRange) {
  float f = 1.5f;
  EXPECT_EQ(CopyFloats(nullptr, &f, 1), kImageNullPointer);
  EXPECT_EQ(CopyFloats(&f, nullptr, 1), kImageNullPointer);
  EXPECT_EQ(CopyFloats(&f, &f + 1, 0), kImageSizeError);
  const auto source = image_test::RandomBytes(4 * 37, 5);
  for (int offset : {0, 1, 2, 3}) {
    for (int32_t count : {1, 8, 9, 37}) {
      CGuarded buffer(4 * 37 + 8, 0xEE);
      ASSERT_EQ(CopyFloats(source.data(), buffer.data() + offset, count), kImageOk);
      for (int i = 0; i < 4 * 37 + 8; ++i) {
        // count is in floats, so 4 × count bytes change. Offsets 1 to 3 leave the destination
        // unaligned for float.
        const bool inside = i >= offset && i < offset + 4 * count;
        ASSERT_EQ(buffer.data()[i], inside ? source[i - offset] : 0xEE) << offset << " " << count << " " << i;
      }
      EXPECT_TRUE(buffer.GuardsIntact());
    }
  }
}

}  // namespace
