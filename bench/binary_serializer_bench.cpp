// Encoding and decoding one statistics envelope with a 200-byte payload (228 bytes encoded)
// through the host's binary serializer, as the statistics sender and the service do for every
// statistic, against a coder written by hand for that one record type (handwritten_envelope.h).
//
// Pairs (bench_ratio.h; the vynhelper benchmark reports counter "ratio", measured against the
// baseline's body in alternating blocks):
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
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/handwritten_envelope.h"
#include "host/host_object.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/host_allocator.h"
#include "tests/support/refhost/binary_test_records.h"

namespace {

using binser_test::Statistics;
using Bytes = std::vector<uint8_t>;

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

  // The envelope's encoding, copied.
  std::vector<uint8_t> Encoding() {
    size_t size = 0;
    uint8_t* data = Encode(&size);
    std::vector<uint8_t> bytes(data, data + size);
    allocator->Free(data);
    return bytes;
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

// The bodies of the pairs, each one iteration on `setup`'s envelope.

// Encodes by hand into an allocator block and frees it.
auto EncodeByHand(Setup& setup) {
  return [&setup] {
    size_t size = 0;
    uint8_t* data = bench::EncodeEnvelope(setup.envelope, *setup.allocator, &size);
    benchmark::DoNotOptimize(data);
    setup.allocator->Free(data);
  };
}

// Serializes and frees the block.
auto EncodeBySerializer(Setup& setup) {
  return [&setup] {
    size_t size = 0;
    uint8_t* data = setup.Encode(&size);
    benchmark::DoNotOptimize(data);
    setup.allocator->Free(data);
  };
}

// Decodes `bytes` by hand into `target`.
auto DecodeInPlaceByHand(const Bytes& bytes, Statistics& target) {
  return [&bytes, &target] {
    if (!bench::DecodeEnvelope(bytes.data(), bytes.size(), target)) {
      std::abort();
    }
    benchmark::DoNotOptimize(target.buffer_.data());
  };
}

// Deserializes `bytes` into `target`.
auto DecodeInPlaceBySerializer(Setup& setup, const Bytes& bytes, Statistics& target) {
  return [&setup, &bytes, &target] {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(target);
    if (setup.serializer->Deserialize(bytes.data(), bytes.size(), &ref, nullptr) != ozo::rcOk) {
      std::abort();
    }
    benchmark::DoNotOptimize(target.buffer_.data());
  };
}

// Decodes `bytes` by hand into a new envelope in the allocator, then destroys and frees it.
auto DecodeNewByHand(Setup& setup, const Bytes& bytes) {
  return [&setup, &bytes] {
    void* place = setup.allocator->Alloc(sizeof(Statistics));
    auto* target = new (place) Statistics;
    if (!bench::DecodeEnvelope(bytes.data(), bytes.size(), *target)) {
      std::abort();
    }
    benchmark::DoNotOptimize(target->buffer_.data());
    target->~Statistics();
    setup.allocator->Free(place);
  };
}

// DeserializeNew of `bytes`, then destroys and frees the record.
auto DecodeNewBySerializer(Setup& setup, const Bytes& bytes) {
  return [&setup, &bytes] {
    ozo::SerObjRef ref{nullptr, ozo::RecordMeta<Statistics>(), nullptr};
    if (setup.serializer->DeserializeNew(bytes.data(), bytes.size(), setup.allocator.get(), &ref) !=
        ozo::rcOk) {
      std::abort();
    }
    ref.meta->descriptor->Destroy(ref.record);
    setup.allocator->Free(ref.record);
  };
}

// Runs `body` as the loop of `state`, counting `bytes` per iteration.
template <class Body>
void Loop(benchmark::State& state, Body body, size_t bytes) {
  for (auto _ : state) {
    body();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_EncodeStatisticsHandwritten(benchmark::State& state) {
  Setup setup;
  Loop(state, EncodeByHand(setup), setup.Encoding().size());
  state.SetLabel("baseline");
}
BENCHMARK(BM_EncodeStatisticsHandwritten)->Name("BM_EncodeStatistics/handwritten");

void BM_EncodeStatistics(benchmark::State& state) {
  Setup setup;
  Loop(state, EncodeBySerializer(setup), setup.Encoding().size());
  bench::ReportRatio(state, "handwritten", EncodeBySerializer(setup), EncodeByHand(setup));
}
BENCHMARK(BM_EncodeStatistics)->Name("BM_EncodeStatistics/vynhelper");

// Into one envelope again and again: its vectors keep their capacity.
void BM_DecodeStatisticsInPlaceHandwritten(benchmark::State& state) {
  Setup setup;
  const Bytes bytes = setup.Encoding();
  Statistics target;
  Loop(state, DecodeInPlaceByHand(bytes, target), bytes.size());
  state.SetLabel("baseline");
}
BENCHMARK(BM_DecodeStatisticsInPlaceHandwritten)->Name("BM_DecodeStatisticsInPlace/handwritten");

void BM_DecodeStatisticsInPlace(benchmark::State& state) {
  Setup setup;
  const Bytes bytes = setup.Encoding();
  Statistics target;
  Loop(state, DecodeInPlaceBySerializer(setup, bytes, target), bytes.size());
  // Both into the same envelope, so that both copy into the same memory.
  bench::ReportRatio(state, "handwritten", DecodeInPlaceBySerializer(setup, bytes, target),
                     DecodeInPlaceByHand(bytes, target));
}
BENCHMARK(BM_DecodeStatisticsInPlace)->Name("BM_DecodeStatisticsInPlace/vynhelper");

// A new envelope per decode, as a receiver that keeps what it gets.
void BM_DecodeStatisticsNewHandwritten(benchmark::State& state) {
  Setup setup;
  const Bytes bytes = setup.Encoding();
  Loop(state, DecodeNewByHand(setup, bytes), bytes.size());
  state.SetLabel("baseline");
}
BENCHMARK(BM_DecodeStatisticsNewHandwritten)->Name("BM_DecodeStatisticsNew/handwritten");

void BM_DecodeStatisticsNew(benchmark::State& state) {
  Setup setup;
  const Bytes bytes = setup.Encoding();
  Loop(state, DecodeNewBySerializer(setup, bytes), bytes.size());
  bench::ReportRatio(state, "handwritten", DecodeNewBySerializer(setup, bytes),
                     DecodeNewByHand(setup, bytes));
}
BENCHMARK(BM_DecodeStatisticsNew)->Name("BM_DecodeStatisticsNew/vynhelper");

}  // namespace
