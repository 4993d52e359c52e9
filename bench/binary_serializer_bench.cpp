// Encoding and decoding one statistics envelope with a 200-byte payload through the host's
// binary serializer, as the statistics sender and the service do for every statistic.
#include <benchmark/benchmark.h>

#include <cstdlib>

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

void BM_EncodeStatistics(benchmark::State& state) {
  Setup setup;
  size_t size = 0;
  for (auto _ : state) {
    uint8_t* data = setup.Encode(&size);
    benchmark::DoNotOptimize(data);
    setup.allocator->Free(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeStatistics);

// Into one envelope again and again: its vectors keep their capacity.
void BM_DecodeStatisticsInPlace(benchmark::State& state) {
  Setup setup;
  size_t size = 0;
  uint8_t* data = setup.Encode(&size);
  Statistics target;
  ozo::SerObjRef ref = ozo::MakeSerObjRef(target);
  for (auto _ : state) {
    if (setup.serializer->Deserialize(data, size, &ref, nullptr) != ozo::rcOk) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(target.buffer_.data());
  }
  setup.allocator->Free(data);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecodeStatisticsInPlace);

// A new envelope per decode, as a receiver that keeps what it gets.
void BM_DecodeStatisticsNew(benchmark::State& state) {
  Setup setup;
  size_t size = 0;
  uint8_t* data = setup.Encode(&size);
  for (auto _ : state) {
    ozo::SerObjRef ref{nullptr, ozo::RecordMeta<Statistics>(), nullptr};
    if (setup.serializer->DeserializeNew(data, size, setup.allocator.get(), &ref) != ozo::rcOk) {
      state.SkipWithError("decode failed");
      break;
    }
    ref.meta->descriptor->Destroy(ref.record);
    setup.allocator->Free(ref.record);
  }
  setup.allocator->Free(data);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecodeStatisticsNew);

}  // namespace
