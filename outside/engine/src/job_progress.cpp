/*
 * Reports a job's progress on standard error, throttled to one update a second unless forced. On a
 * terminal one line is redrawn in place, otherwise each update gets its own line. Fail ends any
 * redrawn line before printing its message.
 */
#include "job_progress.h"

#include <unistd.h>

namespace engine {

CJobProgress::CJobProgress(std::string command) : m_command(std::move(command)), m_terminal(isatty(2) != 0) {}

void CJobProgress::Show(const std::string& text, bool force) {
  const auto now = std::chrono::steady_clock::now();
  // The first Show always draws, because m_drawn starts false.
  if (!force && m_drawn && now - m_last < std::chrono::seconds(1)) return;
  m_last = now;
  // "\r" returns to the line start and "\033[K" erases the old text, so a shorter update leaves no
  // trailing characters.
  if (m_terminal)
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
  else
    std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  m_drawn = true;
}

void CJobProgress::Finish() {
  // Off a terminal every line already ends with a newline.
  if (m_terminal && m_drawn) std::fputc('\n', stderr);
  m_drawn = false;
}

int CJobProgress::Fail(const std::string& what, const std::string& detail) {
  Finish();
  std::fprintf(stderr, "zarn %s: %s: %s\n", m_command.c_str(), what.c_str(), detail.c_str());
  return 1;
}

}  // namespace engine
