// What the device network tests share: Winsock started, the network limits put back after each test, and
// a collector of what the chunked receiver delivers.
#pragma once

#include "DeviceNetworkLimits.h"
#include "StreamReceiver.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zarn::test {

class CDeviceNetworkTest : public ::testing::Test {
 protected:
  CDeviceNetworkTest() : m_saved(DeviceNetworkDefaultLimits()) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~CDeviceNetworkTest() override {
    DeviceNetworkDefaultLimits() = m_saved;
    WSACleanup();
  }

 private:
  DeviceNetworkLimits m_saved;
};

// Keeps a copy of every chunk and counts the time-outs, as a track's data callback would see them.
class CChunkCollector {
 public:
  static BYTE* OnData(BYTE* data, DWORD length, void* user) {
    auto* self = static_cast<CChunkCollector*>(user);
    std::lock_guard<std::mutex> hold(self->m_lock);
    if (length == 0) ++self->m_timeouts;
    else self->m_chunks.emplace_back(data, data + length);
    self->m_changed.notify_all();
    return nullptr;
  }

  // Waits until at least n chunks (or time-outs) have come; false when they did not within 10 s.
  bool WaitForChunks(size_t n) { return WaitFor([&] { return m_chunks.size() >= n; }); }
  bool WaitForTimeouts(size_t n) { return WaitFor([&] { return m_timeouts >= n; }); }

  // Waits, under the collector's lock, until condition holds; false when it did not within 10 s.
  template <typename Condition>
  bool WaitFor(Condition condition) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(10), condition);
  }
  // Changes state that WaitFor conditions read, under the same lock, and wakes the waiters.
  template <typename Change>
  void Notify(Change change) {
    std::lock_guard<std::mutex> hold(m_lock);
    change();
    m_changed.notify_all();
  }

  std::vector<std::vector<uint8_t>> Chunks() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_chunks;
  }
  size_t Timeouts() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_timeouts;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::vector<uint8_t>> m_chunks;
  size_t m_timeouts = 0;
};

}  // namespace zarn::test
