// What `vynhost demo` sends: its statistics, the rules the example settings file gives them and
// the records of each, made the same way in every run.
#ifndef TOOLS_VYNHOST_DEMO_PLAN_H_
#define TOOLS_VYNHOST_DEMO_PLAN_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "SendChecker/policy_settings.h"
#include "ozo/ser_obj_ref.h"

namespace vynhost {

// The machine id of the demo's host (%PCID%). It places the machine at 15.21 % of all machines
// for the share-of-machines rule, so a share of 50 % includes it and one of 10 % does not.
inline constexpr char kDemoMachineId[] = "vynhost-demo";
// The demo's persistent stream and the service of its statistic "DemoFeature".
inline constexpr char16_t kDemoStreamId[] = u"DemoStream";
inline constexpr char kDemoFeatureService[] = "Usage";

// One record of a demo statistic, owning its memory.
class DemoRecord {
 public:
  // Takes over `record`.
  template <class T>
  static DemoRecord Of(T record) {
    auto owned = std::make_shared<T>(std::move(record));
    return DemoRecord(owned, ozo::MakeSerObjRef(*owned));
  }
  // A reference to the record for a serializer or a sender.
  const ozo::SerObjRef& ref() const { return ref_; }

 private:
  // Keeps `record` alive for `ref`, which refers to it.
  DemoRecord(std::shared_ptr<void> record, ozo::SerObjRef ref)
      : record_(std::move(record)), ref_(std::move(ref)) {}

  std::shared_ptr<void> record_;
  ozo::SerObjRef ref_;
};

// How the demo hands a statistic's records to the statistics sender.
enum class DemoSendPath {
  // NeedToSend, then SendNamed with the key as name, then DataSent: a host component's way.
  kNamed,
  // NeedToSend, then Send (the key is "0x" and the type id), then DataSent.
  kUnnamed,
  // SendNamed without asking the policy first, which the sender itself refuses.
  kUnasked,
};

struct DemoStatistic {
  // The statistic's key in the send policy and its readable name.
  std::u16string key;
  std::string name;
  // The record type id: the statistic id the service stores.
  uint32_t stat_id = 0;
  DemoSendPath path = DemoSendPath::kNamed;
  // Records per module run.
  uint32_t records_per_run = 0;
  // Whether the settings file lists the statistic, and its rules there.
  bool listed = true;
  uint16_t probability = 100;
  uint32_t amount = 0;
  uint32_t hours = 0;
  uint32_t users_percent = 0;
  std::string service;
  std::u16string stream_id;
  // Record `sequence` (counted over all runs) of the statistic, sent in run `run` (1, 2, ...).
  DemoRecord (*make)(uint32_t sequence, uint32_t run) = nullptr;
};

// The demo's statistics, in the order their records are sent within a run.
std::span<const DemoStatistic> DemoStatistics();
// The example settings file: every listed statistic with its rules, the P2P file storage's
// statistic, and the demo's stream.
vyn::StatisticSettings DemoSettings();

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DEMO_PLAN_H_
