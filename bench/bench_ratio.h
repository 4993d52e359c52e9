// Ratios of a benchmark to its baseline measured in the same run. A pair is two benchmarks
// named "<BM_Name>/<baseline>" and "<BM_Name>/vynhelper", registered in that order: the
// baseline records its time per iteration, and the vynhelper benchmark reports the counter
// "ratio" (its time per iteration over the baseline's) and the label "ratio to <baseline>".
// A script reads the counter from the benchmark's output (e.g. --benchmark_format=json).
#ifndef BENCH_BENCH_RATIO_H_
#define BENCH_BENCH_RATIO_H_

#include <benchmark/benchmark.h>

#include <time.h>

#include <map>
#include <string>

namespace bench {

// Nanoseconds per iteration of the last baseline run of each pair.
inline std::map<std::string, double>& Baselines() {
  static std::map<std::string, double> baselines;
  return baselines;
}

// CPU time of this thread in ns: on a shared machine it counts only the benchmark's own work.
inline double ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Runs the loop of `state` with `body` as its iteration; the thread's CPU time per iteration in
// ns.
template <class Body>
double TimedLoop(benchmark::State& state, Body&& body) {
  const double start = ThreadCpuNs();
  for (auto _ : state) {
    body();
  }
  const double spent = ThreadCpuNs() - start;
  return state.iterations() != 0 ? spent / static_cast<double>(state.iterations()) : 0;
}

// Records `ns` per iteration as the baseline of pair `pair`.
inline void ReportBaseline(benchmark::State& state, const std::string& pair, double ns) {
  Baselines()[pair] = ns;
  state.SetLabel("baseline");
}

// Reports counter "ratio": `ns` per iteration over the baseline of pair `pair` named
// `baseline`; no counter when the baseline did not run.
inline void ReportRatio(benchmark::State& state, const std::string& pair,
                        const std::string& baseline, double ns) {
  auto found = Baselines().find(pair);
  if (found == Baselines().end() || found->second <= 0) {
    state.SetLabel("no baseline in this run");
    return;
  }
  state.counters["ratio"] = ns / found->second;
  state.SetLabel("ratio to " + baseline);
}

}  // namespace bench

#endif  // BENCH_BENCH_RATIO_H_
