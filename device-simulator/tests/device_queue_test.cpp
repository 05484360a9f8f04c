// The capture queue: who may take the device, which place is called when, and how a place that is not
// taken in time is passed over.
#include "DeviceQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records every served number the queue announces.
class CServedNumbers {
 public:
  void Add(uint32_t serving) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_numbers.push_back(serving);
    m_changed.notify_all();
  }
  // Waits (up to 5 s) until count numbers were announced.
  std::vector<uint32_t> WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, 5s, [&] { return m_numbers.size() >= count; });
    return m_numbers;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<uint32_t> m_numbers;
};

TEST(DeviceQueue, BusyClientsGetPlacesThatAreCalledInTurn) {
  CServedNumbers served;
  CDeviceQueue queue(10s, [&](uint32_t n) { served.Add(n); });
  EXPECT_EQ(queue.Serving(), 0u);
  ASSERT_TRUE(queue.Claim(0));   // a free device with nobody waiting
  EXPECT_FALSE(queue.Claim(0));
  const uint32_t first = queue.IssuePlace(), second = queue.IssuePlace();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(queue.Serving(), 0u);   // nobody is called while the device is busy

  queue.Release();
  EXPECT_EQ(queue.Serving(), 1u);
  EXPECT_FALSE(queue.Claim(0));        // somebody waits
  EXPECT_FALSE(queue.Claim(second));   // not yet
  ASSERT_TRUE(queue.Claim(first));
  queue.Release();
  EXPECT_EQ(queue.Serving(), 2u);
  ASSERT_TRUE(queue.Claim(second));
  queue.Release();
  // Nobody waits any more: the number stays, and a client without a place may take the device.
  EXPECT_EQ(queue.Serving(), 2u);
  EXPECT_TRUE(queue.Claim(0));
  EXPECT_EQ(served.WaitFor(2), (std::vector<uint32_t>{1, 2}));
}

TEST(DeviceQueue, APlaceIssuedWhileTheDeviceIsFreeIsCalledAtOnce) {
  CServedNumbers served;
  CDeviceQueue queue(10s, [&](uint32_t n) { served.Add(n); });
  EXPECT_EQ(queue.IssuePlace(), 1u);
  EXPECT_EQ(queue.Serving(), 1u);
  EXPECT_TRUE(queue.Claim(1));
}

TEST(DeviceQueue, APlaceNotTakenInTimeIsPassedOver) {
  CServedNumbers served;
  CDeviceQueue queue(30ms, [&](uint32_t n) { served.Add(n); });
  ASSERT_TRUE(queue.Claim(0));
  const uint32_t late = queue.IssuePlace(), next = queue.IssuePlace();
  queue.Release();
  // Place 1 is called; its holder never comes, so place 2 is called.
  EXPECT_EQ(served.WaitFor(2), (std::vector<uint32_t>{1, 2}));
  EXPECT_FALSE(queue.Claim(late));
  // Place 2 is not taken either: the number moves past it, so its holder sees its place was missed,
  // and a newcomer finds the device free.
  EXPECT_EQ(served.WaitFor(3), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_FALSE(queue.Claim(next));
  EXPECT_TRUE(queue.Claim(0));
  queue.Release();
  EXPECT_EQ(queue.IssuePlace(), 4u);
  EXPECT_EQ(queue.Serving(), 4u);
}

// A holder refused as busy on its turn was told to come again: each refusal keeps its place called for another
// turn time-out, however many there are; a refusal of anyone else changes nothing.
TEST(DeviceQueue, ABusyAnswerToTheCalledPlaceKeepsItCalled) {
  CServedNumbers served;
  CDeviceQueue queue(600ms, [&](uint32_t n) { served.Add(n); });
  const uint32_t place = queue.IssuePlace();
  ASSERT_EQ(queue.Serving(), place);
  for (int refusal = 0; refusal < 4; ++refusal) {
    std::this_thread::sleep_for(250ms);   // the holder's look at the text record
    queue.Refused(0);
    queue.Refused(place + 1);
    queue.Refused(place);
  }
  // A second after the call, well past the time-out.
  EXPECT_EQ(queue.Serving(), place);
  EXPECT_TRUE(queue.Claim(place));
  EXPECT_EQ(served.WaitFor(1), (std::vector<uint32_t>{place}));
}

}  // namespace
