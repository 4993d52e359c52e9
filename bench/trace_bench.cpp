// Cost of one trace line at a level the host refuses and at one it records.
#include <benchmark/benchmark.h>

#include <array>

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

void WriteLine(const ozo::ref_ptr<ozo::ITracer>& tracer, int32_t level) {
  static const std::u16string kStatistic = u"P2PStorSend";
  VYN_TRACE(tracer, level) << "Statistic " << kStatistic << " sent, size " << 1234u << ", result "
                           << ozo::hex << static_cast<uint32_t>(0x8000004C);
}

void BM_TraceDisabledLevel(benchmark::State& state) {
  ozo::ref_ptr<ozo::ITracer> tracer = ozo::MakeHostObject<BenchTracer>(ozo::kTraceError);
  for (auto _ : state) {
    WriteLine(tracer, ozo::kTraceDetail);
  }
}
BENCHMARK(BM_TraceDisabledLevel);

void BM_TraceEnabledLevel(benchmark::State& state) {
  ozo::ref_ptr<ozo::ITracer> tracer = ozo::MakeHostObject<BenchTracer>(ozo::kTraceDetail);
  for (auto _ : state) {
    WriteLine(tracer, ozo::kTraceDetail);
  }
}
BENCHMARK(BM_TraceEnabledLevel);

}  // namespace
