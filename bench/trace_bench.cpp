// Cost of one trace line at a level the host refuses and at one it records.
//
// Pairs (bench_ratio.h; the vynhelper benchmark reports counter "ratio", measured against the
// baseline's body in alternating blocks):
//   BM_TraceDisabledLevel/virtual_call  one StartLine call on the tracer, as a line at a refused
//                                       level ideally costs
//   BM_TraceDisabledLevel/vynhelper     a VYN_TRACE line with four insertions at a refused level
// Each side runs in a function the compiler may not inline, through the same tracer object.
#include <benchmark/benchmark.h>

#include <array>

#include "bench/bench_ratio.h"
#include "host/host_object.h"
#include "ozo/trace.h"

namespace {

// A sink that accepts one level into a fixed buffer and drops what it is handed.
class BenchTracer : public ozo::ITracer {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::ITracer, ozo::IObject, ozo::ITracer>>;

  explicit BenchTracer(int32_t enabled_level) : enabled_level_(enabled_level) {}

  ozo::ResultCode StartLine(int32_t level, char** buffer, uint32_t size) override {
    if (level != enabled_level_ || size > buffer_.size()) {
      return ozo::rcFalse;
    }
    *buffer = buffer_.data();
    return ozo::rcOk;
  }
  ozo::ResultCode CommitLine(char* buffer, uint32_t length) override {
    benchmark::DoNotOptimize(buffer);
    benchmark::DoNotOptimize(length);
    return ozo::rcOk;
  }
  ozo::ResultCode DiscardLine(char*) override { return ozo::rcOk; }

 private:
  int32_t enabled_level_;
  std::array<char, 512> buffer_{};
};

// A tracer behind a pointer the compiler cannot see through.
ozo::ref_ptr<ozo::ITracer> MakeTracer(int32_t enabled_level) {
  ozo::ref_ptr<ozo::ITracer> tracer = ozo::MakeHostObject<BenchTracer>(enabled_level);
  benchmark::DoNotOptimize(tracer);
  return tracer;
}

const std::u16string kStatistic = u"P2PStorSend";

[[gnu::noinline]] void WriteLine(const ozo::ref_ptr<ozo::ITracer>& tracer, int32_t level) {
  VYN_TRACE(tracer, level) << "Statistic " << kStatistic << " sent, size " << 1234u << ", result "
                           << ozo::hex << static_cast<uint32_t>(0x8000004C);
}

[[gnu::noinline]] void AskForLine(const ozo::ref_ptr<ozo::ITracer>& tracer, int32_t level) {
  char* buffer = nullptr;
  benchmark::DoNotOptimize(tracer->StartLine(level, &buffer, 512));
}

void BM_TraceDisabledLevelVirtualCall(benchmark::State& state) {
  ozo::ref_ptr<ozo::ITracer> tracer = MakeTracer(ozo::kTraceError);
  for (auto _ : state) {
    AskForLine(tracer, ozo::kTraceDetail);
  }
  state.SetLabel("baseline");
}
BENCHMARK(BM_TraceDisabledLevelVirtualCall)->Name("BM_TraceDisabledLevel/virtual_call");

void BM_TraceDisabledLevel(benchmark::State& state) {
  ozo::ref_ptr<ozo::ITracer> tracer = MakeTracer(ozo::kTraceError);
  for (auto _ : state) {
    WriteLine(tracer, ozo::kTraceDetail);
  }
  bench::ReportRatio(
      state, "virtual_call", [&] { WriteLine(tracer, ozo::kTraceDetail); },
      [&] { AskForLine(tracer, ozo::kTraceDetail); });
}
BENCHMARK(BM_TraceDisabledLevel)->Name("BM_TraceDisabledLevel/vynhelper");

void BM_TraceEnabledLevel(benchmark::State& state) {
  ozo::ref_ptr<ozo::ITracer> tracer = MakeTracer(ozo::kTraceDetail);
  for (auto _ : state) {
    WriteLine(tracer, ozo::kTraceDetail);
  }
}
BENCHMARK(BM_TraceEnabledLevel);

}  // namespace
