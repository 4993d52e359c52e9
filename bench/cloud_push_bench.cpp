// Statistics through the module to an embedded reference service on loopback, against `ab`.
//
// Each round sends kStatistics statistics three ways to the same service: `ab -k -c 1` (one
// kept-alive connection, one request at a time) posting the very request the module makes (its
// target and body are captured once from a scripted service); the module's asynchronous push
// (SendNamedBuff: the cloud client's queue over its pool of kept-alive connections, four by
// default), timed until the service has stored every statistic; and the module's synchronous
// send (SendNamedChecked, one answered request after the other). Counters: statistics per
// second of each, "async_over_ab" and "async_over_sync".
//
// The argument is the service's delay per answer in milliseconds: 0 is the local service as it
// is (its store commits the statistics that arrive together in one transaction); 1 stands for a
// service farther away, whose answers take a while each, in parallel.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "SendChecker/policy_settings.h"
#include "cloud/cloud_client.h"
#include "ozo/text.h"
#include "refhost/config/settings_writer.h"
#include "tests/support/cloud/scripted_service.h"
#include "tools/vynhost/data_root_config.h"
#include "tools/vynhost/embedded_service.h"
#include "tools/vynhost/scratch_folder.h"
#include "vyn/stat_sender.h"
#include "vynhost/module_host.h"
#include "vynhost/module_library.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStatistics = 3000;
constexpr uint32_t kStatId = 0x7E57B002;
const ozo::types::wstring_t kStatName = u"Bench push";
constexpr char kService[] = "BenchService";
// Longest wait for the service to store a round's statistics.
constexpr std::chrono::seconds kWaitLimit{60};

// Stops the run when `ok` is false.
void Require(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "cloud_push_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

// A module host whose send policy lets every "Bench push" statistic go to kService.
class PushHost {
 public:
  PushHost(const vynhost::ModuleLibrary& module, const std::string& root,
           const vynhost::EmbeddedEndpoint& endpoint, const std::string& service_url = {}) {
    refhost::HostConfig config = vynhost::DataRootConfig(root);
    config.trace_level = 0;
    config.service_url = service_url;
    host_ = std::make_unique<vynhost::ModuleHost>(module, config, endpoint);
    vyn::StatisticSettings settings;
    vyn::StatisticItem item;
    item.id = kStatName;
    item.probability = 100;
    item.checkVyn = false;
    item.service = kService;
    settings.items.push_back(item);
    refhost::WriteSettingsFile(host_->locator(), config.data_folder + "/vyn_helper.xml", settings);
    auto sender = host_->CreateStatSender();
    Require(ozo::Succeeded(sender.As(buffers_)) && buffers_, "the buffer sender");
  }
  ~PushHost() { host_->Shutdown(); }

  // Hands one statistic to the asynchronous push.
  void Push(const std::string& bytes) {
    Require(buffers_->SendNamedBuff(kStatId, ozo::types::ByteRange(bytes), kStatName) == ozo::rcOk,
            "SendNamedBuff");
  }
  // Sends one statistic and waits for its answer.
  void SendSync(const std::string& bytes) {
    Require(ozo::Succeeded(
                buffers_->SendNamedChecked(kStatId, ozo::types::ByteRange(bytes), kStatName)),
            "SendNamedChecked");
  }

 private:
  std::unique_ptr<vynhost::ModuleHost> host_;
  ozo::ref_ptr<vyn::IVynStatSenderBuff2> buffers_;
};

// The request target and body the module sends for one statistic of `payload`.
cloud_test::ScriptedService::Received CaptureRequest(const vynhost::ModuleLibrary& module,
                                                     const std::string& payload) {
  cloud_test::ScriptedService scripted;
  vynhost::ScratchFolder root("vyn-push-bench-capture");
  {
    PushHost host(module, root.path(), {}, scripted.base_url());
    host.SendSync(payload);
  }
  Require(scripted.received().size() == 1, "capturing the module's request");
  return scripted.received().front();
}

// Counts the statistics of kService the service stores, reading only the new ones each time.
class StoredCounter {
 public:
  explicit StoredCounter(const vynd::Service& service) : service_(service) {}

  // Reads the statistics stored since the last call; returns the count of all read so far.
  size_t Read() {
    for (;;) {
      vynd::StatisticsFilter filter;
      filter.service = kService;
      filter.after_id = last_id_;
      filter.limit = vynd::kMaxListLimit;
      std::vector<vynd::StoredStatistic> rows = service_.List(filter);
      if (rows.empty()) {
        return count_;
      }
      count_ += rows.size();
      last_id_ = rows.back().id;
    }
  }
  // Waits until `count` statistics have been read in all.
  void WaitFor(size_t count) {
    auto deadline = Clock::now() + kWaitLimit;
    while (Read() < count) {
      Require(Clock::now() < deadline, "waiting for the service to store the statistics");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  const vynd::Service& service_;
  int64_t last_id_ = 0;
  size_t count_ = 0;
};

// Runs `ab -k -c 1` with kStatistics posts of `request` to `base_url`; returns its seconds.
double RunAb(const std::string& base_url, const cloud_test::ScriptedService::Received& request,
             const std::string& folder) {
  std::string body_file = folder + "/body.bin";
  std::ofstream(body_file, std::ios::binary) << request.body;
  std::string output = folder + "/ab.txt";
  std::string command = "ab -q -k -c 1 -n " + std::to_string(kStatistics) + " -p " + body_file +
                        " -T application/octet-stream '" + base_url + request.target + "' > " +
                        output + " 2>&1";
  Require(std::system(command.c_str()) == 0, "ab (" + output + ")");
  std::ifstream in(output);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch time;
  std::smatch failed;
  Require(std::regex_search(text, failed, std::regex(R"(Failed requests:\s+(\d+))")) &&
              failed[1] == "0" && text.find("Non-2xx") == std::string::npos,
          "every ab request answered 2xx");
  Require(std::regex_search(text, time, std::regex(R"(Time taken for tests:\s+([0-9.]+))")),
          "reading ab's time");
  return std::stod(time[1]);
}

void BM_PushAgainstAb(benchmark::State& state) {
  std::string error;
  std::unique_ptr<vynhost::ModuleLibrary> module =
      vynhost::ModuleLibrary::Load(VYN_MODULE_PATH, error);
  Require(module != nullptr, "loading the module: " + error);
  const std::string payload(64, 'p');
  cloud_test::ScriptedService::Received request = CaptureRequest(*module, payload);

  vynhost::ScratchFolder scratch("vyn-push-bench");
  vynhost::ScratchFolder service_folder("vyn-push-bench-service");
  uint32_t delay_ms = static_cast<uint32_t>(state.range(0));
  vynhost::EmbeddedService embedded = vynhost::StartEmbeddedService(
      service_folder.path(),
      delay_ms == 0 ? vynd::ServiceMode::Accept() : vynd::ServiceMode::Delay(delay_ms), {});
  StoredCounter stored(*embedded.service);
  PushHost host(*module, scratch.path(), embedded.endpoint);

  double ab_seconds = 0;
  double async_seconds = 0;
  double sync_seconds = 0;
  size_t expected = 0;
  for (auto _ : state) {
    ab_seconds += RunAb(embedded.service->base_url(), request, scratch.path());
    expected += kStatistics;
    stored.WaitFor(expected);

    auto start = Clock::now();
    for (int i = 0; i < kStatistics; ++i) {
      host.Push(payload);
    }
    expected += kStatistics;
    stored.WaitFor(expected);
    double async_round = std::chrono::duration<double>(Clock::now() - start).count();
    async_seconds += async_round;

    start = Clock::now();
    for (int i = 0; i < kStatistics; ++i) {
      host.SendSync(payload);
    }
    sync_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    expected += kStatistics;
    stored.WaitFor(expected);
    state.SetIterationTime(async_round);
  }
  double sent = static_cast<double>(state.iterations()) * kStatistics;
  state.counters["ab_per_s"] = sent / ab_seconds;
  state.counters["async_per_s"] = sent / async_seconds;
  state.counters["sync_per_s"] = sent / sync_seconds;
  state.counters["async_over_ab"] = ab_seconds / async_seconds;
  state.counters["async_over_sync"] = sync_seconds / async_seconds;
  // The same figures as time ratios, for bench/run.sh's table (lower is better).
  state.counters["time_over_ab"] = async_seconds / ab_seconds;
  state.counters["time_over_sync"] = async_seconds / sync_seconds;
}
BENCHMARK(BM_PushAgainstAb)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
