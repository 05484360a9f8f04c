#include "PacingGate.h"

void CPacingGate::VideoSample(LONGLONG start) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_lastVideo = start;
  if (m_held && start > m_lastAudio) {
    m_held = false;
    m_opened.notify_all();
  } else if (!m_held && !m_stopped && m_lastAudio > start + kLead) {
    m_held = true;
  }
}

void CPacingGate::AudioSample(LONGLONG start) {
  std::unique_lock<std::mutex> hold(m_lock);
  m_opened.wait(hold, [this] { return !m_held; });
  m_lastAudio = start;
}

void CPacingGate::Release() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_held = false;
  m_opened.notify_all();
}

void CPacingGate::Stop() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_stopped = true;
  m_held = false;
  m_opened.notify_all();
}

bool CPacingGate::IsHeld() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_held;
}
