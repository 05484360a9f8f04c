#include "KEMUFrameQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

KEMUFrameEntry Numbered(DWORD n) {
  KEMUFrameEntry entry;
  entry.header.m_sequence = n;
  entry.payload.reset(new BYTE[1]{(BYTE)n});
  return entry;
}

DWORD TakeNumber(KEMUFrameQueue& queue) {
  KEMUFrameEntry entry;
  EXPECT_TRUE(queue.Take(&entry, nullptr));
  EXPECT_EQ(entry.payload[0], (BYTE)entry.header.m_sequence);
  return entry.header.m_sequence;
}

// A push that finds no room in time grows the queue by 90 entries and keeps the unread entries in order,
// also when they wrap around the end of the old array.
TEST(KEMUFrameQueue, GrowsKeepingOrder) {
  KEMUFrameQueue queue(3);
  DWORD next = 0;
  for (; next < 3; ++next) ASSERT_TRUE(queue.Push(Numbered(next), nullptr, 0));
  EXPECT_EQ(TakeNumber(queue), 0u);
  ASSERT_TRUE(queue.Push(Numbered(next++), nullptr, 0));   // wraps to slot 0
  EXPECT_EQ(queue.Capacity(), 3u);

  ASSERT_TRUE(queue.Push(Numbered(next++), nullptr, 5));   // full: grows after the wait
  EXPECT_EQ(queue.Capacity(), 93u);
  // The grown queue holds 93 entries: 4 so far, 89 more without another growth.
  for (DWORD i = 0; i < 89; ++i) ASSERT_TRUE(queue.Push(Numbered(next++), nullptr, 0));
  EXPECT_EQ(queue.Capacity(), 93u);
  ASSERT_TRUE(queue.Push(Numbered(next++), nullptr, 0));
  EXPECT_EQ(queue.Capacity(), 183u);

  for (DWORD expected = 1; expected < next; ++expected) EXPECT_EQ(TakeNumber(queue), expected);
  EXPECT_FALSE(queue.HasUnread());
}

TEST(KEMUFrameQueue, RoomMadeByConsumerAvoidsGrowth) {
  KEMUFrameQueue queue(2);
  ASSERT_TRUE(queue.Push(Numbered(0), nullptr, 0));
  ASSERT_TRUE(queue.Push(Numbered(1), nullptr, 0));
  std::thread consumer([&] { EXPECT_EQ(TakeNumber(queue), 0u); });
  ASSERT_TRUE(queue.Push(Numbered(2), nullptr, INFINITE));
  consumer.join();
  EXPECT_EQ(queue.Capacity(), 2u);
  EXPECT_EQ(TakeNumber(queue), 1u);
  EXPECT_EQ(TakeNumber(queue), 2u);
}

TEST(KEMUFrameQueue, StopEndsWaits) {
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  KEMUFrameQueue queue(1);
  std::thread taker([&] {
    KEMUFrameEntry entry;
    EXPECT_FALSE(queue.Take(&entry, stop));
  });
  SetEvent(stop);
  taker.join();

  ResetEvent(stop);
  ASSERT_TRUE(queue.Push(Numbered(0), stop, INFINITE));
  std::thread pusher([&] { EXPECT_FALSE(queue.Push(Numbered(1), stop, INFINITE)); });
  SetEvent(stop);
  pusher.join();
  EXPECT_EQ(queue.Capacity(), 1u);
  CloseHandle(stop);
}

}  // namespace
