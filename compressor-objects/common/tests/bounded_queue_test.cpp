// The growth policy and owned values of the queue that SampleQueue and the writer's sample queue share.
#include "BoundedQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr QueueGrowth kQuickGrowth = {.roomWaitMs = 5, .slots = 4};

// Fills the queue, takes `popped` items out and refills, so that the ring has wrapped; then pushes `extra`
// more items without a consumer, each of which grows the ring after the short wait. Every item must come
// out once, in push order.
TEST(BoundedQueue, GrowthKeepsTheOrderAlsoAfterTheRingHasWrapped) {
  struct Case {
    LONG capacity;
    int popped;
    int extra;
  };
  for (const Case& c : {Case{3, 0, 1}, Case{3, 1, 1}, Case{3, 2, 5}, Case{5, 4, 9}, Case{1, 1, 2}}) {
    BoundedQueue<int> queue(c.capacity, kQuickGrowth);
    int next = 0, expected = 0;
    for (LONG i = 0; i < c.capacity; ++i) queue.Push(next++);
    for (int i = 0; i < c.popped; ++i) EXPECT_EQ(queue.Pop(), expected++);
    for (int i = 0; i < c.popped; ++i) queue.Push(next++);
    for (int i = 0; i < c.extra; ++i) queue.Push(next++);
    // One growth adds kQuickGrowth.slots, of which the growing push takes one; the rest serve later pushes.
    const LONG growths = (c.extra + kQuickGrowth.slots - 1) / kQuickGrowth.slots;
    EXPECT_EQ(queue.Capacity(), c.capacity + growths * kQuickGrowth.slots) << c.capacity << "/" << c.popped;
    while (expected < next) EXPECT_EQ(queue.Pop(), expected++) << c.capacity << "/" << c.popped;
  }
}

TEST(BoundedQueue, WithoutGrowthAFullQueueWaitsForAPop) {
  BoundedQueue<int> queue(2);
  queue.Push(1);
  queue.Push(2);
  std::thread producer([&] { queue.Push(3); });
  EXPECT_EQ(queue.Pop(), 1);
  producer.join();
  EXPECT_EQ(queue.Capacity(), 2);
  EXPECT_EQ(queue.Pop(), 2);
  EXPECT_EQ(queue.Pop(), 3);
}

TEST(BoundedQueue, AStopEndsTheWaitForRoomBeforeTheQueueGrows) {
  BoundedQueue<int> queue(1, {.roomWaitMs = INFINITE - 1, .slots = 90});
  HANDLE stop = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(queue.Push(1, stop));
  EXPECT_FALSE(queue.Push(2, stop));
  EXPECT_EQ(queue.Capacity(), 1);
  CloseHandle(stop);
}

// With a stop (or a pop's wake-up event) already signalled and a slot or an item ready, the stop order
// decides: items first lets the call through, stop first refuses it and leaves the queue as it was.
TEST(BoundedQueue, TheStopOrderDecidesBetweenASignalledStopAndAReadySlotOrItem) {
  struct Case {
    QueueStopOrder order;
    bool stopSignalled;
    bool wakeSignalled;
    BOOL passes;
  };
  const Case cases[] = {
      {QueueStopOrder::ItemsFirst, true, false, TRUE},  {QueueStopOrder::ItemsFirst, false, true, TRUE},
      {QueueStopOrder::StopFirst, true, false, FALSE},  {QueueStopOrder::StopFirst, false, true, FALSE},
      {QueueStopOrder::StopFirst, false, false, TRUE},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(static_cast<int>(c.order)) + "/" + std::to_string(c.stopSignalled) +
                             "/" + std::to_string(c.wakeSignalled);
    HANDLE stop = CreateEventA(nullptr, TRUE, c.stopSignalled, nullptr);
    HANDLE wake = CreateEventA(nullptr, TRUE, c.wakeSignalled, nullptr);
    BoundedQueue<int> queue(2, {}, c.order);
    queue.Push(7);
    int item = 0;
    EXPECT_EQ(queue.Pop(&item, stop, wake), c.passes) << name;
    EXPECT_EQ(item, c.passes ? 7 : 0) << name;
    EXPECT_EQ(queue.HasItems(), !c.passes) << name;
    if (!c.wakeSignalled) {
      EXPECT_EQ(queue.Push(8, stop), c.passes) << name;
    }
    CloseHandle(stop);
    CloseHandle(wake);
  }
}

// A push's own wait for room replaces the policy's: 0 grows a full ring at once, and an empty queue has no
// items however often it grew.
TEST(BoundedQueue, APushCanGrowAFullRingAtOnce) {
  BoundedQueue<int> queue(1, {.roomWaitMs = INFINITE - 1, .slots = 90}, QueueStopOrder::StopFirst);
  EXPECT_FALSE(queue.HasItems());
  ASSERT_TRUE(queue.Push(1, nullptr, 0));
  ASSERT_TRUE(queue.Push(2, nullptr, 0));
  EXPECT_EQ(queue.Capacity(), 91);
  int item = 0;
  ASSERT_TRUE(queue.Pop(&item, nullptr));
  EXPECT_EQ(item, 1);
  ASSERT_TRUE(queue.Pop(&item, nullptr));
  EXPECT_EQ(item, 2);
  EXPECT_FALSE(queue.HasItems());
}

// Producers on several threads grow the ring at once while a consumer drains it: each producer's items keep
// their order and none is lost or doubled.
TEST(BoundedQueue, ConcurrentGrowthLosesNothing) {
  BoundedQueue<int> queue(2, {.roomWaitMs = 0, .slots = 3});
  constexpr int kProducers = 4, kPerProducer = 500;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) queue.Push(p * 10000 + i);
    });
  std::vector<int> last(kProducers, -1);
  for (int n = 0; n < kProducers * kPerProducer; ++n) {
    const int item = queue.Pop();
    const int p = item / 10000, i = item % 10000;
    ASSERT_LT(p, kProducers);
    EXPECT_EQ(i, last[p] + 1) << "producer " << p;
    last[p] = i;
  }
  for (auto& t : producers) t.join();
}

// Owned values still held when the queue goes are destroyed with it; those popped belong to the consumer.
TEST(BoundedQueue, DestroysTheValuesItStillHolds) {
  auto witness = std::make_shared<int>(0);
  std::shared_ptr<int> popped;
  {
    BoundedQueue<std::shared_ptr<int>> queue(2, kQuickGrowth);
    for (int i = 0; i < 5; ++i) queue.Push(witness);   // grows once
    popped = queue.Pop();
    EXPECT_EQ(witness.use_count(), 6);
  }
  EXPECT_EQ(witness.use_count(), 2);
}

}  // namespace
