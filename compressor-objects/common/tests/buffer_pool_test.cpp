#include "BufferPool.h"

#include "BoundedQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

TEST(BufferPool, ASpareThatFitsIsReusedAndOneTooSmallIsReplacedByALargerOne) {
  CBufferPool pool(4);
  CBufferPool::Buffer first = pool.Take(1000);
  ASSERT_TRUE(first.data);
  EXPECT_GE(first.capacity, 1000u);
  const BYTE* address = first.data.get();
  pool.Give(std::move(first));

  CBufferPool::Buffer again = pool.Take(800);   // fits: the same buffer
  EXPECT_EQ(again.data.get(), address);
  pool.Give(std::move(again));

  CBufferPool::Buffer larger = pool.Take(1500);   // the spare is too small and goes
  ASSERT_TRUE(larger.data);
  EXPECT_GE(larger.capacity, 1500u);
  EXPECT_EQ(pool.SpareCount(), 0u);

  // A new buffer is at least as large as the largest request so far, so that it fits the frames that follow.
  CBufferPool::Buffer small = pool.Take(10);
  EXPECT_GE(small.capacity, 1500u);
  CBufferPool::Buffer empty = pool.Take(0);
  EXPECT_GE(empty.capacity, 1u);
}

// Frames of a variable-rate codec: each new largest frame a little larger than the one before. The buffers made
// for the first frames take the later ones too, instead of being replaced by fresh memory at every new largest.
TEST(BufferPool, FramesALittleLargerThanAnyBeforeReuseTheSpares) {
  constexpr size_t kInFlight = 3;
  CBufferPool pool(kInFlight);
  std::vector<CBufferPool::Buffer> held;
  std::vector<const BYTE*> made;
  for (size_t i = 0; i < kInFlight; ++i) {
    held.push_back(pool.Take(245000));
    made.push_back(held.back().data.get());
  }
  for (auto& buffer : held) pool.Give(std::move(buffer));
  held.clear();
  // 245,000 up to 273,000 bytes, as ProRes frames of one clip go.
  for (size_t size = 246000; size <= 273000; size += 3000) {
    for (size_t i = 0; i < kInFlight; ++i) {
      held.push_back(pool.Take(size));
      ASSERT_GE(held.back().capacity, size);
      EXPECT_NE(std::find(made.begin(), made.end(), held.back().data.get()), made.end()) << size << " bytes";
    }
    for (auto& buffer : held) pool.Give(std::move(buffer));
    held.clear();
  }
}

TEST(BufferPool, KeepsNoMoreSparesThanItsLimit) {
  CBufferPool pool(2);
  std::vector<CBufferPool::Buffer> taken;
  for (int i = 0; i < 5; ++i) taken.push_back(pool.Take(64));
  for (auto& buffer : taken) pool.Give(std::move(buffer));
  EXPECT_EQ(pool.SpareCount(), 2u);
  pool.Give({});   // nothing to keep
  EXPECT_EQ(pool.SpareCount(), 2u);
  pool.SetMaxSpare(1);
  EXPECT_EQ(pool.SpareCount(), 1u);
  pool.SetMaxSpare(3);
  for (int i = 0; i < 3; ++i) pool.Give(pool.Take(64));
  EXPECT_EQ(pool.SpareCount(), 1u);
}

// A producer taking and a consumer giving back at once, as the reader and the pins do: every buffer handed out
// is whole and the pool never holds more than its limit (the sanitizer runs see races and leaks).
TEST(BufferPool, AProducerAndAConsumerShareItSafely) {
  CBufferPool pool(3);
  BoundedQueue<CBufferPool::Buffer> queue(3);
  constexpr int kFrames = 2000;
  // A failed assertion would end the producer alone and leave the consumer waiting for good: a buffer without
  // memory goes to the consumer like any other, which reports it and stops, and the producer stops with it.
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i) {
      CBufferPool::Buffer buffer = pool.Take(1000 + i % 7);
      const bool made = buffer.data != nullptr;
      if (made) buffer.data[0] = static_cast<BYTE>(i);
      queue.Push(std::move(buffer));
      if (!made) return;
    }
  });
  for (int i = 0; i < kFrames; ++i) {
    CBufferPool::Buffer buffer = queue.Pop();
    if (!buffer.data) {
      ADD_FAILURE() << "buffer " << i << " came without memory";
      break;
    }
    EXPECT_EQ(buffer.data[0], static_cast<BYTE>(i));
    EXPECT_GE(buffer.capacity, 1000u + i % 7);
    pool.Give(std::move(buffer));
  }
  producer.join();
  EXPECT_LE(pool.SpareCount(), 3u);
}

}  // namespace
