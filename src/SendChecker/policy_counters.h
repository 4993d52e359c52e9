// The records of the send policy's counters (node "send_checker_root" of the host's persistent
// storage) and the lookups that find or add their entries.
#ifndef SENDCHECKER_POLICY_COUNTERS_H_
#define SENDCHECKER_POLICY_COUNTERS_H_

#include <cstdint>
#include <string_view>

#include "SendChecker/id_index.h"
#include "ozo/record.h"
#include "ozo/types/containers.h"

namespace vyn {

// The counters of one statistic.
struct StatisticItemStorage {
  ozo::types::wstring_t id;
  // Records sent in the current time window.
  uint32_t amount = 0;
  // Start of the current window as a file time; 0 while no window has started.
  uint64_t time = 0;
  // State of the statistic's random generator.
  uint32_t seed = 1;
};
OZO_RECORD(StatisticItemStorage, 0x62913F33, "StatisticItemStorage",
           ozo::Field(&StatisticItemStorage::id, "id", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&StatisticItemStorage::amount, "amount", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&StatisticItemStorage::time, "time", ozo::kTypeInt64, ozo::kFlagNone),
           ozo::Field(&StatisticItemStorage::seed, "seed", ozo::kTypeInt32, ozo::kFlagNone));

// The state of one persistent stream.
struct StatisticStreamItemStorage {
  ozo::types::wstring_t id;
  bool disabled = false;
};
OZO_RECORD(StatisticStreamItemStorage, 0xBC7D8B99, "StatisticStreamItemStorage",
           ozo::Field(&StatisticStreamItemStorage::id, "id", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&StatisticStreamItemStorage::disabled, "disabled", ozo::kTypeBool,
                      ozo::kFlagNone));

// The root of the counters.
struct StatisticStorage {
  ozo::types::vector_t<StatisticItemStorage> items;
  ozo::types::vector_t<StatisticStreamItemStorage> streamItems;
};
OZO_RECORD(StatisticStorage, 0x2672A81D, "StatisticStorage",
           ozo::Field(&StatisticStorage::items, "items", 0x62913F33, ozo::kFlagRecordVector),
           ozo::Field(&StatisticStorage::streamItems, "streamItems", 0xBC7D8B99,
                      ozo::kFlagRecordVector));

// The counters in memory: one StatisticStorage with an index of its ids. Entries are keyed by
// id alone (the first entry of an id wins), only ever added, never removed. Not locked: the
// owner holds its counters lock around every call.
class PolicyCounters {
 public:
  // The counters of statistic `id`, appended with amount 0, time 0 and seed 1 when missing.
  StatisticItemStorage& FindOrAddItemCounters(std::u16string_view id);
  // The state of stream `id`, or null.
  const StatisticStreamItemStorage* FindStreamState(std::u16string_view id) const;
  // The state of stream `id`, appended (not disabled) when missing.
  StatisticStreamItemStorage& FindOrAddStreamState(std::u16string_view id);

  // The whole record, as saved.
  const StatisticStorage& storage() const { return storage_; }
  // Replaces the counters by `storage` (as loaded) and indexes them.
  void Assign(StatisticStorage storage);

 private:
  StatisticStorage storage_;
  IdIndex items_;
  IdIndex streams_;
};

}  // namespace vyn

#endif  // SENDCHECKER_POLICY_COUNTERS_H_
