// The records of the send policy's settings file (vyn_helper.xms / vyn_helper.xml) and the
// first-match lookups over them.
#ifndef SENDCHECKER_POLICY_SETTINGS_H_
#define SENDCHECKER_POLICY_SETTINGS_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "SendChecker/id_index.h"
#include "ozo/record.h"
#include "ozo/types/containers.h"

namespace vyn {

// The rules of one statistic.
struct StatisticItem {
  ozo::types::wstring_t id;
  // Chance in percent that a record passes the random draw; 100 and more pass everything.
  uint16_t probability = 0;
  // At most this many records per window of `time` hours; either 0 means no limit.
  uint32_t amount = 0;
  uint32_t time = 0;
  // Whether membership and the product's permission are checked.
  bool checkVyn = true;
  // Service of named statistics of this id; empty for the sender's default.
  ozo::types::string_t service;
  // Free text the statistic's owner reads back.
  ozo::types::string_t params;
  // Share of machines that send, in thousandths of a percent (1 to 100000; else no rule).
  uint32_t usersPercent = 0;
  // Readable name for trace lines.
  ozo::types::string_t name;
  // Persistent stream of the statistic; empty means the statistic's own id.
  ozo::types::wstring_t streamId;

  bool operator==(const StatisticItem&) const = default;
};
OZO_RECORD(StatisticItem, 0xF55DBEE7, "StatisticItem",
           ozo::Field(&StatisticItem::id, "id", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&StatisticItem::probability, "probability", ozo::kTypeInt16, ozo::kFlagNone),
           ozo::Field(&StatisticItem::amount, "amount", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&StatisticItem::time, "time", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&StatisticItem::checkVyn, "checkVyn", ozo::kTypeBool, ozo::kFlagNone),
           ozo::Field(&StatisticItem::service, "service", ozo::kTypeString, ozo::kFlagNone),
           ozo::Field(&StatisticItem::params, "params", ozo::kTypeString, ozo::kFlagNone),
           ozo::Field(&StatisticItem::usersPercent, "usersPercent", ozo::kTypeInt32,
                      ozo::kFlagNone),
           ozo::Field(&StatisticItem::name, "name", ozo::kTypeString, ozo::kFlagNone),
           ozo::Field(&StatisticItem::streamId, "streamId", ozo::kTypeWideString, ozo::kFlagNone));

// One persistent stream.
struct StatisticStreamItem {
  ozo::types::wstring_t id;
  // Size limit of the stream's queue in units of 1024 bytes.
  uint32_t sizeLimit = 0;
  // 1: a queue failure disables the stream; 0 (and any other value): it does not.
  uint32_t overflowPolicy = 0;
  // Service that receives the stream's queued records.
  ozo::types::string_t service;
  // Whether membership is required before queued records are sent.
  bool checkVyn = false;

  bool operator==(const StatisticStreamItem&) const = default;
};
OZO_RECORD(StatisticStreamItem, 0x28CC3DBF, "StatisticStreamItem",
           ozo::Field(&StatisticStreamItem::id, "id", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&StatisticStreamItem::sizeLimit, "sizeLimit", ozo::kTypeInt32,
                      ozo::kFlagNone),
           ozo::Field(&StatisticStreamItem::overflowPolicy, "overflowPolicy", ozo::kTypeInt32,
                      ozo::kFlagNone),
           ozo::Field(&StatisticStreamItem::service, "service", ozo::kTypeString, ozo::kFlagNone),
           ozo::Field(&StatisticStreamItem::checkVyn, "checkVyn", ozo::kTypeBool, ozo::kFlagNone));

// The root record of the settings file.
struct StatisticSettings {
  ozo::types::vector_t<StatisticItem> items;
  ozo::types::vector_t<StatisticStreamItem> streamItems;

  bool operator==(const StatisticSettings&) const = default;
};
OZO_RECORD(StatisticSettings, 0x01B72D1D, "StatisticSettings",
           ozo::Field(&StatisticSettings::items, "items", 0xF55DBEE7, ozo::kFlagRecordVector),
           ozo::Field(&StatisticSettings::streamItems, "streamItems", 0x28CC3DBF,
                      ozo::kFlagRecordVector));

// The key of the item's stream: its streamId, or its own id when that is empty.
std::u16string_view StreamKey(const StatisticItem& item);

// The policy in memory: one settings record with an index of its ids. Lookups find the first
// entry of an id in file order (a later duplicate is never found), comparing UTF-16 code units.
class Policy {
 public:
  // The empty policy.
  Policy() = default;
  // Takes over `settings` and indexes them.
  explicit Policy(StatisticSettings settings);

  // The first item of statistic `id`, or null.
  const StatisticItem* FindItem(std::u16string_view id) const;
  // The first stream item of stream `id`, or null.
  const StatisticStreamItem* FindStreamItem(std::u16string_view id) const;
  // FindStreamItem(StreamKey(item)) for an item of this policy, found when the policy was
  // indexed (no lookup by text).
  const StatisticStreamItem* FindStreamOf(const StatisticItem& item) const;
  // The settings as read.
  const StatisticSettings& settings() const { return settings_; }

  // Exchanges the whole policy with `other`.
  void swap(Policy& other) noexcept;

 private:
  StatisticSettings settings_;
  IdIndex items_;
  IdIndex streams_;
  // Per item, the position of its stream item, or IdIndex::npos.
  std::vector<size_t> item_streams_;
};

}  // namespace vyn

#endif  // SENDCHECKER_POLICY_SETTINGS_H_
