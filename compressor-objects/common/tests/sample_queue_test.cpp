#include "SampleQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

void* Item(uintptr_t n) { return reinterpret_cast<void*>(n); }
uintptr_t Number(void* item) { return reinterpret_cast<uintptr_t>(item); }

// A manual-reset event, closed at the end of the scope.
struct Event {
  explicit Event(BOOL signalled) : h(CreateEventA(nullptr, TRUE, signalled, nullptr)) {}
  ~Event() { CloseHandle(h); }
  HANDLE h;
};

TEST(SampleQueue, PopWaitsForAPushAndReturnsThePointerUnchanged) {
  SampleQueue queue(2);
  for (void* item : {Item(0x1234), static_cast<void*>(nullptr)}) {
    void* popped = Item(1);
    std::thread consumer([&] { popped = queue.Pop(); });
    queue.Push(item);
    consumer.join();
    EXPECT_EQ(popped, item);
  }
}

TEST(SampleQueue, HoldsCapacityItemsAndBlocksTheNextPushUntilAPop) {
  for (LONG capacity : {1, 3, 9}) {
    SampleQueue queue(capacity);
    Event stopped(TRUE);
    for (LONG i = 0; i < capacity; ++i) EXPECT_TRUE(queue.Push(Item(i + 1), stopped.h)) << capacity;
    // Full: only the stop ends the wait for a slot.
    EXPECT_FALSE(queue.Push(Item(99), stopped.h)) << capacity;

    std::thread producer([&] { queue.Push(Item(100)); });
    EXPECT_EQ(Number(queue.Pop()), 1u);
    producer.join();
    for (LONG i = 1; i < capacity; ++i) EXPECT_EQ(Number(queue.Pop()), static_cast<uintptr_t>(i + 1));
    EXPECT_EQ(Number(queue.Pop()), 100u);
  }
}

TEST(SampleQueue, KeepsOrderThroughManyTimesItsCapacity) {
  // Capacity 1 passes items strictly one at a time; the others wrap their slots thousands of times.
  for (LONG capacity : {1, 3, 7}) {
    SampleQueue queue(capacity);
    constexpr uintptr_t kItems = 20000;
    std::thread producer([&] {
      for (uintptr_t i = 1; i <= kItems; ++i) queue.Push(Item(i));
    });
    uintptr_t expected = 1;
    for (uintptr_t i = 1; i <= kItems; ++i) {
      if (Number(queue.Pop()) != expected++) {
        ADD_FAILURE() << "out of order at " << i << " with capacity " << capacity;
        break;
      }
    }
    producer.join();
  }
}

TEST(SampleQueue, ItemsOfEachProducerKeepTheirOrderAmongSeveralProducersAndConsumers) {
  SampleQueue queue(4);
  constexpr int kProducers = 4, kConsumers = 3;
  constexpr uintptr_t kPerProducer = 3000;
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (uintptr_t i = 1; i <= kPerProducer; ++i) queue.Push(Item(p * 1000000 + i));
    });
  // Whatever a consumer took from one producer came out in that producer's order.
  std::vector<std::vector<uintptr_t>> seen(kConsumers);
  constexpr uintptr_t kTotal = kProducers * kPerProducer;
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c)
    consumers.emplace_back([&, c] {
      for (uintptr_t i = 0; i < kTotal / kConsumers; ++i) seen[c].push_back(Number(queue.Pop()));
    });
  for (auto& t : threads) t.join();
  for (auto& t : consumers) t.join();
  std::vector<uintptr_t> count(kProducers, 0);
  for (const auto& items : seen) {
    std::vector<uintptr_t> last(kProducers, 0);
    for (uintptr_t item : items) {
      const uintptr_t p = item / 1000000, i = item % 1000000;
      ASSERT_LT(p, static_cast<uintptr_t>(kProducers));
      EXPECT_GT(i, last[p]) << "a consumer saw producer " << p << " out of order";
      last[p] = i;
      ++count[p];
    }
  }
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(count[p], kPerProducer);
}

TEST(SampleQueue, StopEndsAWaitButNeverLosesAnItem) {
  SampleQueue queue(2);
  Event stop(FALSE);
  void* item = nullptr;
  std::thread consumer([&] { EXPECT_FALSE(queue.Pop(&item, stop.h)); });
  SetEvent(stop.h);
  consumer.join();

  // With the stop signalled, items still held come out first, then the stop answers.
  queue.Push(Item(7));
  queue.Push(Item(8));
  ASSERT_TRUE(queue.Pop(&item, stop.h));
  EXPECT_EQ(Number(item), 7u);
  ASSERT_TRUE(queue.Pop(&item, stop.h));
  EXPECT_EQ(Number(item), 8u);
  EXPECT_FALSE(queue.Pop(&item, stop.h));
}

TEST(SampleQueue, DestroyingAQueueFreesNoneOfItsItems) {
  auto first = std::make_unique<int>(1), second = std::make_unique<int>(2);
  {
    SampleQueue queue(3);
    queue.Push(first.get());
    queue.Push(second.get());
  }
  EXPECT_EQ(*first + *second, 3);   // still ours, freed here once (a sanitizer run sees any second free)
}

}  // namespace
