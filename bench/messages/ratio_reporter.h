// A console reporter that keeps each benchmark's time per iteration, so that a program can
// print the ratios of its figures to their references at the end of the run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace merovan::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  bool Has(const std::string& name) const { return times_.count(name) != 0; }
  // The time of one benchmark over another's, as measured in this run.
  double Ratio(const std::string& figure, const std::string& reference) const {
    return times_.at(figure) / times_.at(reference);
  }
  // The same for CPU time, which a loaded machine disturbs less.
  double CpuRatio(const std::string& figure, const std::string& reference) const {
    return cpu_.at(figure) / cpu_.at(reference);
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> cpu_;
};

}  // namespace merovan::bench
