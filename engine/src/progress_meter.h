// Progress of a running job on standard error: frames done of the total, frames per second and time left, or a
// job's own report. On a terminal the line (with a bar when the total is known) redraws itself in place;
// otherwise one line a second, for logs.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace engine {

class CProgressMeter {
 public:
  // done is counted by the job's filters; total 0 means not known (no bar, no time left).
  CProgressMeter(std::string label, const std::atomic<long>* done, long total);
  // A job whose progress is no count of frames: report gives the text for the seconds since the start.
  CProgressMeter(std::string label, std::function<std::string(double seconds)> report);

  // What the job waits for, when waiting gives a text: while nothing is done it stands in place of the report,
  // later in place of the rate and the time left ("86/87 frames, waiting for ...").
  void SetWaiting(std::function<std::string()> waiting) { m_waiting = std::move(waiting); }

  // Call often; it writes when a line is due.
  void Tick();
  // The last state, and the end of the bar's line.
  void Finish();

  // The text of one report: "120/300 frames, 45.2 frames/s, 0:04 left".
  static std::string Report(long done, long total, double seconds);

 private:
  using Clock = std::chrono::steady_clock;
  void Write(bool last);

  std::string m_label;
  const std::atomic<long>* m_done = nullptr;
  long m_total = 0;
  std::function<std::string(double)> m_report;
  std::function<std::string()> m_waiting;
  bool m_terminal;
  Clock::time_point m_start;
  Clock::time_point m_lastWrite;
  bool m_written = false;
  long m_lastDone = 0;
  std::string m_lastReport;
  bool m_unwritable = false;   // a write to standard error failed
};

}  // namespace engine
