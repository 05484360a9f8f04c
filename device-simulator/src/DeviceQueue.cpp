/*
 * Runs the ticket queue with one lock over all counters and a timer thread that ends a called turn
 * whose holder does not come. IssuePlace and Release call the next place when the device is free,
 * Claim takes the device and closes the turn, and Refused restarts the turn's clock.
 */
#include "DeviceQueue.h"

CDeviceQueue::CDeviceQueue(std::chrono::milliseconds turnTimeout, std::function<void(uint32_t)> onServing)
    : m_turnTimeout(turnTimeout), m_onServing(std::move(onServing)), m_timer([this] { TimerThread(); }) {}

CDeviceQueue::~CDeviceQueue() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Set under the lock so the timer thread cannot miss it between its check and its wait.
    m_stop = true;
  }
  m_changed.notify_all();
  m_timer.join();
}

uint32_t CDeviceQueue::Serving() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_serving;
}

bool CDeviceQueue::Claim(uint32_t place) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_busy) return false;
  // Without a place a client may take the device only when nobody waits for it.
  const bool nobodyWaits = !m_turnOpen && m_serving + 1 >= m_nextPlace;
  // After IssuePlace returned 1 and called it, nobodyWaits is false: only place 1 may claim, and a
  // client without a place is refused.
  if (place == 0 ? !nobodyWaits : !(m_turnOpen && place == m_serving)) return false;
  m_busy = true;
  m_turnOpen = false;
  m_changed.notify_all();
  return true;
}

void CDeviceQueue::Refused(uint32_t place) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_turnOpen || place == 0 || place != m_serving) return;
  m_turnEnds = std::chrono::steady_clock::now() + m_turnTimeout;
  m_changed.notify_all();
}

uint32_t CDeviceQueue::IssuePlace() {
  std::lock_guard<std::mutex> hold(m_lock);
  const uint32_t place = m_nextPlace++;
  CallNextLocked();
  return place;
}

void CDeviceQueue::Release() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_busy = false;
  CallNextLocked();
}

void CDeviceQueue::CallNextLocked() {
  if (m_busy || m_turnOpen || m_serving + 1 >= m_nextPlace) return;
  ++m_serving;
  m_turnOpen = true;
  m_turnEnds = std::chrono::steady_clock::now() + m_turnTimeout;
  m_onServing(m_serving);
  m_changed.notify_all();
}

void CDeviceQueue::TimerThread() {
  std::unique_lock<std::mutex> hold(m_lock);
  while (!m_stop) {
    if (!m_turnOpen) {
      m_changed.wait(hold);
      continue;
    }
    // Skips wakes that are not the deadline passing, including a Refused that moved m_turnEnds
    // later.
    if (m_changed.wait_until(hold, m_turnEnds) != std::cv_status::timeout || !m_turnOpen ||
        std::chrono::steady_clock::now() < m_turnEnds)
      continue;
    // The holder did not come: the next place is called, or the number moves past the missed one so
    // that its holder sees it was missed.
    m_turnOpen = false;
    if (m_serving + 1 < m_nextPlace) {
      CallNextLocked();
    } else {
      ++m_serving;
      // Resetting m_nextPlace makes the queue look empty again, so a client without a place can
      // take the device.
      m_nextPlace = m_serving + 1;
      m_onServing(m_serving);
    }
  }
}
