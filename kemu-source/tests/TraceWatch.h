// Collects the source filter's trace lines for one test and can act on each as it arrives (on the thread
// that traces).
#pragma once

#include "SourceTrace.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CTraceWatch {
 public:
  explicit CTraceWatch(std::function<void(const std::string&)> onLine = {}) : m_onLine(std::move(onLine)) {
    SetSourceTraceSink([this](const std::string& line) {
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back(line);
      }
      if (m_onLine) m_onLine(line);
    });
  }
  ~CTraceWatch() { SetSourceTraceSink({}); }
  CTraceWatch(const CTraceWatch&) = delete;
  CTraceWatch& operator=(const CTraceWatch&) = delete;

  size_t Count(std::string_view start) {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::count_if(m_lines.begin(), m_lines.end(),
                         [start](const std::string& line) { return line.starts_with(start); });
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
  }

 private:
  std::function<void(const std::string&)> m_onLine;
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};
