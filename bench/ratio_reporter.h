// A console reporter that keeps every run's time, so that a benchmark can print its ratios after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
      // Also by the bare name, without the arguments, iterations and repetitions that a name may carry.
      const std::string aggregate = run.run_type == Run::RT_Aggregate ? "_" + run.aggregate_name : "";
      m_times[run.run_name.function_name + aggregate] = run.GetAdjustedRealTime();
    }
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

// Prints "ours / reference: ratio" for each pair that ran.
inline void PrintRatioPairs(const CRatioReporter& reporter,
                            std::initializer_list<std::pair<const char*, const char*>> pairs) {
  for (const auto& [ours, reference] : pairs)
    if (const double ratio = reporter.Ratio(ours, reference)) std::printf("%s / %s: %.2f\n", ours, reference, ratio);
}

// The benchmarks' main: runs what the command line selects, then hands the times to printRatios.
template <class PrintRatios>
int RunBenchmarksWithRatios(int argc, char** argv, PrintRatios printRatios) {
  benchmark::Initialize(&argc, argv);
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
