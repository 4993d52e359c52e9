/*
 * Drains the persistent queues of a data root by running the module on it and watching its send
 * timer. DrainQueues takes a census of the queues, starts the queue sender with an empty kick
 * record, and then waits on a CycleLog that a CycleWatch around the module's timer fills after
 * each cycle. The log is shared between the timer's thread and the caller's, and its mutex guards
 * its fields. Once the host is gone, the queues are opened again for the final counts that
 * complete the report.
 */
#include "tools/vynhost/queue_drain.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "cloud/queue_factory_impl.h"
#include "host/host_object.h"
#include "ozo/hex_text.h"
#include "ozo/text.h"
#include "tools/vynhost/cycle_watch.h"
#include "tools/vynhost/data_root_config.h"
#include "tools/vynhost/drop_reasons.h"
#include "tools/vynhost/line_capture_tracer.h"
#include "tools/vynhost/queue_listing.h"
#include "tools/vynhost/settings_file_check.h"
#include "vyn/persistent_stream.h"
#include "vyn/pqueue_sender.h"
#include "vyn/pqueue_sender_construct.h"
#include "vynhost/module_host.h"

namespace vynhost {
namespace {

using Clock = std::chrono::steady_clock;

// Must spell the same name as kDrainKickQueue: the record is sent under this wide form, while
// Census and After look for its queue under the narrow one. If the two differed, the kick record
// would be counted as a queue of its own and After would not remove it.
constexpr char16_t kKickStream[] = u"vynhost-drain";

ozo::types::wstring_t Wide(const std::string& text) {
  std::u16string wide = ozo::FromUtf8(text);
  return ozo::types::wstring_t(wide.begin(), wide.end());
}

// The queues of `factory` without the drain's own.
std::vector<QueueInfo> Census(ozo::IQueueFactory* factory) {
  // No head bytes and no serializer: the drain needs names, counts and sizes, so no item is
  // decoded, though each one is still read to be counted.
  std::vector<QueueInfo> queues = ListQueues(factory, 0, nullptr);
  queues.erase(std::remove_if(queues.begin(), queues.end(),
                              [](const QueueInfo& queue) { return queue.name == kDrainKickQueue; }),
               queues.end());
  return queues;
}

// What the send cycles left, written on the timer's thread and read by the drain's.
class CycleLog {
 public:
  // The queues the census counts from now on.
  void SetQueues(ozo::IQueueFactory* queues) {
    std::lock_guard guard(mutex_);
    queues_ = queues;
  }

  // Counts the queues after a cycle (on the timer's thread, so no cycle runs meanwhile).
  void CycleEnded(bool armed) {
    std::lock_guard guard(mutex_);
    // The count, the flag and the census change under one lock, so a waiter woken by the new count
    // also finds the queues that this cycle left.
    ++cycles_;
    armed_ = armed;
    // A failed census must not throw into the timer's thread. Its text is kept for left() to raise
    // on the drain's thread, and the next census that works clears it.
    try {
      left_ = Census(queues_);
      error_.clear();
    } catch (const std::exception& e) {
      error_ = e.what();
    }
    changed_.notify_all();
  }

  // Waits until a cycle after the `seen`-th one ended or `deadline` passed; false on the latter.
  bool WaitBeyond(uint32_t seen, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // Testing the count catches a cycle that ended before the wait began. With seen = 2 and cycles
    // 3 and 4 already over, this returns true at once and the caller then reads 4, so cycle 3 gets
    // no progress call of its own.
    return changed_.wait_until(lock, deadline, [&] { return cycles_ > seen; });
  }

  // The cycles so far, whether the last one armed another, and the queues it left.
  uint32_t cycles() const {
    std::lock_guard guard(mutex_);
    return cycles_;
  }
  bool armed() const {
    std::lock_guard guard(mutex_);
    return armed_;
  }
  std::vector<QueueInfo> left() const {
    std::lock_guard guard(mutex_);
    if (!error_.empty()) {
      throw std::runtime_error(error_);
    }
    return left_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Borrowed from the host, so no cycle may be counted once the host is gone.
  ozo::IQueueFactory* queues_ = nullptr;
  uint32_t cycles_ = 0;
  bool armed_ = true;
  std::vector<QueueInfo> left_;
  std::string error_;
};

// Why the queue sender sends none of the queue's records, as far as the settings and the policy
// tell; empty when they do not hold it back.
std::string HeldBy(const refhost::HostConfig& config, const vyn::StreamInfo& stream) {
  // The first reason found is the one reported, and the settings that stop every stream come
  // before what concerns this one: a disabled stream under sending_allowed = false is reported
  // with the sending_allowed text.
  if (!config.execution_mode_allows_sending) {
    return "sending_allowed = false: the execution mode lets the queue sender send nothing";
  }
  if (!config.status_ok) {
    return "status_ok = false: the status check lets the queue sender send nothing";
  }
  if (stream.disabled) {
    return "the send policy has disabled the stream";
  }
  if (stream.checkVyn && !config.member) {
    return "member = false, and the stream takes part only with membership (checkVyn)";
  }
  return {};
}

// The queues before the drain, each with what the settings and the policy say of it.
std::vector<DrainedQueue> Before(const refhost::HostConfig& config, ModuleHost& host) {
  std::vector<QueueInfo> census = Census(host.queues());
  std::vector<DrainedQueue> queues;
  // With nothing to send the policy is not asked at all. The queues are listed by name with zero
  // counts, so ItemsBefore() is 0 and DrainQueues starts no cycles.
  if (QueueTotals(census).items == 0) {
    for (const QueueInfo& info : census) {
      DrainedQueue queue;
      queue.name = info.name;
      queues.push_back(std::move(queue));
    }
    return queues;
  }
  auto streams = host.Require<vyn::IVynPersistentStream>("the send policy");
  for (const QueueInfo& info : census) {
    DrainedQueue queue;
    queue.name = info.name;
    queue.items_before = info.items;
    queue.bytes_before = info.bytes;
    vyn::StreamInfo stream;
    ozo::ResultCode rc = streams->GetStreamInfo(Wide(info.name), stream);
    // A stream the policy does not know is no error here. Its held_by stays empty, so AllHeld does
    // not take it for held and the drain keeps waiting for a cycle to remove it.
    if (rc == ozo::rcNotFound) {
      queue.unknown_stream = true;
    } else if (ozo::Failed(rc)) {
      throw std::runtime_error("the send policy cannot describe the stream " + info.name +
                               " (result " + ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
    } else {
      queue.held_by = HeldBy(config, stream);
    }
    queues.push_back(std::move(queue));
  }
  vyn::StreamInfo kick;
  // The kick record relies on a name that is no stream's; otherwise the empty record would count
  // as that stream's data. Any answer but rcNotFound therefore ends the drain before the record is
  // queued.
  if (streams->GetStreamInfo(ozo::types::wstring_t(kKickStream), kick) != ozo::rcNotFound) {
    throw std::runtime_error(std::string("the send policy has a stream named ") + kDrainKickQueue +
                             ", which the drain needs for itself");
  }
  return queues;
}

// Starts the queue sender's cycles with the drain's empty record.
void StartCycles(ModuleHost& host) {
  auto construct = host.Require<vyn::IPQueueSenderConstruct>("the queue sender");
  // Set before the Send that starts the cycles, so that the retry delay already holds for the
  // first of them.
  construct->SetSendPeriod(kDrainRetryPeriodMs);
  auto sender = host.Require<vyn::IPQueueSender>("the queue sender");
  ozo::ResultCode rc =
      sender->Send(ozo::types::wstring_t(kKickStream), ozo::types::byte_range_t{}, false, 1);
  if (ozo::Failed(rc)) {
    throw std::runtime_error("the queue sender does not start its cycles (result " +
                             ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
}

// Whether every queue in `left` that holds records is held back.
bool AllHeld(const std::vector<DrainedQueue>& queues, const std::vector<QueueInfo>& left) {
  // Empty queues do not matter here, and a queue that appeared after the first census has no known
  // reason, so it counts as not held. An empty list gives true, which is why WaitForCycles tests
  // for empty queues first.
  for (const QueueInfo& info : left) {
    auto queue = std::find_if(queues.begin(), queues.end(),
                              [&info](const DrainedQueue& q) { return q.name == info.name; });
    if (info.items != 0 && (queue == queues.end() || queue->held_by.empty())) {
      return false;
    }
  }
  return true;
}

// Waits for the cycles; returns how the drain ended.
DrainEnd WaitForCycles(CycleLog& log, const std::vector<DrainedQueue>& queues,
                       Clock::time_point deadline,
                       const std::function<void(const DrainProgress&)>& progress) {
  uint32_t seen = 0;
  while (log.WaitBeyond(seen, deadline)) {
    // These calls lock one by one, so a cycle that ends in between can make the census newer than
    // the number. The next wait then returns at once and reports that cycle under its own number.
    seen = log.cycles();
    std::vector<QueueInfo> left = log.left();
    QueueInfo totals = QueueTotals(left);
    progress(DrainProgress{seen, totals.items, totals.bytes});
    if (totals.items == 0) {
      return DrainEnd::kEmpty;
    }
    if (AllHeld(queues, left)) {
      return DrainEnd::kHeld;
    }
    // Tested last, because a cycle that emptied the queues or left just held ones may not arm
    // another either, and those two ends tell more than kStopped.
    if (!log.armed()) {
      return DrainEnd::kStopped;
    }
  }
  return DrainEnd::kTimeout;
}

// Removes the drain's queue and fills in what every queue holds now.
void After(const std::string& data_root, std::vector<DrainedQueue>& queues) {
  // The host's own factory went with the host, so the queues are opened anew. The caller must have
  // closed the host's scope before this runs.
  ozo::ref_ptr<ozo::IQueueFactory> factory;
  ozo::ResultCode rc = cloud::CreateQueueFactory(data_root, factory);
  if (ozo::Failed(rc)) {
    throw std::runtime_error("cannot open the persistent queues under " + data_root +
                             " again (result " + ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
  ozo::ref_ptr<ozo::IQueueManager> manager;
  if (ozo::Succeeded(factory->CreateQueueManager("vynclnt", manager.put()))) {
    manager->RemoveQueue(kDrainKickQueue);
  }
  std::map<std::string, QueueInfo> now;
  for (QueueInfo& info : Census(factory.get())) {
    // std::move is just a cast, so the name is still there to be read as the key before the
    // assignment empties info.
    now[info.name] = std::move(info);
  }
  for (DrainedQueue& queue : queues) {
    auto found = now.find(queue.name);
    // A queue missing from the second census has been removed and counts as 0. Queues that are new
    // since the first census do not join the report.
    queue.items = found == now.end() ? 0 : found->second.items;
    queue.bytes = found == now.end() ? 0 : found->second.bytes;
  }
}

}  // namespace

uint64_t DrainReport::ItemsBefore() const {
  uint64_t items = 0;
  for (const DrainedQueue& queue : queues) {
    items += queue.items_before;
  }
  return items;
}

uint64_t DrainReport::ItemsLeft() const {
  uint64_t items = 0;
  for (const DrainedQueue& queue : queues) {
    items += queue.items;
  }
  return items;
}

uint64_t DrainReport::ItemsSent() const {
  uint64_t items = 0;
  for (const DrainedQueue& queue : queues) {
    // The comparison keeps the unsigned difference from wrapping when a queue grew meanwhile: 5
    // before and 2 left add 3, while 1 before and 4 left add nothing. Queues of unknown streams
    // are left out because their records go away unsent.
    if (!queue.unknown_stream && queue.items_before > queue.items) {
      items += queue.items_before - queue.items;
    }
  }
  return items;
}

DrainReport DrainQueues(const GlobalOptions& global, const DrainOptions& options,
                        const std::function<void(const DrainProgress&)>& progress) {
  // The time-out counts from here, so reading the settings and loading the module use part of it:
  // of 30 seconds, a start that takes 4 leaves 26 for the cycles.
  Clock::time_point start = Clock::now();
  refhost::HostConfig config = DataRootConfig(options.data_root, global);
  RequireSettingsFile(config);
  if (!options.service_url.empty()) {
    try {
      refhost::OverrideHostSetting(config, "service_url", options.service_url,
                                   "option --service-url");
    } catch (const refhost::HostConfigError& e) {
      throw UsageError(e.what());
    }
  }
  if (config.service_url.empty()) {
    throw UsageError(
        "no service to send to: set service_url (VYNHOST_SERVICE_URL) or give --service-url; "
        "the embedded service of `send` and `demo` runs only while they run");
  }
  std::unique_ptr<ModuleLibrary> module = LoadModule(global);

  DrainReport report;
  report.data_root = config.data_root;
  report.service_url = config.service_url;
  report.trace_hint = TraceHint(config, {});
  // The timer's callback holds its own reference, so the log lives until both the callback and
  // this function have let go of it.
  auto log = std::make_shared<CycleLog>();
  // The cloud client's lines about failed requests (a few per send cycle at most).
  ozo::ref_ptr<ozo::HostObject<LineCaptureTracer>> failures;
  // Wraps the host's tracer and keeps a reference outside the host's scope, so the captured lines
  // can still be read after Shutdown.
  auto capture = [&failures](ozo::ref_ptr<ozo::ITracer> inner) {
    failures = ozo::MakeHostObject<LineCaptureTracer>(
        std::move(inner), std::vector<std::string>{std::string(kRequestFailedFragment)});
    return ozo::ref_ptr<ozo::ITracer>(failures.get());
  };
  {
    ModuleHost host(*module, config, {}, capture, [log](ozo::ref_ptr<ozo::ITimer> inner) {
      return ozo::ref_ptr<ozo::ITimer>(
          ozo::MakeHostObject<CycleWatch>(std::move(inner), [log](bool armed) {
            log->CycleEnded(armed);
          }).get());
    });
    // Has to come before StartCycles: the log's queue pointer is null until now, and the first
    // cycle takes its census through it.
    log->SetQueues(host.queues());
    report.queues = Before(config, host);
    if (report.ItemsBefore() != 0) {
      StartCycles(host);
      uint64_t bytes = 0;
      for (const DrainedQueue& queue : report.queues) {
        bytes += queue.bytes_before;
      }
      progress(DrainProgress{0, report.ItemsBefore(), bytes});
      report.end = WaitForCycles(*log, report.queues, start + options.timeout, progress);
    }
    report.cycles = log->cycles();
    host.Shutdown();
  }
  std::vector<std::string> lines = failures ? failures->Captured() : std::vector<std::string>();
  // Goes from the newest line back to the first one that yields a reason. A line without one gives
  // an empty text, and the search goes on.
  for (auto line = lines.rbegin(); line != lines.rend() && report.last_failure.empty(); ++line) {
    report.last_failure = RequestFailureReason(*line).value_or("");
  }
  After(config.data_root, report.queues);
  // The recount has the last word. Records can still leave between the last cycle seen and the
  // shutdown, so a wait that ended as kTimeout may turn out to be kEmpty.
  if (report.ItemsLeft() == 0) {
    report.end = DrainEnd::kEmpty;
  }
  report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return report;
}

}  // namespace vynhost
