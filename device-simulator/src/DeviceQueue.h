// The device's capture queue. One client captures at a time. A client refused as busy asks for a place
// (a ticket number) and watches the status value, the number the device serves now; when the device is
// free it calls the next place and keeps it for its holder for the turn time-out, then moves on, so that
// a holder that comes too late sees the served number past its place.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class CDeviceQueue {
 public:
  // onServing is told each new served number, under the queue's lock (keep it short).
  CDeviceQueue(std::chrono::milliseconds turnTimeout, std::function<void(uint32_t)> onServing);
  ~CDeviceQueue();
  CDeviceQueue(const CDeviceQueue&) = delete;
  CDeviceQueue& operator=(const CDeviceQueue&) = delete;

  uint32_t Serving() const;
  // A SETUP with the client's place (0: none). True when the device is now the client's.
  bool Claim(uint32_t place);
  // A SETUP the device answered busy though it may have called the client's place: the holder of the called
  // place was told to come again, so it keeps its place for another turn time-out.
  void Refused(uint32_t place);
  // A new place after the last one handed out.
  uint32_t IssuePlace();
  // The capture that held the device has ended.
  void Release();

 private:
  void CallNextLocked();
  void TimerThread();

  const std::chrono::milliseconds m_turnTimeout;
  const std::function<void(uint32_t)> m_onServing;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  uint32_t m_serving = 0;      // the place called last (0: none yet)
  uint32_t m_nextPlace = 1;    // the next place to hand out
  bool m_busy = false;         // a client holds the device
  bool m_turnOpen = false;     // m_serving is called and its holder has not come yet
  std::chrono::steady_clock::time_point m_turnEnds;
  bool m_stop = false;
  std::thread m_timer;
};
