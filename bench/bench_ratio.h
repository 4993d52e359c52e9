// Ratios of a benchmark to its baseline measured in the same run. A pair is two benchmarks
// named "<BM_Name>/<baseline>" and "<BM_Name>/vynhelper": each times its own body in its loop
// as usual, and the vynhelper benchmark then runs both bodies again in alternating blocks (so
// that both see the same machine: clock, caches, neighbours) and reports the counter "ratio",
// its body's CPU time over the baseline's (the fastest block of each, which leaves out blocks
// that another process slowed down), and the label "ratio to <baseline>". A script reads the
// counter from the benchmark's output (e.g. --benchmark_format=json).
#ifndef BENCH_BENCH_RATIO_H_
#define BENCH_BENCH_RATIO_H_

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace bench {

// CPU time of this thread in ns: on a shared machine it counts only the benchmark's own work.
inline double ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Runs `body` `count` times; the CPU time it took in ns.
template <class Body>
double TimeOf(Body& body, int64_t count) {
  const double start = ThreadCpuNs();
  for (int64_t i = 0; i < count; ++i) {
    body();
  }
  return ThreadCpuNs() - start;
}

// Sets counter "ratio" of `state`, whose loop has run: `mine` over `baseline`, each run as many
// times as the loop ran, in alternating blocks; the fastest block of each counts.
template <class Mine, class Baseline>
void ReportRatio(benchmark::State& state, const std::string& baseline_name, Mine mine,
                 Baseline baseline) {
  constexpr int64_t kBlocks = 40;
  const int64_t per_block = std::max<int64_t>(state.iterations() / kBlocks, 1);
  double mine_ns = 0;
  double baseline_ns = 0;
  for (int64_t block = 0; block < kBlocks; ++block) {
    double baseline_block = TimeOf(baseline, per_block);
    double mine_block = TimeOf(mine, per_block);
    baseline_ns = block == 0 ? baseline_block : std::min(baseline_ns, baseline_block);
    mine_ns = block == 0 ? mine_block : std::min(mine_ns, mine_block);
  }
  if (baseline_ns > 0) {
    state.counters["ratio"] = mine_ns / baseline_ns;
  }
  state.SetLabel("ratio to " + baseline_name);
}

}  // namespace bench

#endif  // BENCH_BENCH_RATIO_H_
