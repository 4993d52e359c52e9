// The main job: the module, loaded with dlopen, sends the demo's statistics through the
// reference host and cloud client to the embedded reference service and hands the demo's files
// to its P2P file storage, restarts once in the middle, uploads the cached files, and what the
// service stored is compared with what was sent.
//
// The membership, permission and status answers and the execution mode come from the host's
// settings (docs/host.md), so the policy's refusals and the queue sender's hold follow them; the
// demo sets its own data root, trace, machine id and P2P send checker rules, and refuses a
// service_url setting: it checks what arrived in its embedded service's database.
#ifndef TOOLS_VYNHOST_DEMO_RUN_H_
#define TOOLS_VYNHOST_DEMO_RUN_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/vynhost/cli_context.h"
#include "tools/vynhost/delivery_check.h"
#include "tools/vynhost/demo_file_outcome.h"
#include "tools/vynhost/demo_plan.h"

namespace vynhost {

// Delay of the queue sender's next cycle after one that could not send.
inline constexpr uint32_t kDemoSendPeriodMs = 250;

struct DemoOptions {
  // The data root to use and keep (it must not exist or be empty); empty for a temporary one,
  // which is removed afterwards unless the verification fails.
  std::string data_root;
  // Requests the service refuses before the second run's queued records are handed over.
  uint32_t refuse_first = 0;
  // Longest wait for the service to receive everything.
  std::chrono::seconds timeout{45};
};

// One statistic of the demo and what became of its records.
struct StatisticOutcome {
  const DemoStatistic* statistic = nullptr;
  // Records made, handed to the sender and not dropped, and of those, put into the stream.
  uint32_t records = 0;
  uint32_t sent = 0;
  uint32_t queued = 0;
  // Records dropped, by the policy's reason.
  std::map<std::string, uint32_t> dropped;
  ExpectedDelivery expected;
  DeliveryResult delivery;
  // The statistic's records must stay in their queue: the settings let the queue sender send
  // nothing (DemoReport::queue_held_by).
  bool held = false;

  // Records dropped for any reason.
  uint32_t DroppedTotal() const;
};

// The restart between the two module runs.
struct RestartOutcome {
  // Whether ozoCanUnloadModule answered rcOk once every module object was released.
  bool module_unloadable = false;
  // What the persistent queues held while no module ran.
  uint64_t queued_items = 0;
  uint64_t queued_bytes = 0;
};

struct DemoReport {
  std::string module_path;
  std::string service_url;
  std::string data_root;
  bool data_root_kept = false;
  // The answers of the membership, permission and status checks and of the execution mode.
  bool member = true;
  bool permitted = true;
  bool status_ok = true;
  bool execution_mode_allows_sending = true;
  // Why the queue sender sends nothing (status_ok or sending_allowed false); empty otherwise.
  std::string queue_held_by;
  std::vector<StatisticOutcome> statistics;
  RestartOutcome restart;
  // Requests the service was asked to refuse (--refuse-first), and those it refused.
  uint32_t requested_refusals = 0;
  uint32_t service_refusals = 0;
  // Items still in the queues after the last run (`vynhost queue --drain` sends them).
  uint64_t items_left = 0;
  // Rows at the service of statistics the demo never sent.
  size_t foreign_rows = 0;
  // Whether everything arrived before the time-out.
  bool complete = true;
  // The file road: the P2P file storage's files, passes and what the service holds of them.
  FileRoadReport files;
  double seconds = 0;

  // The restart released every module object, everything arrived and each statistic checks;
  // held statistics: nothing of them arrived and all their records are still queued; and every
  // file of the file road ended where the rules say.
  bool Verified() const;
};

// Runs the demo; raises std::exception with the reason (and where the data root is kept) when a
// part cannot be set up or the settings do not fit the demo.
DemoReport RunDemo(const GlobalOptions& global, const DemoOptions& options);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DEMO_RUN_H_
