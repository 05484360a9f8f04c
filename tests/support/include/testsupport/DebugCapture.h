// Captures what the code under test writes to the debugger while the object lives, from any thread, and lets
// a test wait for a line.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace zarn::test {

class CDebugCapture {
 public:
  CDebugCapture() {
    win32::SetDebugOutputSink([this](const std::string& s) {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text += s;
      }
      m_added.notify_all();
    });
  }
  ~CDebugCapture() { win32::SetDebugOutputSink({}); }
  CDebugCapture(const CDebugCapture&) = delete;
  CDebugCapture& operator=(const CDebugCapture&) = delete;

  std::string Text() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
  }
  // Waits until the text holds what; false when it did not within timeoutMs.
  bool WaitFor(std::string_view what, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_added.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_text.find(what) != std::string::npos; });
  }

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_added;
  std::string m_text;
};

}  // namespace zarn::test
