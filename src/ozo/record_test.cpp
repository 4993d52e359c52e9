#include "ozo/record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "tests/support/common/host_fixture.h"
#include "ozo/ser_obj_ref.h"

namespace {

using ozo::types::bytes_t;
using ozo::types::string_t;
using ozo::types::vector_t;
using ozo::types::wstring_t;

struct Line {
  string_t label;
  int16_t level = 0;
};
OZO_RECORD(Line, 0x7E570101, "Line",
           ozo::Field(&Line::label, "label", ozo::kTypeString, ozo::kFlagNone),
           ozo::Field(&Line::level, "level", ozo::kTypeInt16, ozo::kFlagNone));

enum class Kind : uint32_t { kPlain, kFancy };

// Table order differs from member order on purpose.
struct Sheet {
  bool enabled = true;
  wstring_t title;
  int64_t total = 0;
  uint8_t digest[16] = {};
  std::array<uint8_t, 4> tag{};
  Kind kind = Kind::kPlain;
  uint64_t stamp = 0;
  bytes_t payload;
  vector_t<Line> lines;
  Line header;
};
OZO_RECORD(Sheet, 0x7E570102, "Sheet of lines",
           ozo::Field(&Sheet::title, "title", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&Sheet::lines, "lines", 0x7E570101, ozo::kFlagRecordVector),
           ozo::Field(&Sheet::enabled, "enabled", ozo::kTypeBool, ozo::kFlagNone),
           ozo::Field(&Sheet::total, "total", ozo::kTypeInt64, ozo::kFlagNone),
           ozo::Field(&Sheet::digest, "digest", ozo::kTypeByte, ozo::kFlagArray),
           ozo::Field(&Sheet::tag, "tag", ozo::kTypeByte, ozo::kFlagArray),
           ozo::Field(&Sheet::kind, "kind", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Sheet::stamp, "stamp", ozo::kTypeDateTime, ozo::kFlagNone),
           ozo::Field(&Sheet::payload, "payload", ozo::kTypeByte, ozo::kFlagVector),
           ozo::Field(&Sheet::header, "header", ozo::kRecordTypeId<Line>, ozo::kFlagNone));

struct Head : ozo::HeldRecord {
  uint32_t number = 0;
};
OZO_RECORD(Head, 0x7E570103, "Head",
           ozo::Field(&Head::number, "number", ozo::kTypeInt32, ozo::kFlagNone));

struct Tail {
  bytes_t key;
};
OZO_RECORD(Tail, 0x7E570104, "Tail",
           ozo::Field(&Tail::key, "key", ozo::kTypeByte, ozo::kFlagVector));

struct Both : Head, Tail {
  uint16_t extra = 0;
};
OZO_RECORD(Both, 0x7E570105, "Both", ozo::BaseRecord<Head>(), ozo::BaseRecord<Tail>(),
           ozo::Field(&Both::extra, "extra", ozo::kTypeInt16, ozo::kFlagNone));

struct Nothing {};
OZO_RECORD(Nothing, 0x7E570106, "Nothing");

// Declared but never named in code below: the registry must know it from the load alone.
struct Unnamed {
  int32_t value = 0;
};
OZO_RECORD(Unnamed, 0x7E570107, "Unnamed",
           ozo::Field(&Unnamed::value, "value", ozo::kTypeInt32, ozo::kFlagNone));

// Two record types claiming one type id.
struct First {};
OZO_RECORD(First, 0x7E570108, "First");
struct Second {};
OZO_RECORD(Second, 0x7E570108, "Second");

const ozo::FieldMetaInfo& Entry(const ozo::StructMetaInfo* meta, const char* name) {
  for (const ozo::FieldMetaInfo& field : ozo::FieldTable(*meta)) {
    if (field.name != nullptr && std::strcmp(field.name, name) == 0) {
      return field;
    }
  }
  ADD_FAILURE() << "no field " << name;
  static const ozo::FieldMetaInfo kNone;
  return kNone;
}

template <class T>
T& At(void* record, const ozo::FieldMetaInfo& field) {
  return *static_cast<T*>(ozo::FieldAddress(record, field));
}

TEST(RecordTest, BlockDescribesTheRecordType) {
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<Sheet>();
  EXPECT_EQ(meta, ozo::RecordMeta<Sheet>());
  EXPECT_EQ(meta->typeId, 0x7E570102u);
  EXPECT_STREQ(meta->name, "Sheet of lines");
  EXPECT_EQ(meta->size, sizeof(Sheet));
  ASSERT_NE(meta->descriptor, nullptr);
  EXPECT_EQ(ozo::kRecordTypeId<Sheet>, 0x7E570102u);
}

TEST(RecordTest, TableKeepsDeclarationOrderAndEndsWithTheTerminator) {
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<Sheet>();
  const char* expected[] = {"title", "lines", "enabled", "total",   "digest",
                            "tag",   "kind",  "stamp",   "payload", "header"};
  auto table = ozo::FieldTable(*meta);
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_STREQ(table[i].name, expected[i]);
    EXPECT_EQ(table[i].reserved5, 0u);
    EXPECT_EQ(table[i].reserved6, 0u);
    EXPECT_EQ(table[i].reserved8, 0u);
  }
  const ozo::FieldMetaInfo& end = meta->fields[table.size()];
  EXPECT_EQ(end.type, 0u);
  EXPECT_EQ(end.name, nullptr);
  EXPECT_EQ(end.flags, 0xFFFFFFFFu);
  EXPECT_EQ(end.offset, 0u);
  EXPECT_EQ(end.size, 0u);
  EXPECT_EQ(end.helper, nullptr);
  EXPECT_TRUE(end.IsEnd());

  EXPECT_TRUE(ozo::FieldTable(*ozo::RecordMeta<Nothing>()).empty());
  EXPECT_TRUE(ozo::RecordMeta<Nothing>()->fields[0].IsEnd());
}

TEST(RecordTest, OffsetsAndSizesAddressTheRealMembers) {
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<Sheet>();
  Sheet sheet;
  At<wstring_t>(&sheet, Entry(meta, "title")).assign(1, u'T');
  At<vector_t<Line>>(&sheet, Entry(meta, "lines")).resize(2);
  At<bool>(&sheet, Entry(meta, "enabled")) = false;
  At<int64_t>(&sheet, Entry(meta, "total")) = -5;
  At<uint8_t>(&sheet, Entry(meta, "digest")) = 0xD1;
  At<uint8_t>(&sheet, Entry(meta, "tag")) = 0x7A;
  At<Kind>(&sheet, Entry(meta, "kind")) = Kind::kFancy;
  At<uint64_t>(&sheet, Entry(meta, "stamp")) = 99;
  At<bytes_t>(&sheet, Entry(meta, "payload")).push_back(4);
  At<Line>(&sheet, Entry(meta, "header")).level = 3;

  EXPECT_EQ(sheet.title, u"T");
  EXPECT_EQ(sheet.lines.size(), 2u);
  EXPECT_FALSE(sheet.enabled);
  EXPECT_EQ(sheet.total, -5);
  EXPECT_EQ(sheet.digest[0], 0xD1);
  EXPECT_EQ(sheet.tag[0], 0x7A);
  EXPECT_EQ(sheet.kind, Kind::kFancy);
  EXPECT_EQ(sheet.stamp, 99u);
  EXPECT_EQ(sheet.payload, (bytes_t{4}));
  EXPECT_EQ(sheet.header.level, 3);

  EXPECT_EQ(Entry(meta, "title").size, sizeof(wstring_t));
  EXPECT_EQ(Entry(meta, "lines").size, sizeof(vector_t<Line>));
  EXPECT_EQ(Entry(meta, "enabled").size, 1u);
  EXPECT_EQ(Entry(meta, "digest").size, 16u);
  EXPECT_EQ(Entry(meta, "digest").ArrayLength(), 16u);
  EXPECT_EQ(Entry(meta, "tag").size, 4u);
  EXPECT_EQ(Entry(meta, "header").size, sizeof(Line));
}

TEST(RecordTest, EntriesCarryCodesFlagsAndHelpers) {
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<Sheet>();
  const ozo::FieldMetaInfo& lines = Entry(meta, "lines");
  EXPECT_EQ(lines.type, ozo::kRecordTypeId<Line>);
  EXPECT_EQ(lines.flags, 0x12000u);
  ASSERT_NE(lines.VectorHelper(), nullptr);
  const ozo::StructMetaInfo* element = nullptr;
  ASSERT_EQ(lines.VectorHelper()->GetElementMeta(&element), ozo::rcOk);
  EXPECT_EQ(element, ozo::RecordMeta<Line>());

  const ozo::FieldMetaInfo& payload = Entry(meta, "payload");
  EXPECT_EQ(payload.type, 0x0Fu);
  EXPECT_EQ(payload.flags, 0x2000u);
  EXPECT_EQ(payload.helper, static_cast<const ozo::SerVectorHelper*>(&ozo::kVectorHelper<bytes_t>));

  EXPECT_EQ(Entry(meta, "digest").flags, 0x4000u);
  EXPECT_EQ(Entry(meta, "digest").helper, nullptr);
  EXPECT_EQ(Entry(meta, "title").type, 0x40u);
  EXPECT_EQ(Entry(meta, "enabled").type, 0x26u);
  EXPECT_EQ(Entry(meta, "stamp").type, 0x27u);
  EXPECT_EQ(Entry(meta, "header").type, ozo::kRecordTypeId<Line>);
  EXPECT_EQ(Entry(meta, "header").flags, 0u);
  EXPECT_EQ(Entry(meta, "header").helper, nullptr);
}

TEST(RecordTest, BaseEntriesPointAtTheirBaseInformationBlocks) {
  auto table = ozo::FieldTable(*ozo::RecordMeta<Both>());
  ASSERT_EQ(table.size(), 3u);
  Both both;
  const auto* start = reinterpret_cast<const std::byte*>(&both);
  struct Expected {
    uint32_t type;
    size_t offset;
    size_t size;
  } expected[] = {
      {0x7E570103, size_t(reinterpret_cast<const std::byte*>(static_cast<Head*>(&both)) - start),
       sizeof(Head)},
      {0x7E570104, size_t(reinterpret_cast<const std::byte*>(static_cast<Tail*>(&both)) - start),
       sizeof(Tail)},
  };
  EXPECT_NE(expected[1].offset, 0u);
  for (size_t i = 0; i < 2; ++i) {
    const ozo::FieldMetaInfo& base = table[i];
    EXPECT_EQ(base.type, expected[i].type);
    EXPECT_EQ(base.name, nullptr);
    EXPECT_EQ(base.flags, 0x20040080u);
    EXPECT_EQ(base.offset, expected[i].offset);
    EXPECT_EQ(base.size, 0u);
    ASSERT_NE(base.Base(), nullptr);
    const uint32_t* words = reinterpret_cast<const uint32_t*>(base.Base());
    const uint32_t block[8] = {2, 0, 0x20040080, 0, uint32_t(expected[i].size), 0, 0, 0};
    EXPECT_EQ(std::memcmp(words, block, sizeof(block)), 0) << "base " << i;
  }
  EXPECT_STREQ(table[2].name, "extra");
  EXPECT_EQ(table[2].offset, size_t(reinterpret_cast<const std::byte*>(&both.extra) - start));
}

TEST(RecordRegistryTest, FindsEveryRecordOfTheBinaryByTypeId) {
  EXPECT_EQ(ozo::FindRecordMeta(0x7E570102), ozo::RecordMeta<Sheet>());
  EXPECT_EQ(ozo::FindRecordMeta(0x7E570104), ozo::RecordMeta<Tail>());
  const ozo::StructMetaInfo* unnamed = ozo::FindRecordMeta(0x7E570107);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_STREQ(unnamed->name, "Unnamed");
  EXPECT_STREQ(unnamed->fields[0].name, "value");
  EXPECT_EQ(ozo::FindRecordMeta(0x7E5701FF), nullptr);
}

TEST(RecordRegistryTest, AnIdClaimedTwiceIsNotFound) {
  EXPECT_NE(ozo::RecordMeta<First>(), ozo::RecordMeta<Second>());
  EXPECT_EQ(ozo::FindRecordMeta(0x7E570108), nullptr);
}

class SerObjRefTest : public vyn_test::HostFixture {
 protected:
  uint32_t References() const {
    allocator()->AddRef();
    return allocator()->Release();
  }
};

TEST_F(SerObjRefTest, CarriesAddressBlockAndACountedCompanion) {
  Sheet sheet;
  ozo::SerObjRef ref = ozo::MakeSerObjRef(sheet);
  EXPECT_EQ(ref.record, &sheet);
  EXPECT_EQ(ref.meta, ozo::RecordMeta<Sheet>());
  EXPECT_EQ(ref.companion, nullptr);

  uint32_t before = References();
  ref.companion = allocator();
  EXPECT_EQ(References(), before + 1);
  {
    ozo::SerObjRef copy = ref;
    EXPECT_EQ(copy.record, &sheet);
    EXPECT_EQ(copy.companion.get(), static_cast<ozo::IObject*>(allocator()));
    EXPECT_EQ(References(), before + 2);
  }
  EXPECT_EQ(References(), before + 1);
  ref = ozo::SerObjRef{};
  EXPECT_EQ(References(), before);
}

}  // namespace
