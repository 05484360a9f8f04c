// A console reporter that keeps every run's time, so that a benchmark can print its ratios after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // The run's time over the reference's; 0 when either did not run.
  double Ratio(const std::string& run, const std::string& reference) const {
    const auto a = m_times.find(run), b = m_times.find(reference);
    return a == m_times.end() || b == m_times.end() || b->second == 0 ? 0 : a->second / b->second;
  }

 private:
  std::map<std::string, double> m_times;
};
