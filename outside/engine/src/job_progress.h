// The progress of a long job on standard error: a line redrawn in place on a terminal, otherwise a line a
// second; and the one line that names a job's failure.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace engine {

class CJobProgress {
 public:
  explicit CJobProgress(std::string command);

  // Shows the text, at most once a second unless forced.
  void Show(const std::string& text, bool force = false);
  // Ends a redrawn line, so that what follows starts on a line of its own.
  void Finish();
  // "zarn COMMAND: what: detail" on standard error; returns the exit code 1.
  int Fail(const std::string& what, const std::string& detail);

 private:
  const std::string m_command;
  const bool m_terminal;
  bool m_drawn = false;
  std::chrono::steady_clock::time_point m_last{};
};

}  // namespace engine
