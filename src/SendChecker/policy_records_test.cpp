// The settings and counters records: field tables as stored, defaults, first-match lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SendChecker/policy_counters.h"
#include "SendChecker/policy_settings.h"
#include "ozo/record_registry.h"

namespace vyn {
namespace {

// Holds the three properties of a field that the tables below spell out. The defaulted operator==
// lets whole vectors of rows be compared, so a missing, extra or reordered field fails as well as
// a changed code.
struct FieldRow {
  std::string name;
  uint32_t type;
  uint32_t flags;
  bool operator==(const FieldRow&) const = default;
};

// Copies the descriptor's field table row by row in its own order, so that it can be compared with
// a literal list.
std::vector<FieldRow> Rows(const ozo::StructMetaInfo* meta) {
  std::vector<FieldRow> rows;
  for (const ozo::FieldMetaInfo& field : ozo::FieldTable(*meta)) {
    rows.push_back({field.name, field.type, field.flags});
  }
  return rows;
}

// Type codes and flags are written as numbers instead of the constants used in the record
// declarations, so changing such a constant fails here. The rows also tie the records together:
// the "items" field of StatisticSettings has type 0xF55DBEE7, which is the type id of
// StatisticItem in the next case.
TEST(PolicyRecordsTest, FieldTablesListTheStoredNamesCodesAndFlagsInOrder) {
  struct Case {
    const ozo::StructMetaInfo* meta;
    uint32_t type_id;
    const char* name;
    std::vector<FieldRow> fields;
  };
  const Case cases[] = {
      {ozo::RecordMeta<StatisticSettings>(),
       0x01B72D1D,
       "StatisticSettings",
       {{"items", 0xF55DBEE7, 0x12000}, {"streamItems", 0x28CC3DBF, 0x12000}}},
      {ozo::RecordMeta<StatisticItem>(),
       0xF55DBEE7,
       "StatisticItem",
       {{"id", 0x40, 0},
        {"probability", 0x11, 0},
        {"amount", 0x12, 0},
        {"time", 0x12, 0},
        {"checkVyn", 0x26, 0},
        {"service", 0x21, 0},
        {"params", 0x21, 0},
        {"usersPercent", 0x12, 0},
        {"name", 0x21, 0},
        {"streamId", 0x40, 0}}},
      {ozo::RecordMeta<StatisticStreamItem>(),
       0x28CC3DBF,
       "StatisticStreamItem",
       {{"id", 0x40, 0},
        {"sizeLimit", 0x12, 0},
        {"overflowPolicy", 0x12, 0},
        {"service", 0x21, 0},
        {"checkVyn", 0x26, 0}}},
      {ozo::RecordMeta<StatisticStorage>(),
       0x2672A81D,
       "StatisticStorage",
       {{"items", 0x62913F33, 0x12000}, {"streamItems", 0xBC7D8B99, 0x12000}}},
      {ozo::RecordMeta<StatisticItemStorage>(),
       0x62913F33,
       "StatisticItemStorage",
       {{"id", 0x40, 0}, {"amount", 0x12, 0}, {"time", 0x13, 0}, {"seed", 0x12, 0}}},
      {ozo::RecordMeta<StatisticStreamItemStorage>(),
       0xBC7D8B99,
       "StatisticStreamItemStorage",
       {{"id", 0x40, 0}, {"disabled", 0x26, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.meta->typeId, c.type_id);
    EXPECT_STREQ(c.meta->name, c.name);
    // Compares addresses: looking up the type id must yield the very descriptor that RecordMeta
    // returns, not an equal one.
    EXPECT_EQ(ozo::FindRecordMeta(c.type_id), c.meta);
    EXPECT_EQ(Rows(c.meta), c.fields);
  }
}

// Each record is built by its descriptor in a raw, suitably aligned byte buffer. The buffer runs
// no destructor, so every Construct is paired with a Destroy before the buffer goes out of scope.
TEST(PolicyRecordsTest, DescriptorsBuildTheDefaults) {
  alignas(StatisticItem) unsigned char item_place[sizeof(StatisticItem)];
  auto* item = static_cast<StatisticItem*>(
      ozo::RecordMeta<StatisticItem>()->descriptor->Construct(item_place, nullptr));
  EXPECT_TRUE(item->checkVyn);
  EXPECT_EQ(item->probability, 0);
  EXPECT_EQ(item->usersPercent, 0u);
  EXPECT_TRUE(item->streamId.empty());
  ozo::RecordMeta<StatisticItem>()->descriptor->Destroy(item);

  alignas(StatisticStreamItem) unsigned char stream_place[sizeof(StatisticStreamItem)];
  auto* stream = static_cast<StatisticStreamItem*>(
      ozo::RecordMeta<StatisticStreamItem>()->descriptor->Construct(stream_place, nullptr));
  // The default is the opposite of the one in StatisticItem, although the field has the same name.
  EXPECT_FALSE(stream->checkVyn);
  EXPECT_EQ(stream->overflowPolicy, 0u);
  ozo::RecordMeta<StatisticStreamItem>()->descriptor->Destroy(stream);

  alignas(StatisticItemStorage) unsigned char counters_place[sizeof(StatisticItemStorage)];
  auto* counters = static_cast<StatisticItemStorage*>(
      ozo::RecordMeta<StatisticItemStorage>()->descriptor->Construct(counters_place, nullptr));
  // A new counters record starts with seed 1, while its amount and time start at 0.
  EXPECT_EQ(counters->seed, 1u);
  EXPECT_EQ(counters->amount, 0u);
  EXPECT_EQ(counters->time, 0u);
  ozo::RecordMeta<StatisticItemStorage>()->descriptor->Destroy(counters);
}

// Sets only the id and the name. The other fields keep their defaults, so streamId is empty and
// the item's stream key is its own id.
StatisticItem Item(const char16_t* id, const char* name) {
  StatisticItem item;
  item.id = id;
  item.name = name;
  return item;
}

// The names tell equal ids apart: "Stat" occurs at positions 0 and 2, and only the name "first"
// proves that position 0 was found. The other ids check that case, an accent, a shorter prefix and
// an embedded NUL all make a different key.
TEST(PolicyRecordsTest, LookupsFindTheFirstEntryAndCompareExactly) {
  StatisticSettings settings;
  settings.items = {Item(u"Stat", "first"), Item(u"stat", "lower"), Item(u"Stat", "second"),
                    Item(u"Stat\u00e9", "accent")};
  StatisticStreamItem stream;
  stream.id = u"S1";
  stream.sizeLimit = 1;
  settings.streamItems.push_back(stream);
  // push_back stored a copy, so this changes only the second entry: the list holds "S1" with limit
  // 1 and then "S1" with limit 2.
  stream.sizeLimit = 2;
  settings.streamItems.push_back(stream);
  Policy policy(std::move(settings));

  ASSERT_NE(policy.FindItem(u"Stat"), nullptr);
  EXPECT_EQ(policy.FindItem(u"Stat")->name, "first");
  EXPECT_EQ(policy.FindItem(u"stat")->name, "lower");
  EXPECT_EQ(policy.FindItem(u"Stat\u00e9")->name, "accent");
  EXPECT_EQ(policy.FindItem(u"STAT"), nullptr);
  EXPECT_EQ(policy.FindItem(u"Sta"), nullptr);
  // The explicit length 5 keeps the trailing NUL in the key. A view built from the bare literal
  // would stop before it and equal "Stat".
  EXPECT_EQ(policy.FindItem(std::u16string_view(u"Stat\0", 5)), nullptr);
  ASSERT_NE(policy.FindStreamItem(u"S1"), nullptr);
  EXPECT_EQ(policy.FindStreamItem(u"S1")->sizeLimit, 1u);
  EXPECT_EQ(policy.FindStreamItem(u"s1"), nullptr);
  EXPECT_EQ(Policy().FindItem(u"Stat"), nullptr);
}

// The two policies differ in size, one item against two, so an index left behind by the swap would
// show. "C" sits at position 1, which exists only in the second policy's list.
TEST(PolicyRecordsTest, SwapExchangesTheWholePolicy) {
  StatisticSettings first;
  first.items = {Item(u"A", "a")};
  StatisticSettings second;
  second.items = {Item(u"B", "b"), Item(u"C", "c")};
  Policy current(std::move(first));
  Policy fresh(std::move(second));
  current.swap(fresh);
  EXPECT_EQ(current.FindItem(u"A"), nullptr);
  EXPECT_EQ(current.FindItem(u"C")->name, "c");
  EXPECT_EQ(fresh.FindItem(u"A")->name, "a");
  EXPECT_EQ(current.settings().items.size(), 2u);
}

TEST(PolicyRecordsTest, StreamKeyIsTheStreamIdOrTheOwnId) {
  StatisticItem item = Item(u"Stat", "");
  EXPECT_EQ(StreamKey(item), u"Stat");
  item.streamId = u"Stream";
  EXPECT_EQ(StreamKey(item), u"Stream");
}

// Walks through the counters in three stages: adding item records, adding a stream state, then
// replacing everything with a loaded record.
TEST(PolicyRecordsTest, CountersAreAddedOnceWithDefaultsAndKeepTheFirstOfDuplicates) {
  PolicyCounters counters;
  StatisticItemStorage& added = counters.FindOrAddItemCounters(u"Stat");
  EXPECT_EQ(added.seed, 1u);
  added.seed = 7;
  // Many more entries move the sequence; the index still finds each by position.
  for (int i = 0; i < 100; ++i) {
    // Makes 100 ids of one code unit each, from 'a' upwards. They are all distinct and none equals
    // "Stat", so each call adds an entry.
    counters.FindOrAddItemCounters(ozo::types::wstring_t(1, static_cast<char16_t>(u'a' + i)));
  }
  // Looks the record up again instead of reading `added`, because growth of the sequence may have
  // left that reference dangling. The count of 101 below, 1 + 100, shows that this second lookup
  // added nothing.
  EXPECT_EQ(counters.FindOrAddItemCounters(u"Stat").seed, 7u);
  EXPECT_EQ(counters.storage().items.size(), 101u);

  // FindStreamState only looks and answers null for an unknown id; the entry comes into being with
  // FindOrAddStreamState.
  EXPECT_EQ(counters.FindStreamState(u"S"), nullptr);
  counters.FindOrAddStreamState(u"S").disabled = true;
  ASSERT_NE(counters.FindStreamState(u"S"), nullptr);
  EXPECT_TRUE(counters.FindStreamState(u"S")->disabled);
  EXPECT_EQ(counters.FindStreamState(u"s"), nullptr);

  StatisticStorage loaded;
  loaded.items.resize(2);
  loaded.items[0].id = u"X";
  loaded.items[0].seed = 11;
  loaded.items[1].id = u"X";
  loaded.items[1].seed = 22;
  // Assign replaces the counters instead of merging them: stream "S" is gone afterwards. Both "X"
  // entries stay in the storage, though lookups reach only the first, with seed 11.
  counters.Assign(std::move(loaded));
  EXPECT_EQ(counters.FindOrAddItemCounters(u"X").seed, 11u);
  EXPECT_EQ(counters.FindStreamState(u"S"), nullptr);
  EXPECT_EQ(counters.storage().items.size(), 2u);
}

}  // namespace
}  // namespace vyn
