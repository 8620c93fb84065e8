#pragma once
// A console reporter that also keeps one rate of every benchmark, so that a
// program running its workload beside SQLite or the platform's limit can
// print each figure as a ratio measured in the same run.
#include <benchmark/benchmark.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the counter `counter` ("items_per_second", "bytes_per_second")
  // of each run, divided by `divisor`.
  explicit TRatioReporter(std::string counter, double divisor = 1.0)
      : Counter_(std::move(counter)), Divisor_(divisor) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find(Counter_);
      if (it != run.counters.end()) Rates_[run.benchmark_name()] = it->second.value / Divisor_;
    }
  }

  // The kept rate of the first benchmark (in name order) whose name begins
  // with `name`; 0 when none ran.
  double Rate(std::string_view name) const {
    for (const auto& [key, value] : Rates_)
      if (std::string_view(key).substr(0, name.size()) == name) return value;
    return 0.0;
  }

  // The rates of `names` in that order, or nothing when one of them did not
  // run (filtered out, or failed), so that no ratio is printed for it.
  std::vector<double> Rates(std::initializer_list<std::string_view> names) const {
    std::vector<double> rates;
    for (std::string_view name : names) {
      const double rate = Rate(name);
      if (rate <= 0) return {};
      rates.push_back(rate);
    }
    return rates;
  }

 private:
  std::string Counter_;
  double Divisor_;
  std::map<std::string, double> Rates_;
};

// The main() of such a program: parses the flags, runs `prepare` (work the
// benchmarks share, kept out of every timing), runs the chosen benchmarks
// through `reporter`, then prints the ratios with `printRatios`.
inline int RunWithRatios(int argc, char** argv, TRatioReporter& reporter,
                         const std::function<void(const TRatioReporter&)>& printRatios,
                         const std::function<void()>& prepare = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (prepare) prepare();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
