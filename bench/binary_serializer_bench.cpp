// Encoding and decoding one statistics envelope with a 200-byte payload (228 bytes encoded)
// through the host's binary serializer, as the statistics sender and the service do for every
// statistic, against a coder written by hand for that one record type (handwritten_envelope.h).
//
// Pairs (bench_ratio.h; the vynhelper benchmark reports counter "ratio"):
//   BM_EncodeStatistics/handwritten          the hand-written encoder into a host allocator block
//   BM_EncodeStatistics/vynhelper            IBinarySerializer::Serialize into the same allocator
//   BM_DecodeStatisticsInPlace/handwritten   the hand-written decoder into one envelope, reused
//   BM_DecodeStatisticsInPlace/vynhelper     IBinarySerializer::Deserialize into one envelope
//   BM_DecodeStatisticsNew/handwritten       a new envelope in the allocator per decode
//   BM_DecodeStatisticsNew/vynhelper         IBinarySerializer::DeserializeNew
// Both sides produce and accept the same bytes (checked before the first measurement).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "bench/bench_ratio.h"
#include "bench/handwritten_envelope.h"
#include "host/host_object.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/host_allocator.h"
#include "tests/support/refhost/binary_test_records.h"

namespace {

using binser_test::Statistics;

struct Setup {
  ozo::ref_ptr<ozo::HostObject<refhost::HostAllocator>> allocator =
      ozo::MakeHostObject<refhost::HostAllocator>();
  ozo::ref_ptr<ozo::HostObject<refhost::HostBinarySerializer>> serializer =
      ozo::MakeHostObject<refhost::HostBinarySerializer>(
          ozo::MakeHostObject<refhost::HostRecordRegistry>(), allocator);
  Statistics envelope;

  Setup() {
    envelope.statId_ = 0x1B94B70B;
    envelope.flags_ = 1;
    envelope.buffer_.resize(200);
    for (size_t i = 0; i < envelope.buffer_.size(); ++i) {
      envelope.buffer_[i] = static_cast<uint8_t>(i * 31);
    }
    size_t size = 0;
    size_t handwritten_size = 0;
    uint8_t* data = Encode(&size);
    uint8_t* handwritten = bench::EncodeEnvelope(envelope, *allocator, &handwritten_size);
    Statistics decoded;
    if (handwritten == nullptr || size != handwritten_size ||
        std::memcmp(data, handwritten, size) != 0 || !bench::DecodeEnvelope(data, size, decoded) ||
        !(decoded == envelope)) {
      std::abort();
    }
    allocator->Free(data);
    allocator->Free(handwritten);
  }

  // The envelope's encoding; the caller frees it with the allocator.
  uint8_t* Encode(size_t* size) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(envelope);
    uint8_t* data = nullptr;
    if (serializer->Serialize(&ref, allocator.get(), &data, size, 0) != ozo::rcOk) {
      std::abort();
    }
    return data;
  }
};

void BM_EncodeStatisticsHandwritten(benchmark::State& state) {
  Setup setup;
  size_t size = 0;
  double ns = bench::TimedLoop(state, [&] {
    uint8_t* data = bench::EncodeEnvelope(setup.envelope, *setup.allocator, &size);
    benchmark::DoNotOptimize(data);
    setup.allocator->Free(data);
  });
  bench::ReportBaseline(state, "BM_EncodeStatistics", ns);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeStatisticsHandwritten)->Name("BM_EncodeStatistics/handwritten");

void BM_EncodeStatistics(benchmark::State& state) {
  Setup setup;
  size_t size = 0;
  double ns = bench::TimedLoop(state, [&] {
    uint8_t* data = setup.Encode(&size);
    benchmark::DoNotOptimize(data);
    setup.allocator->Free(data);
  });
  bench::ReportRatio(state, "BM_EncodeStatistics", "handwritten", ns);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeStatistics)->Name("BM_EncodeStatistics/vynhelper");

// Into one envelope again and again: its vectors keep their capacity.
void BM_DecodeStatisticsInPlaceHandwritten(benchmark::State& state) {
  Setup setup;
  size_t size = 0;
  uint8_t* data = setup.Encode(&size);
  Statistics target;
  double ns = bench::TimedLoop(state, [&] {
    if (!bench::DecodeEnvelope(data, size, target)) {
      std::abort();
    }
    benchmark::DoNotOptimize(target.buffer_.data());
  });
  setup.allocator->Free(data);
  bench::ReportBaseline(state, "BM_DecodeStatisticsInPlace", ns);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecodeStatisticsInPlaceHandwritten)->Name("BM_DecodeStatisticsInPlace/handwritten");

void BM_DecodeStatisticsInPlace(benchmark::State& state) {
  Setup setup;
  size_t size = 0;
  uint8_t* data = setup.Encode(&size);
  Statistics target;
  ozo::SerObjRef ref = ozo::MakeSerObjRef(target);
  double ns = bench::TimedLoop(state, [&] {
    if (setup.serializer->Deserialize(data, size, &ref, nullptr) != ozo::rcOk) {
      std::abort();
    }
    benchmark::DoNotOptimize(target.buffer_.data());
  });
  setup.allocator->Free(data);
  bench::ReportRatio(state, "BM_DecodeStatisticsInPlace", "handwritten", ns);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecodeStatisticsInPlace)->Name("BM_DecodeStatisticsInPlace/vynhelper");

// A new envelope per decode, as a receiver that keeps what it gets.
void BM_DecodeStatisticsNewHandwritten(benchmark::State& state) {
  Setup setup;
  size_t size = 0;
  uint8_t* data = setup.Encode(&size);
  double ns = bench::TimedLoop(state, [&] {
    void* place = setup.allocator->Alloc(sizeof(Statistics));
    auto* target = new (place) Statistics;
    if (!bench::DecodeEnvelope(data, size, *target)) {
      std::abort();
    }
    benchmark::DoNotOptimize(target->buffer_.data());
    target->~Statistics();
    setup.allocator->Free(place);
  });
  setup.allocator->Free(data);
  bench::ReportBaseline(state, "BM_DecodeStatisticsNew", ns);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecodeStatisticsNewHandwritten)->Name("BM_DecodeStatisticsNew/handwritten");

void BM_DecodeStatisticsNew(benchmark::State& state) {
  Setup setup;
  size_t size = 0;
  uint8_t* data = setup.Encode(&size);
  double ns = bench::TimedLoop(state, [&] {
    ozo::SerObjRef ref{nullptr, ozo::RecordMeta<Statistics>(), nullptr};
    if (setup.serializer->DeserializeNew(data, size, setup.allocator.get(), &ref) != ozo::rcOk) {
      std::abort();
    }
    ref.meta->descriptor->Destroy(ref.record);
    setup.allocator->Free(ref.record);
  });
  setup.allocator->Free(data);
  bench::ReportRatio(state, "BM_DecodeStatisticsNew", "handwritten", ns);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecodeStatisticsNew)->Name("BM_DecodeStatisticsNew/vynhelper");

}  // namespace
