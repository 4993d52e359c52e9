/*
 * Checks the information blocks that OZO_RECORD builds, then the registry that finds them by type
 * id and the SerObjRef that carries them. The records declared here each add a shape that Sample
 * is not used for, such as an enumeration, two bases, no fields, or a clashing id. Entry finds a
 * field by name and At turns it into a typed reference, so a test can write through the metadata
 * and read back through the plain member.
 */
#include "ozo/record.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "ozo/ser_obj_ref.h"
#include "tests/support/common/host_fixture.h"
#include "tests/support/common/sample_records.h"

namespace {

using ozo::types::bytes_t;
using ozo::types::string_t;
using ozo::types::vector_t;
using ozo::types::wstring_t;

using sample_records::Note;
using sample_records::Sample;

// An enumeration is declared with the type code of its underlying integer.
enum class Kind : uint32_t { kPlain, kFancy };
struct Mode {
  uint16_t level = 0;
  Kind kind = Kind::kPlain;
};
OZO_RECORD(Mode, 0x7E570102, "Display mode",
           ozo::Field(&Mode::level, "level", ozo::kTypeInt16, ozo::kFlagNone),
           ozo::Field(&Mode::kind, "kind", ozo::kTypeInt32, ozo::kFlagNone));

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

// Head comes first, so Tail lies at a nonzero offset and the two base entries have different
// offsets to get right.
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

// Base entries have a null name, so the pointer is tested before strcmp. A miss is recorded with
// ADD_FAILURE because the ASSERT_ macros need a function returning void. The test then runs on
// with kNone, which is static so that the returned reference stays valid.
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

// The caller chooses T and nothing here compares it with field.type, so it must be the member's
// real type, or the element type for an array.
template <class T>
T& At(void* record, const ozo::FieldMetaInfo& field) {
  return *static_cast<T*>(ozo::FieldAddress(record, field));
}

TEST(RecordTest, BlockDescribesTheRecordType) {
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<Sample>();
  // Each call must give the same address: the registry tells a repeated registration from a clash
  // by comparing block pointers.
  EXPECT_EQ(meta, ozo::RecordMeta<Sample>());
  EXPECT_EQ(meta->typeId, 0x7E57B002u);
  EXPECT_STREQ(meta->name, "Sample");
  EXPECT_EQ(meta->size, sizeof(Sample));
  ASSERT_NE(meta->descriptor, nullptr);
  EXPECT_EQ(ozo::kRecordTypeId<Sample>, 0x7E57B002u);
  // The name is free text from the declaration and need not match the C++ type.
  EXPECT_STREQ(ozo::RecordMeta<Mode>()->name, "Display mode");
}

TEST(RecordTest, TableKeepsDeclarationOrderAndEndsWithTheTerminator) {
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<Sample>();
  const char* expected[] = {"notes", "byte",    "small", "word",   "big",     "when",
                            "flag",  "name",    "title", "digest", "triple",  "bits",
                            "blob",  "numbers", "sizes", "tags",   "aliases", "main"};
  auto table = ozo::FieldTable(*meta);
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_STREQ(table[i].name, expected[i]);
    EXPECT_EQ(table[i].reserved5, 0u);
    EXPECT_EQ(table[i].reserved6, 0u);
    EXPECT_EQ(table[i].reserved8, 0u);
  }
  // The span leaves the terminator out, so its size is the terminator's index: 18 for Sample.
  const ozo::FieldMetaInfo& end = meta->fields[table.size()];
  EXPECT_EQ(end.type, 0u);
  // A null name alone does not mark the end, since base entries have one too; those have a nonzero
  // type and other flags.
  EXPECT_EQ(end.name, nullptr);
  EXPECT_EQ(end.flags, 0xFFFFFFFFu);
  EXPECT_EQ(end.offset, 0u);
  EXPECT_EQ(end.size, 0u);
  EXPECT_EQ(end.helper, nullptr);
  EXPECT_TRUE(end.IsEnd());

  // A record without fields still has a table. Its terminator is entry 0, so a walk over it ends
  // at once.
  EXPECT_TRUE(ozo::FieldTable(*ozo::RecordMeta<Nothing>()).empty());
  EXPECT_TRUE(ozo::RecordMeta<Nothing>()->fields[0].IsEnd());
}

TEST(RecordTest, OffsetsAndSizesAddressTheRealMembers) {
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<Sample>();
  Sample sample;
  // All writes come before all reads, so a wrong offset can show twice: in the member that was
  // missed and in a neighbour that was overwritten.
  At<vector_t<Note>>(&sample, Entry(meta, "notes")).resize(2);
  At<uint8_t>(&sample, Entry(meta, "byte")) = 0xB1;
  At<int16_t>(&sample, Entry(meta, "small")) = -3;
  At<uint32_t>(&sample, Entry(meta, "word")) = 0xCAFE;
  At<uint64_t>(&sample, Entry(meta, "big")) = 1ull << 40;
  At<int64_t>(&sample, Entry(meta, "when")) = -5;
  At<bool>(&sample, Entry(meta, "flag")) = true;
  At<string_t>(&sample, Entry(meta, "name")).assign(1, 'N');
  At<wstring_t>(&sample, Entry(meta, "title")).assign(1, u'T');
  // The address of an array field is that of its first element, so the write lands in digest[0].
  At<uint8_t>(&sample, Entry(meta, "digest")) = 0xD1;
  At<uint16_t>(&sample, Entry(meta, "triple")) = 0x7A7A;
  At<bool>(&sample, Entry(meta, "bits")) = true;
  At<bytes_t>(&sample, Entry(meta, "blob")).push_back(4);
  At<vector_t<int32_t>>(&sample, Entry(meta, "numbers")).push_back(-1);
  At<vector_t<uint64_t>>(&sample, Entry(meta, "sizes")).push_back(9);
  At<vector_t<string_t>>(&sample, Entry(meta, "tags")).resize(3);
  At<vector_t<wstring_t>>(&sample, Entry(meta, "aliases")).resize(4);
  At<Note>(&sample, Entry(meta, "main")).urgent = true;

  EXPECT_EQ(sample.notes.size(), 2u);
  EXPECT_EQ(sample.byte, 0xB1);
  EXPECT_EQ(sample.small, -3);
  EXPECT_EQ(sample.word, 0xCAFEu);
  EXPECT_EQ(sample.big, 1ull << 40);
  EXPECT_EQ(sample.when, -5);
  EXPECT_TRUE(sample.flag);
  EXPECT_EQ(sample.name, "N");
  EXPECT_EQ(sample.title, u"T");
  EXPECT_EQ(sample.digest[0], 0xD1);
  EXPECT_EQ(sample.triple[0], 0x7A7A);
  EXPECT_TRUE(sample.bits[0]);
  EXPECT_EQ(sample.blob, (bytes_t{4}));
  EXPECT_EQ(sample.numbers, (vector_t<int32_t>{-1}));
  EXPECT_EQ(sample.sizes, (vector_t<uint64_t>{9}));
  EXPECT_EQ(sample.tags.size(), 3u);
  EXPECT_EQ(sample.aliases.size(), 4u);
  EXPECT_TRUE(sample.main.urgent);

  // For texts and vectors the size is that of the member object, not of its contents, so it does
  // not change as they grow.
  EXPECT_EQ(Entry(meta, "title").size, sizeof(wstring_t));
  EXPECT_EQ(Entry(meta, "notes").size, sizeof(vector_t<Note>));
  EXPECT_EQ(Entry(meta, "flag").size, 1u);
  EXPECT_EQ(Entry(meta, "digest").size, 16u);
  EXPECT_EQ(Entry(meta, "digest").ArrayLength(), 16u);
  // For arrays the size covers all elements: triple has 3 of 2 bytes, which makes 6 bytes and a
  // length of 3.
  EXPECT_EQ(Entry(meta, "triple").size, 6u);
  EXPECT_EQ(Entry(meta, "triple").ArrayLength(), 3u);
  EXPECT_EQ(Entry(meta, "bits").ArrayLength(), 3u);
  EXPECT_EQ(Entry(meta, "main").size, sizeof(Note));

  // An enumeration is addressed as its underlying integer.
  const ozo::StructMetaInfo* mode_meta = ozo::RecordMeta<Mode>();
  Mode mode;
  At<Kind>(&mode, Entry(mode_meta, "kind")) = Kind::kFancy;
  At<uint16_t>(&mode, Entry(mode_meta, "level")) = 7;
  EXPECT_EQ(mode.kind, Kind::kFancy);
  EXPECT_EQ(mode.level, 7);
  EXPECT_EQ(Entry(mode_meta, "kind").type, 0x12u);
  EXPECT_EQ(Entry(mode_meta, "kind").size, sizeof(Kind));
}

TEST(RecordTest, EntriesCarryCodesFlagsAndHelpers) {
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<Sample>();
  struct Expected {
    const char* name;
    uint32_t type;
    uint32_t flags;
  };
  // Codes and flags are spelled out as numbers, so a changed constant fails here instead of being
  // compared with itself. The 32-bit code does not tell signed from unsigned: word is a uint32_t
  // and numbers holds int32_t, and both have 0x12.
  const Expected expected[] = {
      {"notes", ozo::kRecordTypeId<Note>, 0x12000},
      {"byte", 0x0F, 0},
      {"small", 0x11, 0},
      {"word", 0x12, 0},
      {"big", 0x13, 0},
      {"when", 0x27, 0},
      {"flag", 0x26, 0},
      {"name", 0x21, 0},
      {"title", 0x40, 0},
      {"digest", 0x0F, 0x4000},
      {"triple", 0x11, 0x4000},
      {"bits", 0x26, 0x4000},
      {"blob", 0x0F, 0x2000},
      {"numbers", 0x12, 0x2000},
      {"sizes", 0x13, 0x2000},
      {"tags", 0x21, 0x2000},
      {"aliases", 0x40, 0x2000},
      {"main", ozo::kRecordTypeId<Note>, 0},
  };
  for (const Expected& field : expected) {
    SCOPED_TRACE(field.name);
    const ozo::FieldMetaInfo& entry = Entry(meta, field.name);
    EXPECT_EQ(entry.type, field.type);
    EXPECT_EQ(entry.flags, field.flags);
    // The flags of a record vector, 0x12000, contain the 0x2000 of a plain vector, so one mask
    // finds both kinds and leaves out arrays, which have 0x4000.
    EXPECT_EQ(entry.helper != nullptr, (field.flags & ozo::kFlagVector) != 0)
        << "vectors, and only vectors, have a helper";
  }

  const ozo::FieldMetaInfo& notes = Entry(meta, "notes");
  ASSERT_NE(notes.VectorHelper(), nullptr);
  const ozo::StructMetaInfo* element = nullptr;
  // The block of the elements comes from the helper, with no registry lookup, and must be the very
  // one that RecordMeta gives.
  ASSERT_EQ(notes.VectorHelper()->GetElementMeta(&element), ozo::rcOk);
  EXPECT_EQ(element, ozo::RecordMeta<Note>());
  // There is one helper object per vector type, not per field, so its address is enough to
  // identify it.
  EXPECT_EQ(Entry(meta, "blob").helper,
            static_cast<const ozo::SerVectorHelper*>(&ozo::kVectorHelper<bytes_t>));
}

TEST(RecordTest, BaseEntriesPointAtTheirBaseInformationBlocks) {
  auto table = ozo::FieldTable(*ozo::RecordMeta<Both>());
  ASSERT_EQ(table.size(), 3u);
  Both both;
  // Offsets are measured on a real object through casts to its bases, because Both is not a
  // standard-layout type and offsetof is not guaranteed to work on it.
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
  // Guards the test itself: if Tail lay at offset 0, an entry that stored 0 regardless would pass.
  EXPECT_NE(expected[1].offset, 0u);
  for (size_t i = 0; i < 2; ++i) {
    const ozo::FieldMetaInfo& base = table[i];
    EXPECT_EQ(base.type, expected[i].type);
    EXPECT_EQ(base.name, nullptr);
    EXPECT_EQ(base.flags, 0x20040080u);
    EXPECT_EQ(base.offset, expected[i].offset);
    // The entry itself reports no size; the size of the base stands in the block that Base()
    // returns.
    EXPECT_EQ(base.size, 0u);
    ASSERT_NE(base.Base(), nullptr);
    const uint32_t* words = reinterpret_cast<const uint32_t*>(base.Base());
    // Compared as eight raw words, 32 bytes, so the words that must be zero are checked too. Word
    // 2 repeats the flags of the entry and word 4 holds the size of the base, sizeof(Head) in the
    // first round.
    const uint32_t block[8] = {2, 0, 0x20040080, 0, uint32_t(expected[i].size), 0, 0, 0};
    EXPECT_EQ(std::memcmp(words, block, sizeof(block)), 0) << "base " << i;
  }
  // The bases were declared first and take entries 0 and 1, so the record's own field is entry 2.
  EXPECT_STREQ(table[2].name, "extra");
  EXPECT_EQ(table[2].offset, size_t(reinterpret_cast<const std::byte*>(&both.extra) - start));
}

TEST(RecordRegistryTest, FindsEveryRecordOfTheBinaryByTypeId) {
  EXPECT_EQ(ozo::FindRecordMeta(0x7E57B002), ozo::RecordMeta<Sample>());
  EXPECT_EQ(ozo::FindRecordMeta(0x7E570102), ozo::RecordMeta<Mode>());
  EXPECT_EQ(ozo::FindRecordMeta(0x7E570104), ozo::RecordMeta<Tail>());
  // Recognized by its strings, because a call to RecordMeta<Unnamed>() here would name the type
  // and defeat the case.
  const ozo::StructMetaInfo* unnamed = ozo::FindRecordMeta(0x7E570107);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_STREQ(unnamed->name, "Unnamed");
  EXPECT_STREQ(unnamed->fields[0].name, "value");
  EXPECT_EQ(ozo::FindRecordMeta(0x7E5701FF), nullptr);
}

TEST(RecordRegistryTest, AnIdClaimedTwiceIsNotFound) {
  // Both types keep their own blocks and stay usable through RecordMeta; just the lookup by id
  // fails, as the registry holds null for it.
  EXPECT_NE(ozo::RecordMeta<First>(), ozo::RecordMeta<Second>());
  EXPECT_EQ(ozo::FindRecordMeta(0x7E570108), nullptr);
}

class SerObjRefTest : public vyn_test::HostFixture {
 protected:
  // Release returns the count left after its own decrement, so the pair reads the count and leaves
  // it unchanged.
  uint32_t References() const {
    allocator()->AddRef();
    return allocator()->Release();
  }
};

TEST_F(SerObjRefTest, CarriesAddressBlockAndACountedCompanion) {
  Sample sample;
  ozo::SerObjRef ref = ozo::MakeSerObjRef(sample);
  EXPECT_EQ(ref.record, &sample);
  EXPECT_EQ(ref.meta, ozo::RecordMeta<Sample>());
  EXPECT_EQ(ref.companion, nullptr);

  // The fixture may hold references of its own, so the counts below are relative to this one.
  uint32_t before = References();
  ref.companion = allocator();
  EXPECT_EQ(References(), before + 1);
  {
    // The copy shares the companion and adds a reference, which the end of this scope must give
    // back.
    ozo::SerObjRef copy = ref;
    EXPECT_EQ(copy.record, &sample);
    EXPECT_EQ(copy.companion.get(), static_cast<ozo::IObject*>(allocator()));
    EXPECT_EQ(References(), before + 2);
  }
  EXPECT_EQ(References(), before + 1);
  // Overwriting ref must release the companion it held.
  ref = ozo::SerObjRef{};
  EXPECT_EQ(References(), before);
}

}  // namespace
