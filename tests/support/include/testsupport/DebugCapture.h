// Captures what the code under test writes to the debugger while the object lives.
#pragma once

#include <windows.h>

#include <string>

namespace zarn::test {

class CDebugCapture {
 public:
  CDebugCapture() {
    win32::SetDebugOutputSink([this](const std::string& s) { m_text += s; });
  }
  ~CDebugCapture() { win32::SetDebugOutputSink({}); }
  CDebugCapture(const CDebugCapture&) = delete;
  CDebugCapture& operator=(const CDebugCapture&) = delete;
  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
};

}  // namespace zarn::test
