// A console reporter that keeps each benchmark's time (the median when repetitions are asked for,
// otherwise the one run) and counters, so a program can print its ratios at the end.
#ifndef BENCH_MEDIAN_REPORTER_H
#define BENCH_MEDIAN_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchreport {

struct Result {
  double time = 0;  // in the benchmark's unit
  std::map<std::string, double> counters;
  bool fromMedian = false;
};

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  // The result of the benchmark registered as `name`, or null.
  const Result* Find(const std::string& name) const;

 private:
  std::map<std::string, Result> results_;
};

}  // namespace benchreport

#endif
