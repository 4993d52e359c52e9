// Cost of one statistic through the statistics sender: SendNamed of a small record through the
// real send policy (settings file in a temporary folder, reference host) into an in-memory
// asynchronous sender, and the steps it is made of, each measured alone on the same host.
//
// Pair (bench_ratio.h; the vynhelper benchmark reports counter "ratio", measured against the
// baseline's body in alternating blocks):
//   BM_SendNamed/handwritten  the same work written by hand for this one record type: the
//                             policy's three answers from one hash map lookup, the record and
//                             the envelope encoded by hand into host allocator blocks, the
//                             scramble, and the hand-over to the same in-memory sender
//   BM_SendNamed/vynhelper    IVynStatSenderEx::SendNamed
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "StatSender/stat_scrambler.h"
#include "bench/bench_ratio.h"
#include "bench/handwritten_envelope.h"
#include "host/allocator.h"
#include "host/binary_serializer.h"
#include "ozo/record.h"
#include "ozo/rtl/objbase.h"
#include "ozo/trace.h"
#include "tests/support/stat_sender/stat_policy_host.h"
#include "vyn/stat_info_provider.h"
#include "vyn/statistics_envelope.h"

namespace {

// A small statistic: a counter, a flag word and a short name.
struct Probe {
  uint32_t count = 0;
  uint32_t flags = 0;
  ozo::types::wstring_t name;
};
OZO_RECORD(Probe, 0x7E57B001, "Probe",
           ozo::Field(&Probe::count, "count", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Probe::flags, "flags", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Probe::name, "name", ozo::kTypeWideString, ozo::kFlagNone));

constexpr char16_t kStatName[] = u"Bench stat";

// A tracer like a production host's: failure lines are recorded (into a dropped buffer),
// detail lines are refused.
class FailuresOnlyTracer : public ozo::ITracer {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::ITracer, ozo::IObject, ozo::ITracer>>;

  ozo::ResultCode StartLine(int32_t level, char** buffer, uint32_t size) override {
    if (level > ozo::kTraceError || size > buffer_.size()) {
      return ozo::rcFalse;
    }
    *buffer = buffer_.data();
    return ozo::rcOk;
  }
  ozo::ResultCode CommitLine(char*, uint32_t) override { return ozo::rcOk; }
  ozo::ResultCode DiscardLine(char*) override { return ozo::rcOk; }

 private:
  std::array<char, 4096> buffer_{};
};

// The host, the policy and one sender, shared by every benchmark of the run.
struct Bench {
  Bench()
      : host(Settings(), ozo::MakeHostObject<FailuresOnlyTracer>()), sender(host.CreateSender()) {
    host.cloud()->KeepRequests(false);
    sender.As(buff);
    probe.count = 7;
    probe.flags = 0x11;
    probe.name = u"probe";
  }

  static vyn::StatisticSettings Settings() {
    vyn::StatisticSettings settings;
    for (int i = 0; i < 20; ++i) {
      vyn::StatisticItem filler;
      filler.id = u"Other stat " + ozo::types::wstring_t(1, static_cast<char16_t>(u'a' + i));
      settings.items.push_back(filler);
    }
    vyn::StatisticItem item;
    item.id = kStatName;
    item.probability = 100;
    item.checkVyn = false;
    item.service = "BenchService";
    settings.items.push_back(item);
    return settings;
  }

  vyn_test::StatPolicyHost host;
  ozo::ref_ptr<vyn::IVynStatSenderEx> sender;
  ozo::ref_ptr<vyn::IVynStatSenderBuff2> buff;
  Probe probe;
  const ozo::types::wstring_t name = kStatName;
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

// What the policy answers about one statistic, as the hand-written road keeps it.
struct Answers {
  ozo::types::string_t service;
  ozo::ResultCode membership = ozo::rcOk;
  ozo::ResultCode stream = ozo::rcNotFound;
  vyn::StreamInfo streamInfo;
};

// The policy's answers by statistic name.
struct NameHash {
  size_t operator()(const ozo::types::wstring_t& name) const {
    return std::hash<std::u16string_view>{}(name);
  }
};
using HandPolicy = std::unordered_map<ozo::types::wstring_t, Answers, NameHash>;

// The encoding of `probe`, by hand, in a block of `allocator`.
uint8_t* EncodeProbe(const Probe& probe, ozo::IAllocator& allocator, size_t* size) {
  *size = ozo::kBinaryHeaderSize + 3 * sizeof(uint32_t) + probe.name.size() * sizeof(char16_t);
  auto* data = static_cast<uint8_t*>(allocator.Alloc(*size));
  if (data == nullptr) {
    return nullptr;
  }
  uint8_t* at = data;
  *at++ = ozo::kBinaryMagic[0];
  *at++ = ozo::kBinaryMagic[1];
  *at++ = ozo::kBinaryMagic[2];
  *at++ = ozo::kBinaryVersion;
  at = bench::PutWord(at, ozo::kRecordTypeId<Probe>);
  at = bench::PutWord(at, probe.count);
  at = bench::PutWord(at, probe.flags);
  at = bench::PutWord(at, static_cast<uint32_t>(probe.name.size()));
  std::memcpy(at, probe.name.data(), probe.name.size() * sizeof(char16_t));
  return data;
}

// SendNamed's work written by hand for Probe: one lookup of the name, the two encodings, the
// scramble and the hand-over; false when a step fails.
bool SendByHand(Bench& bench, ozo::IAllocator& allocator, const HandPolicy& policy) {
  auto found = policy.find(bench.name);
  if (found == policy.end() || found->second.membership != ozo::rcOk) {
    return false;
  }
  size_t size = 0;
  uint8_t* payload = EncodeProbe(bench.probe, allocator, &size);
  if (payload == nullptr) {
    return false;
  }
  vyn::Statistics envelope;
  envelope.statId_ = ozo::kRecordTypeId<Probe>;
  envelope.flags_ = vyn::kPayloadScrambled;
  envelope.buffer_.assign(payload, payload + size);
  allocator.Free(payload);
  vyn::ScrambleStatistic(envelope.buffer_, vyn::kDefaultStatScrambleKey);
  uint8_t* body = bench::EncodeEnvelope(envelope, allocator, &size);
  if (body == nullptr) {
    return false;
  }
  const ozo::types::byte_range_t range{body, body + size};
  bool sent = found->second.stream != ozo::rcOk &&
              bench.host.cloud()->MakeAsyncRequest(found->second.service, nullptr, &range, nullptr,
                                                   nullptr) == ozo::rcOk;
  allocator.Free(body);
  return sent;
}

// The hand-written road's policy: the settings' items by name.
HandPolicy PolicyByHand() {
  HandPolicy policy;
  for (const vyn::StatisticItem& item : Bench::Settings().items) {
    Answers answers;
    answers.service = item.service;
    policy.emplace(item.id, answers);
  }
  return policy;
}

// One SendByHand; aborts when it fails.
auto SendNamedByHand(Bench& bench, ozo::IAllocator& allocator, const HandPolicy& policy) {
  return [&bench, &allocator, &policy] {
    if (!SendByHand(bench, allocator, policy)) {
      std::abort();
    }
  };
}

// One SendNamed; aborts when it fails.
auto SendNamedBySender(Bench& bench) {
  return [&bench] {
    if (bench.sender->SendNamed(ozo::MakeSerObjRef(bench.probe), bench.name) != ozo::rcOk) {
      std::abort();
    }
  };
}

void BM_SendNamedHandwritten(benchmark::State& state) {
  Bench& bench = Shared();
  ozo::ref_ptr<ozo::IAllocator> allocator = ozo::GetAllocator(bench.host.locator());
  const HandPolicy policy = PolicyByHand();
  auto body = SendNamedByHand(bench, *allocator, policy);
  for (auto _ : state) {
    body();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("baseline");
}
BENCHMARK(BM_SendNamedHandwritten)->Name("BM_SendNamed/handwritten");

// The whole road: service lookup, record serialization, membership, envelope, stream lookup,
// envelope serialization and the hand-over to the asynchronous sender.
void BM_SendNamed(benchmark::State& state) {
  Bench& bench = Shared();
  auto body = SendNamedBySender(bench);
  for (auto _ : state) {
    body();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["requests"] = static_cast<double>(bench.host.cloud()->RequestCount());
  ozo::ref_ptr<ozo::IAllocator> allocator = ozo::GetAllocator(bench.host.locator());
  const HandPolicy policy = PolicyByHand();
  bench::ReportRatio(state, "handwritten", body, SendNamedByHand(bench, *allocator, policy));
}
BENCHMARK(BM_SendNamed)->Name("BM_SendNamed/vynhelper");

// The same road for bytes already serialized: everything but the record's serialization.
void BM_SendNamedBuff(benchmark::State& state) {
  Bench& bench = Shared();
  const std::vector<uint8_t> bytes(22, 0x5A);
  const ozo::types::byte_range_t range = ozo::types::ByteRange(bytes);
  for (auto _ : state) {
    if (bench.buff->SendNamedBuff(0x7E57B001, range, bench.name) != ozo::rcOk) {
      state.SkipWithError("SendNamedBuff failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendNamedBuff);

// The three policy queries of one named statistic, each through the locator as the sender makes
// them: GetStatService (with its GetService), MembershipCheck, GetStatStreamInfo.
void BM_PolicyQueries(benchmark::State& state) {
  Bench& bench = Shared();
  ozo::ref_ptr<vyn::IVynPersistentStream> streams = bench.host.Policy();
  for (auto _ : state) {
    auto provider = ozo::QueryService<vyn::IVynStatInfoProvider>(bench.host.locator());
    ozo::types::string_t service;
    provider->GetStatService(bench.name, service);
    benchmark::DoNotOptimize(streams->MembershipCheck(bench.name));
    vyn::StreamInfo info;
    benchmark::DoNotOptimize(streams->GetStatStreamInfo(bench.name, info));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PolicyQueries);

// The two serializations of one SendNamed (record, then envelope), each with its allocation
// from the host allocator and its Free, plus the payload's scrambling.
void BM_SerializeRecordAndEnvelope(benchmark::State& state) {
  Bench& bench = Shared();
  auto serializer = ozo::QueryService<ozo::IBinarySerializer>(bench.host.locator());
  ozo::ref_ptr<ozo::IAllocator> allocator = ozo::GetAllocator(bench.host.locator());
  for (auto _ : state) {
    uint8_t* data = nullptr;
    size_t size = 0;
    ozo::SerObjRef record = ozo::MakeSerObjRef(bench.probe);
    serializer->Serialize(&record, allocator.get(), &data, &size, 0);
    vyn::Statistics envelope;
    envelope.statId_ = 0x7E57B001;
    envelope.flags_ = vyn::kPayloadScrambled;
    envelope.buffer_.assign(data, data + size);
    vyn::ScrambleStatistic(envelope.buffer_, vyn::kDefaultStatScrambleKey);
    allocator->Free(data);
    ozo::SerObjRef shell = ozo::MakeSerObjRef(envelope);
    serializer->Serialize(&shell, allocator.get(), &data, &size, 0);
    benchmark::DoNotOptimize(data);
    allocator->Free(data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerializeRecordAndEnvelope);

// The locator lookups of one SendNamed by an object that keeps only the locator: the tracer for
// its detail line (refused by the host: one call) and the allocator for each of the two
// serializations.
void BM_LocatorLookups(benchmark::State& state) {
  Bench& bench = Shared();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ozo::GetAllocator(bench.host.locator()));
    benchmark::DoNotOptimize(ozo::GetAllocator(bench.host.locator()));
    ozo::TraceStream line(ozo::GetTracer(bench.host.locator()), ozo::kTraceDetail);
    benchmark::DoNotOptimize(static_cast<bool>(line));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocatorLookups);

}  // namespace
