// What the benchmarks share: the best of the repetitions, a console report
// that keeps chosen counters in nanoseconds for a table of their own at the
// end, and the run itself.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace bench {

// With --benchmark_repetitions, the best of the repetitions as well: on a
// shared machine the slower ones measure the neighbours.
inline double best_of(const std::vector<double> &values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// The console report; of every run (with repetitions, of the best), the
// counters named, in ns, by the run's full name or by its function name.
class Report : public benchmark::ConsoleReporter {
 public:
  enum class Key { full_name, function_name };
  Report(std::initializer_list<const char *> counters, Key key)
      : ConsoleReporter(OO_Tabular), counters_(counters.begin(), counters.end()), key_(key) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "best")) continue;
      for (const std::string &counter : counters_) {
        const auto found = r.counters.find(counter);
        if (found != r.counters.end())
          ns_[key_ == Key::full_name ? r.run_name.str() : r.run_name.function_name] = found->second.value * 1e9;
      }
    }
  }
  const std::map<std::string, double> &ns() const { return ns_; }

 private:
  std::vector<std::string> counters_;
  Key key_;
  std::map<std::string, double> ns_;
};

// Runs the benchmarks registered, each with "best" among its statistics,
// reporting to standard error; false on an argument the library does not
// know.
inline bool run(int &argc, char **argv, const std::vector<benchmark::internal::Benchmark *> &all, Report &report) {
  for (benchmark::internal::Benchmark *b : all) b->ComputeStatistics("best", best_of);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  report.SetOutputStream(&std::cerr);
  report.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&report);
  return true;
}

}  // namespace bench
