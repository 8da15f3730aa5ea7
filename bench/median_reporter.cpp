/*
 * Stores one result per benchmark, then hands the runs to the console reporter for printing. A
 * median replaces a stored single run and is not replaced by one, whatever order they come in.
 */
#include "bench/median_reporter.h"

namespace benchreport {

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (!median && run.run_type != Run::RT_Iteration) continue;
    // function_name lacks suffixes such as /real_time, so Find matches the registered name.
    Result& r = results_[run.run_name.function_name];
    if (r.fromMedian && !median) continue;
    r.fromMedian = median;
    r.time = run.GetAdjustedRealTime();
    for (const auto& counter : run.counters) r.counters[counter.first] = counter.second;
  }
  ConsoleReporter::ReportRuns(runs);
}

const Result* MedianReporter::Find(const std::string& name) const {
  const auto it = results_.find(name);
  return it == results_.end() ? nullptr : &it->second;
}

}  // namespace benchreport
