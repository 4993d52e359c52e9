#include "tools/vynhost/demo_run.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "cloud/queue_factory_impl.h"
#include "host/binary_serializer.h"
#include "ozo/text.h"
#include "refhost/config/host_config.h"
#include "refhost/config/settings_writer.h"
#include "refhost/host_tracer.h"
#include "tools/vynhost/data_root_config.h"
#include "tools/vynhost/demo_file_road.h"
#include "tools/vynhost/drop_reasons.h"
#include "tools/vynhost/embedded_service.h"
#include "tools/vynhost/line_capture_tracer.h"
#include "tools/vynhost/queue_listing.h"
#include "tools/vynhost/scratch_folder.h"
#include "vyn/pqueue_sender_construct.h"
#include "vyn/send_info_updater.h"
#include "vyn/statistics_envelope.h"
#include "vyn/vyn_checker.h"
#include "vynhost/module_host.h"

namespace vynhost {
namespace {

// Pause between two looks at what the service received.
constexpr std::chrono::milliseconds kPollInterval(50);
// The two module runs, with the restart between them.
constexpr uint32_t kRuns = 2;

using Clock = std::chrono::steady_clock;

// The data root of the demo: `requested` (created when missing, refused unless empty), or a
// fresh temporary folder.
std::string PrepareDataRoot(const std::string& requested) {
  namespace fs = std::filesystem;
  if (requested.empty()) {
    return MakeScratchFolder("vynhost-demo");
  }
  std::string root = AbsoluteFolder(requested);
  std::error_code ec;
  if (fs::exists(root, ec)) {
    if (!fs::is_directory(root, ec) || !fs::is_empty(root, ec)) {
      throw std::runtime_error("the data root " + root +
                               " is not an empty folder; the demo needs a fresh one");
    }
  } else {
    fs::create_directories(root);
  }
  return root;
}

// The service name and payload form under which `statistic` arrives.
ExpectedDelivery ExpectationOf(const DemoStatistic& statistic) {
  ExpectedDelivery expected;
  expected.stat_id = statistic.stat_id;
  bool named_service = statistic.path != DemoSendPath::kUnnamed && !statistic.service.empty();
  // The demo's stream is sent to service "S", as are statistics without a service of their own.
  expected.service = statistic.stream_id.empty() && named_service ? statistic.service : "S";
  expected.form = statistic.stat_id == vyn::kEncryptedStatisticId ? vyn::kPayloadEncrypted
                                                                  : vyn::kPayloadScrambled;
  expected.at_least_once = !statistic.stream_id.empty();
  return expected;
}

// The newest line `capture` kept, when it kept more than `before` lines.
std::optional<std::string> LineAfter(const LineCaptureTracer& capture, size_t before) {
  std::vector<std::string> lines = capture.Captured();
  if (lines.size() <= before) {
    return std::nullopt;
  }
  return lines.back();
}

// The module objects and host services one run uses.
struct RunObjects {
  ozo::ref_ptr<ozo::HostObject<LineCaptureTracer>> capture;
  ozo::ref_ptr<vyn::IVynStatSenderEx> sender;
  ozo::ref_ptr<vyn::IVynChecker> checker;
  ozo::ref_ptr<vyn::IVynSendInfoUpdater> updater;
  ozo::ref_ptr<ozo::IBinarySerializer> serializer;
  ozo::ref_ptr<ozo::IAllocator> allocator;
};

class DemoRun {
 public:
  DemoRun(const GlobalOptions& global, const DemoOptions& options)
      : global_(global), options_(options) {}

  // Runs every step and returns the report.
  DemoReport Run();

 private:
  // The service, the two module runs with the restart, and the comparison.
  void Steps();
  // One run of the module: its records, then the shutdown.
  void RunModule(const ModuleLibrary& module, uint32_t run);
  // Makes and hands over record `sequence` of `outcome`'s statistic.
  void SendRecord(RunObjects& objects, StatisticOutcome& outcome, uint32_t sequence, uint32_t run);
  // The record's bytes as the host's binary serializer writes them.
  Payload Serialize(RunObjects& objects, const DemoRecord& record) const;
  // Waits until the service holds what was sent (of the direct statistics only, unless
  // `streams`); false after the deadline.
  bool WaitForDelivery(bool streams) const;
  // Every row the service holds.
  std::vector<vynd::StoredStatistic> Rows() const;
  // What the restart leaves in the queues, read by a queue factory of its own.
  QueueInfo QueuesAtRest() const;
  // Reads the host's settings and checks that they fit the demo.
  void LoadSettings();
  // The host configuration of every run.
  refhost::HostConfig Config() const;

  const GlobalOptions& global_;
  const DemoOptions& options_;
  refhost::HostConfig settings_;
  DemoReport report_;
  EmbeddedService service_;
  std::optional<DemoFileRoad> files_;
  Clock::time_point deadline_;
};

void DemoRun::LoadSettings() {
  settings_ = refhost::LoadHostConfig();
  if (!settings_.service_url.empty()) {
    throw std::runtime_error(
        "the demo sends to its embedded service and checks that service's database, so it does "
        "not use service_url = " +
        settings_.service_url + "; unset service_url (VYNHOST_SERVICE_URL) to run it");
  }
  report_.member = settings_.member;
  report_.permitted = settings_.permitted;
  report_.status_ok = settings_.status_ok;
  report_.execution_mode_allows_sending = settings_.execution_mode_allows_sending;
  if (!settings_.execution_mode_allows_sending) {
    report_.queue_held_by =
        "sending_allowed = false: the execution mode lets the queue sender send nothing";
  } else if (!settings_.status_ok) {
    report_.queue_held_by =
        "status_ok = false: the status check lets the queue sender send nothing";
  }
  if (!report_.queue_held_by.empty() && options_.refuse_first != 0) {
    throw std::runtime_error("--refuse-first needs the queue sender to send, but " +
                             report_.queue_held_by);
  }
}

refhost::HostConfig DemoRun::Config() const {
  // The settings with the demo's own data root, trace and machine id (its expectations of the
  // share-of-machines rules rest on that id).
  refhost::HostConfig config = settings_;
  config.data_root = report_.data_root;
  // One folder for everything, as `vynhost policy --data`, `send --data` and `queue --data`
  // expect it.
  config.data_folder = report_.data_root;
  config.trace_level = 700;
  config.trace_file = report_.data_root + "/vynhost.log";
  config.trace_echo = global_.verbose;
  config.variables["PCID"] = kDemoMachineId;
  config.p2p = DemoP2PRules();
  // The demo asks for each upload pass itself; no periodic one comes between.
  config.storage_pass_period = 0;
  return config;
}

DemoReport DemoRun::Run() {
  Clock::time_point start = Clock::now();
  deadline_ = start + options_.timeout;
  LoadSettings();
  report_.data_root = PrepareDataRoot(options_.data_root);
  report_.data_root_kept = !options_.data_root.empty();
  report_.requested_refusals = options_.refuse_first;
  try {
    Steps();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + "; the data root " + report_.data_root +
                             " is kept (trace in vynhost.log there)");
  }
  report_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return report_;
}

void DemoRun::Steps() {
  std::filesystem::create_directories(report_.data_root + "/service");
  for (const DemoStatistic& statistic : DemoStatistics()) {
    StatisticOutcome outcome;
    outcome.statistic = &statistic;
    outcome.expected = ExpectationOf(statistic);
    outcome.held = !statistic.stream_id.empty() && !report_.queue_held_by.empty();
    report_.statistics.push_back(std::move(outcome));
  }
  files_.emplace(report_.data_root, settings_);

  auto service_tracer =
      ozo::MakeHostObject<refhost::HostTracer>(700, report_.data_root + "/service/vynd.log");
  service_ = StartEmbeddedService(report_.data_root, vynd::ServiceMode::Accept(),
                                  ozo::ref_ptr<ozo::ITracer>(service_tracer.get()));
  report_.service_url = service_.service->base_url();

  for (uint32_t run = 1; run <= kRuns; ++run) {
    std::unique_ptr<ModuleLibrary> module = LoadModule(global_);
    report_.module_path = module->path();
    RunModule(*module, run);
    if (run == 1) {
      report_.restart.module_unloadable = module->CanUnload() == ozo::rcOk;
      QueueInfo at_rest = QueuesAtRest();
      report_.restart.queued_items = at_rest.items;
      report_.restart.queued_bytes = at_rest.bytes;
    }
  }
  report_.items_left = QueuesAtRest().items;

  vynd::ServiceMode mode = service_.service->mode();
  report_.service_refusals = mode.kind == vynd::ServiceMode::Kind::kRefuseNext
                                 ? options_.refuse_first - mode.value
                                 : options_.refuse_first;
  std::vector<vynd::StoredStatistic> rows = Rows();
  service_.service->Stop();
  for (const vynd::StoredStatistic& row : rows) {
    bool known = std::any_of(report_.statistics.begin(), report_.statistics.end(),
                             [&row](const StatisticOutcome& outcome) {
                               return row.stat_id == outcome.statistic->stat_id;
                             });
    report_.foreign_rows += known ? 0 : 1;
  }
  for (StatisticOutcome& outcome : report_.statistics) {
    outcome.delivery = CheckDelivery(outcome.expected, rows);
  }
  report_.files = files_->Report();
}

void DemoRun::RunModule(const ModuleLibrary& module, uint32_t run) {
  refhost::HostConfig config = Config();
  RunObjects objects;
  ModuleHost host(module, config, service_.endpoint, [&](ozo::ref_ptr<ozo::ITracer> inner) {
    std::vector<std::string> fragments = DemoFileRoad::TraceFragments();
    fragments.emplace_back(kSenderDropLine);
    objects.capture = ozo::MakeHostObject<LineCaptureTracer>(std::move(inner), fragments);
    return ozo::ref_ptr<ozo::ITracer>(objects.capture.get());
  });
  if (run == 1) {
    refhost::WriteSettingsFile(host.locator(), config.data_folder + "/vyn_helper.xml",
                               DemoSettings());
  }
  {
    auto construct = host.Require<vyn::IPQueueSenderConstruct>("the queue sender");
    construct->SetSendPeriod(kDemoSendPeriodMs);
  }
  objects.sender = host.CreateStatSender();
  objects.checker = host.Require<vyn::IVynChecker>("the send policy");
  objects.updater = host.Require<vyn::IVynSendInfoUpdater>("the send policy's report");
  objects.serializer = host.Require<ozo::IBinarySerializer>("a binary serializer");
  objects.allocator = host.Require<ozo::IAllocator>("an allocator");

  // The direct statistics in turn, then (once those arrived) the persistent stream.
  for (bool streams : {false, true}) {
    if (streams && run == kRuns && options_.refuse_first > 0) {
      service_.service->SetMode(vynd::ServiceMode::RefuseNext(options_.refuse_first));
    }
    for (uint32_t i = 0;; ++i) {
      bool any = false;
      for (StatisticOutcome& outcome : report_.statistics) {
        const DemoStatistic& statistic = *outcome.statistic;
        if (statistic.stream_id.empty() == streams || i >= statistic.records_per_run) {
          continue;
        }
        any = true;
        SendRecord(objects, outcome, (run - 1) * statistic.records_per_run + i, run);
      }
      if (!any) {
        break;
      }
    }
    // Direct requests still under way would be cancelled by the shutdown: wait for them. The
    // stream's records are waited for only in the last run (the restart keeps them queued), and
    // not at all when the settings let the queue sender send nothing.
    if (!streams || (run == kRuns && report_.queue_held_by.empty())) {
      report_.complete = WaitForDelivery(streams) && report_.complete;
    }
  }
  // The file road: stored in the first run, kept across the restart, uploaded in the second.
  if (run == 1) {
    files_->FirstRun(host, *objects.capture, *service_.service);
  } else {
    files_->SecondRun(host, *objects.capture, *service_.service, deadline_);
  }
  objects = RunObjects();
  host.Shutdown();
}

void DemoRun::SendRecord(RunObjects& objects, StatisticOutcome& outcome, uint32_t sequence,
                         uint32_t run) {
  const DemoStatistic& statistic = *outcome.statistic;
  DemoRecord record = statistic.make(sequence, run);
  Payload payload = Serialize(objects, record);
  ++outcome.records;
  ozo::types::wstring_t key(statistic.key.begin(), statistic.key.end());

  if (statistic.path != DemoSendPath::kUnasked) {
    size_t lines_before = objects.capture->Captured().size();
    ozo::ResultCode decision = objects.checker->NeedToSend(key);
    if (decision == ozo::rcFalse) {
      std::optional<std::string> reason;
      if (std::optional<std::string> line = LineAfter(*objects.capture, lines_before)) {
        reason = PolicyRefusalReason(*line, ozo::ToUtf8(statistic.key), statistic.name);
      }
      ++outcome.dropped[reason.value_or("refused (reason not traced)")];
      outcome.expected.dropped.push_back(std::move(payload));
      return;
    }
    if (decision != ozo::rcOk) {
      throw std::runtime_error("the send policy failed for " + ozo::ToUtf8(statistic.key) +
                               " (result " + ozo::HexNumber(static_cast<uint32_t>(decision)) + ")");
    }
  }
  size_t lines_before = objects.capture->Captured().size();
  ozo::ResultCode rc = statistic.path == DemoSendPath::kUnnamed
                           ? objects.sender->Send(record.ref())
                           : objects.sender->SendNamed(record.ref(), key);
  if (ozo::Failed(rc)) {
    throw std::runtime_error("the statistics sender failed for " + ozo::ToUtf8(statistic.key) +
                             " (result " + ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
  if (std::optional<std::string> line = LineAfter(*objects.capture, lines_before)) {
    ++outcome.dropped[SenderDropReason(*line, statistic.stat_id)
                          .value_or("dropped by the sender (reason not traced)")];
    outcome.expected.dropped.push_back(std::move(payload));
    return;
  }
  ++outcome.sent;
  outcome.queued += statistic.stream_id.empty() ? 0 : 1;
  outcome.expected.sent.push_back(std::move(payload));
  if (statistic.path != DemoSendPath::kUnasked) {
    objects.updater->DataSent(key);
  }
}

Payload DemoRun::Serialize(RunObjects& objects, const DemoRecord& record) const {
  uint8_t* data = nullptr;
  size_t size = 0;
  ozo::ResultCode rc =
      objects.serializer->Serialize(&record.ref(), objects.allocator.get(), &data, &size, 0);
  if (ozo::Failed(rc)) {
    throw std::runtime_error("cannot serialize a demo record (result " +
                             ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
  Payload payload(data, data + size);
  objects.allocator->Free(data);
  return payload;
}

bool DemoRun::WaitForDelivery(bool streams) const {
  while (true) {
    std::vector<vynd::StoredStatistic> rows = Rows();
    bool complete = true;
    for (const StatisticOutcome& outcome : report_.statistics) {
      if (streams || !outcome.expected.at_least_once) {
        complete = complete && CheckDelivery(outcome.expected, rows).missing == 0;
      }
    }
    if (complete) {
      return true;
    }
    if (Clock::now() >= deadline_) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::vector<vynd::StoredStatistic> DemoRun::Rows() const {
  std::vector<vynd::StoredStatistic> rows;
  vynd::StatisticsFilter filter;
  filter.limit = vynd::kMaxListLimit;
  while (true) {
    std::vector<vynd::StoredStatistic> page = service_.service->List(filter);
    if (page.empty()) {
      return rows;
    }
    filter.after_id = page.back().id;
    rows.insert(rows.end(), page.begin(), page.end());
  }
}

QueueInfo DemoRun::QueuesAtRest() const {
  ozo::ref_ptr<ozo::IQueueFactory> queues;
  ozo::ResultCode rc = cloud::CreateQueueFactory(report_.data_root, queues);
  if (ozo::Failed(rc)) {
    throw std::runtime_error("cannot open the queues under " + report_.data_root + " (result " +
                             ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
  return QueueTotals(ListQueues(queues.get(), 0, nullptr));
}

}  // namespace

uint32_t StatisticOutcome::DroppedTotal() const {
  uint32_t total = 0;
  for (const auto& [reason, count] : dropped) {
    total += count;
  }
  return total;
}

bool DemoReport::Verified() const {
  if (!restart.module_unloadable || !complete || foreign_rows != 0 ||
      service_refusals != requested_refusals) {
    return false;
  }
  uint64_t held_records = 0;
  for (const StatisticOutcome& outcome : statistics) {
    if (outcome.held) {
      if (outcome.delivery.received != 0) {
        return false;
      }
      held_records += outcome.queued;
    } else if (!outcome.delivery.Verified(outcome.expected)) {
      return false;
    }
  }
  return (queue_held_by.empty() || items_left == held_records) && files.Verified();
}

DemoReport RunDemo(const GlobalOptions& global, const DemoOptions& options) {
  return DemoRun(global, options).Run();
}

}  // namespace vynhost
