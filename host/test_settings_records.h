// Tests and benchmarks: copies of the send policy's settings records (the module declares the
// real ones), to read settings files with the host's storage serializer.
#ifndef VYNHOST_TEST_SETTINGS_RECORDS_H_
#define VYNHOST_TEST_SETTINGS_RECORDS_H_

#include <cstdint>

#include "ozo/record.h"
#include "ozo/types/containers.h"

namespace vynhost_test {

// One element of StatisticSettings::items. The defaults are what a field holds when nothing
// assigns it: zero numbers, empty texts, and checkVyn true, the opposite of its default in
// StatisticStreamItem.
struct StatisticItem {
  ozo::types::wstring_t id;
  uint16_t probability = 0;
  uint32_t amount = 0;
  uint32_t time = 0;
  bool checkVyn = true;
  ozo::types::string_t service;
  ozo::types::string_t params;
  uint32_t usersPercent = 0;
  ozo::types::string_t name;
  ozo::types::wstring_t streamId;
  // Compares member by member, so a member added to the struct joins the comparison without
  // further edits, though it still needs its own entry in the field table below.
  bool operator==(const StatisticItem&) const = default;
};
// Each entry ties a member to a text name and a type tag that must fit the member's declaration:
// wstring_t goes with kTypeWideString, string_t with kTypeString. The unsigned numbers use the Int
// tag of their width, so widening probability to 32 bits would also mean changing kTypeInt16 to
// kTypeInt32.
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

// One element of StatisticSettings::streamItems, with its own type id and field table.
struct StatisticStreamItem {
  ozo::types::wstring_t id;
  uint32_t sizeLimit = 0;
  uint32_t overflowPolicy = 0;
  ozo::types::string_t service;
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

// The root record, holding both lists by value. Equality compares the vectors element by element,
// so the same items in another order make two settings unequal.
struct StatisticSettings {
  ozo::types::vector_t<StatisticItem> items;
  ozo::types::vector_t<StatisticStreamItem> streamItems;
  bool operator==(const StatisticSettings&) const = default;
};
// Vector fields carry the element's record type id plus kFlagRecordVector in place of a plain type
// tag. Both element types are registered above, before their ids are used here.
OZO_RECORD(StatisticSettings, 0x01B72D1D, "StatisticSettings",
           ozo::Field(&StatisticSettings::items, "items", ozo::kRecordTypeId<StatisticItem>,
                      ozo::kFlagRecordVector),
           ozo::Field(&StatisticSettings::streamItems, "streamItems",
                      ozo::kRecordTypeId<StatisticStreamItem>, ozo::kFlagRecordVector));

}  // namespace vynhost_test

#endif  // VYNHOST_TEST_SETTINGS_RECORDS_H_
