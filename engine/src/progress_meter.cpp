#include "progress_meter.h"

#include <cstdio>

#include <unistd.h>

namespace engine {
namespace {

constexpr auto kLineInterval = std::chrono::seconds(1);
constexpr auto kBarInterval = std::chrono::milliseconds(200);
constexpr int kBarWidth = 30;

std::string ClockText(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

CProgressMeter::CProgressMeter(std::string label, const std::atomic<long>* done, long total)
    : m_label(std::move(label)), m_done(done), m_total(total), m_terminal(isatty(STDERR_FILENO) == 1),
      m_start(Clock::now()), m_lastWrite(m_start) {}

CProgressMeter::CProgressMeter(std::string label, std::function<std::string(double seconds)> report)
    : m_label(std::move(label)), m_report(std::move(report)), m_terminal(isatty(STDERR_FILENO) == 1),
      m_start(Clock::now()), m_lastWrite(m_start) {}

std::string CProgressMeter::Report(long done, long total, double seconds) {
  const double rate = seconds > 0 ? done / seconds : 0;
  char text[128];
  if (total > 0) {
    std::snprintf(text, sizeof text, "%ld/%ld frames, %.1f frames/s", done, total, rate);
    std::string report = text;
    if (rate > 0 && done < total) report += ", " + ClockText((total - done) / rate) + " left";
    return report;
  }
  std::snprintf(text, sizeof text, "%ld frames, %.1f frames/s", done, rate);
  return text;
}

void CProgressMeter::Tick() {
  if (m_unwritable) return;
  const auto now = Clock::now();
  if (now - m_lastWrite < (m_terminal ? std::chrono::duration_cast<Clock::duration>(kBarInterval)
                                      : std::chrono::duration_cast<Clock::duration>(kLineInterval)))
    return;
  m_lastWrite = now;
  Write(false);
}

void CProgressMeter::Finish() {
  if (m_unwritable) return;
  // A log that already holds the last count of frames gets no second line of it.
  if (m_report || m_terminal || !m_written || (m_done ? m_done->load() : 0) != m_lastDone) Write(true);
}

void CProgressMeter::Write(bool last) {
  const long done = m_done ? m_done->load() : 0;
  m_written = true;
  m_lastDone = done;
  const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
  // A total that the count has passed was no more than a guess (a damaged file holds more frames than its
  // count before the damage): from there on the total is not known.
  if (done > m_total) m_total = 0;
  // What the job waits for stands in place of the report while nothing is done, and after the count of what is
  // done once frames came: a rate and a time left would say nothing while it waits.
  const std::string waiting = m_waiting ? m_waiting() : std::string();
  std::string report;
  if (!waiting.empty() && done == 0)
    report = waiting;
  else if (!waiting.empty() && !m_report)
    report = (m_total > 0 ? std::to_string(done) + "/" + std::to_string(m_total) : std::to_string(done)) +
             " frames, " + waiting;
  else
    report = m_report ? m_report(seconds) : Report(done, m_total, seconds);
  // A log that already holds the last report gets no second line of it.
  if (last && !m_terminal && report == m_lastReport) return;
  m_lastReport = report;
  int written = 0;
  if (m_terminal) {
    std::string bar;
    if (!m_report && m_total > 0) {
      const int filled = static_cast<int>(done * kBarWidth / m_total);
      bar = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    }
    // \033[K clears what a longer earlier line left.
    written = std::fprintf(stderr, "\r%s: %s%s\033[K%s", m_label.c_str(), bar.c_str(), report.c_str(),
                           last ? "\n" : "");
  } else {
    written = std::fprintf(stderr, "%s: %s\n", m_label.c_str(), report.c_str());
  }
  // A standard error that cannot be written (its reader has gone) gets no more lines; the job goes on.
  if (written < 0 || std::fflush(stderr) != 0) {
    m_unwritable = true;
    std::clearerr(stderr);
  }
}

}  // namespace engine
