// `vynhost queue --drain`: the module over a data root whose persistent queues hold records, with
// the queue sender's timer cycles sending them to the service of the settings until every queue
// is empty, the queue sender can send nothing more, or a time-out passes.
//
// The queue sender starts its cycles with its first Send. The drain hands it one empty record of
// a stream that the send policy does not know ("vynhost-drain"): the first cycle that reaches its
// queue removes that queue unsent, as the queue sender does for every stream the policy lost, and
// the drain removes it afterwards when no cycle got to it.
#ifndef TOOLS_VYNHOST_QUEUE_DRAIN_H_
#define TOOLS_VYNHOST_QUEUE_DRAIN_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/vynhost/cli_context.h"

namespace vynhost {

// The queue of the record that starts the queue sender's cycles; never counted or listed.
inline constexpr char kDrainKickQueue[] = "vynhost-drain";
// Delay of the queue sender's next cycle after one that could not send, during a drain.
inline constexpr uint32_t kDrainRetryPeriodMs = 1000;

struct DrainOptions {
  // The data root that holds the queues, absolute.
  std::string data_root;
  // --service-url: overrides the service_url setting when not empty.
  std::string service_url;
  // Longest wait for the queues to become empty.
  std::chrono::seconds timeout{30};
};

// One queue before and after the drain.
struct DrainedQueue {
  std::string name;
  uint64_t items_before = 0;
  uint64_t bytes_before = 0;
  uint64_t items = 0;
  uint64_t bytes = 0;
  // The send policy knows no such stream: the queue sender removes the queue unsent.
  bool unknown_stream = false;
  // Why the queue sender does not send the records, when a setting or the policy says so.
  std::string held_by;
};

// How the drain ended.
enum class DrainEnd {
  // Every queue is empty.
  kEmpty,
  // A cycle ran and every queue that still holds records is held by a setting or the policy.
  kHeld,
  // The queue sender stopped its cycles (a cycle had nothing it could send).
  kStopped,
  // The time-out passed.
  kTimeout,
};

// What the queues held after a send cycle (cycle 0: when the cycles start).
struct DrainProgress {
  uint32_t cycle = 0;
  uint64_t items = 0;
  uint64_t bytes = 0;
};

struct DrainReport {
  std::string data_root;
  std::string service_url;
  // Where the trace of the run is to be found (TraceHint).
  std::string trace_hint;
  std::vector<DrainedQueue> queues;
  // Why the newest request of the run that failed did ("HTTP status 413: <the service's
  // reason>", "cannot connect"); empty when none failed.
  std::string last_failure;
  uint32_t cycles = 0;
  DrainEnd end = DrainEnd::kEmpty;
  double seconds = 0;

  // Records in the queues before and after.
  uint64_t ItemsBefore() const;
  uint64_t ItemsLeft() const;
  // Records that left the queues of streams the policy knows: acknowledged by the service.
  uint64_t ItemsSent() const;
};

// Runs the drain; `progress` is called on this thread when the cycles start and after each
// send cycle. Raises
// UsageError, refhost::HostConfigError, ModuleHostError and std::runtime_error with the
// reason.
DrainReport DrainQueues(const GlobalOptions& global, const DrainOptions& options,
                        const std::function<void(const DrainProgress&)>& progress);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_QUEUE_DRAIN_H_
