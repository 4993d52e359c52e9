/*
 * Exercises the descriptor through which records are built, copied, assigned and destroyed by
 * untyped pointer. Small records declared here supply the material: one with many kinds of field,
 * one whose copy throws, and one derived from HeldRecord. Construct works in memory the caller
 * supplies, while New takes a block from the host allocator. In both cases Destroy ends the
 * contents and leaves the block itself, so the tests free what New returned in a separate step.
 */
#include "ozo/ser_obj_descriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "ozo/exception.h"
#include "ozo/record.h"
#include "tests/support/common/host_fixture.h"

namespace {

using ozo::types::bytes_t;
using ozo::types::string_t;
using ozo::types::vector_t;
using ozo::types::wstring_t;

struct Item {
  wstring_t id;
  uint16_t probability = 0;
  // The default is true so that a properly constructed Item can be told from one that was merely
  // filled with zeros.
  bool checkVyn = true;
  string_t service;
  // Compares member by member, which lets the tests check a whole record, nested vectors included,
  // in one expectation.
  bool operator==(const Item&) const = default;
};
OZO_RECORD(Item, 0x7E570201, "Item",
           ozo::Field(&Item::id, "id", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&Item::probability, "probability", ozo::kTypeInt16, ozo::kFlagNone),
           ozo::Field(&Item::checkVyn, "checkVyn", ozo::kTypeBool, ozo::kFlagNone),
           ozo::Field(&Item::service, "service", ozo::kTypeString, ozo::kFlagNone));

// Mixes plain numbers, both text kinds, bytes, a vector of records, a vector of texts and a fixed
// array, so that one round trip covers them together.
struct Settings {
  int32_t version = 3;
  uint64_t stamp = 0;
  string_t name;
  wstring_t title;
  bytes_t payload;
  vector_t<Item> items;
  vector_t<wstring_t> aliases;
  uint8_t md5[16] = {};
  bool operator==(const Settings&) const = default;
};
OZO_RECORD(Settings, 0x7E570202, "Settings",
           ozo::Field(&Settings::version, "version", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Settings::stamp, "stamp", ozo::kTypeDateTime, ozo::kFlagNone),
           ozo::Field(&Settings::name, "name", ozo::kTypeString, ozo::kFlagNone),
           ozo::Field(&Settings::title, "title", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&Settings::payload, "payload", ozo::kTypeByte, ozo::kFlagVector),
           ozo::Field(&Settings::items, "items", ozo::kRecordTypeId<Item>, ozo::kFlagRecordVector),
           ozo::Field(&Settings::aliases, "aliases", ozo::kTypeWideString, ozo::kFlagVector),
           ozo::Field(&Settings::md5, "md5", ozo::kTypeByte, ozo::kFlagArray));

// A record that refuses to be copied, as containers of owned records do.
struct Sealed {
  uint32_t marker = 7;
  // Has to be written out, because declaring a copy constructor removes the implicit default one.
  Sealed() = default;
  // marker is already copied when Refuse throws, so the memory holds the source's value although
  // no object was completed.
  Sealed(const Sealed& other) : marker(other.marker) { Refuse(); }
  Sealed& operator=(const Sealed&) {
    Refuse();
    return *this;
  }
  [[noreturn]] static void Refuse() {
    throw ozo::SystemException(ozo::rcUnexpected, __FILE__, __LINE__, u"copy refused");
  }
};
OZO_RECORD(Sealed, 0x7E570203, "Sealed",
           ozo::Field(&Sealed::marker, "marker", ozo::kTypeInt32, ozo::kFlagNone));

struct Polymorph : ozo::HeldRecord {
  uint32_t number = 0;
};
OZO_RECORD(Polymorph, 0x7E570204, "Polymorph",
           ozo::Field(&Polymorph::number, "number", ozo::kTypeInt32, ozo::kFlagNone));

// Reaches the descriptor through the record's meta block, so the tests also depend on what
// OZO_RECORD has put there.
const ozo::SerObjDescriptorHelper& DescriptorOf(const ozo::StructMetaInfo* meta) {
  return *meta->descriptor;
}

// Long enough to leave the inline buffer of both text kinds.
constexpr char kLongText[] = "a narrow text longer than the inline buffer";
constexpr char16_t kLongWide[] = u"a wide text longer than seven characters";

// Returns an equal record at each call, so tests can use a fresh one as the expected value. Three
// texts inside elements are long enough for a block of their own: the first item's id, the second
// item's service and the second alias.
Settings FilledSettings() {
  Settings s;
  s.version = 9;
  s.stamp = 0x01D0000000000000;
  s.name = kLongText;
  s.title = kLongWide;
  s.payload = {1, 2, 3, 4};
  s.items.push_back(Item{u"first statistic id", 50, false, "S"});
  s.items.push_back(Item{u"x", 100, true, kLongText});
  s.aliases = {u"one", kLongWide};
  for (uint8_t i = 0; i < 16; ++i) {
    s.md5[i] = static_cast<uint8_t>(0xA0 + i);
  }
  return s;
}

class SerObjDescriptorTest : public vyn_test::HostFixture {
 protected:
  const ozo::SerObjDescriptorHelper& settings_ = DescriptorOf(ozo::RecordMeta<Settings>());
  // Raw, aligned storage in which no Settings exists until Construct runs; a test that constructs
  // here must also call Destroy.
  alignas(Settings) unsigned char place_[sizeof(Settings)];
};

TEST_F(SerObjDescriptorTest, ConstructWithoutSourceGivesTheDeclaredDefaults) {
  // Fills the memory with a pattern that is neither zero nor a default, so a field that Construct
  // skipped would show.
  std::memset(place_, 0xCD, sizeof(place_));
  ASSERT_EQ(settings_.Construct(place_, nullptr), place_);
  auto* built = reinterpret_cast<Settings*>(place_);
  EXPECT_EQ(built->version, 3);
  EXPECT_EQ(built->stamp, 0u);
  EXPECT_TRUE(built->name.empty());
  EXPECT_TRUE(built->items.empty());
  EXPECT_EQ(built->md5[15], 0);
  settings_.Destroy(place_);

  alignas(Item) unsigned char item[sizeof(Item)];
  std::memset(item, 0xCD, sizeof(item));
  DescriptorOf(ozo::RecordMeta<Item>()).Construct(item, nullptr);
  EXPECT_EQ(*reinterpret_cast<Item*>(item), (Item{u"", 0, true, ""}));
  DescriptorOf(ozo::RecordMeta<Item>()).Destroy(item);
}

TEST_F(SerObjDescriptorTest, CopyAssignAndDestroyRoundTrip) {
  const Settings source = FilledSettings();
  ASSERT_EQ(settings_.Construct(place_, &source), place_);
  Settings& copy = *reinterpret_cast<Settings*>(place_);
  EXPECT_EQ(copy, source);
  EXPECT_NE(copy.items[1].service.data(), source.items[1].service.data()) << "copies are deep";

  // Makes the copy differ from the source and from `back`, so that each Assign below has something
  // to change: a nested text, an emptied vector and, in `back`, the version.
  copy.items[0].id = u"changed";
  copy.payload.clear();
  Settings back = FilledSettings();
  back.version = 1;
  settings_.Assign(&copy, &back);
  EXPECT_EQ(back, copy);
  settings_.Assign(&source, &copy);
  EXPECT_EQ(copy, source);
  settings_.Destroy(place_);
}

// A null on either side and an assignment to itself must leave the target as it was; the one
// comparison near the end covers all three.
TEST_F(SerObjDescriptorTest, NullPlacesAndSourcesDoNothing) {
  EXPECT_EQ(settings_.Construct(nullptr, nullptr), nullptr);
  Settings target = FilledSettings();
  settings_.Assign(nullptr, &target);
  settings_.Assign(&target, nullptr);
  settings_.Assign(&target, &target);
  settings_.Destroy(nullptr);
  EXPECT_EQ(target, FilledSettings());
  EXPECT_FALSE(settings_.HostQuery());
}

TEST_F(SerObjDescriptorTest, DestroyGivesBackTheHostMemoryOfTheRecord) {
  void* record = settings_.New(allocator(), nullptr);
  ASSERT_NE(record, nullptr);
  auto& settings = *static_cast<Settings*>(record);
  settings.title = kLongWide;
  ASSERT_EQ(ozo::kVectorHelper<vector_t<Item>>.Resize(&settings.items, 1), ozo::rcOk);
  settings.items[0].service = kLongText;
  // Four blocks: the record, the long title, the storage of items and the long service text inside
  // its element.
  EXPECT_EQ(allocator()->LiveBlocks(), 4);
  settings_.Destroy(record);
  // Three of the four blocks are gone. The record's own block stays until Free, since Destroy may
  // also run on memory that didn't come from an allocator.
  EXPECT_EQ(allocator()->LiveBlocks(), 1);
  allocator()->Free(record);
}

TEST_F(SerObjDescriptorTest, NewBuildsInTheAllocatorWithTextsAndVectorsThere) {
  // The source takes no blocks from the counting allocator, so the count further down belongs to
  // the copy alone: 1 for the record, 5 for its members and 3 for long texts in elements, 9 in
  // all.
  const Settings source = FilledSettings();
  void* record = settings_.New(allocator(), &source);
  ASSERT_NE(record, nullptr);
  const auto& copy = *static_cast<const Settings*>(record);
  EXPECT_EQ(copy, source);
  ozo::IAllocator* host = allocator();
  // Checks outer members and nested elements alike, because a text that kept the source's
  // allocator would still compare equal.
  EXPECT_EQ(copy.name.get_allocator().host(), host);
  EXPECT_EQ(copy.title.get_allocator().host(), host);
  EXPECT_EQ(copy.payload.get_allocator().host(), host);
  EXPECT_EQ(copy.items.get_allocator().host(), host);
  EXPECT_EQ(copy.items[1].service.get_allocator().host(), host);
  EXPECT_EQ(copy.items[0].id.get_allocator().host(), host);
  EXPECT_EQ(copy.aliases[1].get_allocator().host(), host);
  // The record, five texts and vectors, and three long texts inside their elements.
  EXPECT_EQ(allocator()->LiveBlocks(), 9);
  settings_.Destroy(record);
  allocator()->Free(record);

  // Without a source the record has its defaults, and even its empty texts are tied to the host,
  // so later growth takes memory there.
  void* empty = settings_.New(allocator(), nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(*static_cast<Settings*>(empty), Settings{});
  EXPECT_EQ(static_cast<Settings*>(empty)->name.get_allocator().host(), host);
  settings_.Destroy(empty);
  allocator()->Free(empty);
}

// Failure has two forms: New returns null when the record's own block can't be had, but lets
// std::bad_alloc through when copying the contents fails. Callers have to handle both.
TEST_F(SerObjDescriptorTest, NewWithoutMemoryAnswersNull) {
  EXPECT_EQ(settings_.New(nullptr, nullptr), nullptr);
  allocator()->SetFailing(true);
  EXPECT_EQ(settings_.New(allocator(), nullptr), nullptr);

  // Memory for the record but not for its contents: the copy fails and nothing is kept.
  allocator()->SetFailing(false);
  allocator()->FailAfter(1);
  const Settings source = FilledSettings();
  EXPECT_THROW(settings_.New(allocator(), &source), std::bad_alloc);
  allocator()->FailAfter(-1);
}

TEST_F(SerObjDescriptorTest, ARefusedCopyLeavesADefaultRecordAndRaises) {
  const ozo::SerObjDescriptorHelper& sealed = DescriptorOf(ozo::RecordMeta<Sealed>());
  Sealed source;
  source.marker = 5;
  alignas(Sealed) unsigned char place[sizeof(Sealed)];
  std::memset(place, 0xCD, sizeof(place));
  // Caught by hand, since EXPECT_THROW alone would check the type and not the code it carries.
  try {
    sealed.Construct(place, &source);
    ADD_FAILURE() << "the copy was not refused";
  } catch (const ozo::SystemException& e) {
    EXPECT_EQ(e.Code(), ozo::rcUnexpected);
  }
  // The failed copy had already written 5 here. Reading 7 shows that a default record was built
  // afterwards, which is what makes the Destroy below valid.
  EXPECT_EQ(reinterpret_cast<Sealed*>(place)->marker, 7u);
  sealed.Destroy(place);

  EXPECT_THROW(sealed.New(allocator(), &source), ozo::SystemException);
  Sealed target;
  EXPECT_THROW(sealed.Assign(&source, &target), ozo::SystemException);
}

TEST_F(SerObjDescriptorTest, OnlyHeldRecordsConvertToHeldRecord) {
  // Derives from HeldRecord, so the descriptor gives the same address as a static_cast; a record
  // without that base gives null.
  Polymorph polymorph;
  EXPECT_EQ(DescriptorOf(ozo::RecordMeta<Polymorph>()).AsHeldRecord(&polymorph),
            static_cast<ozo::HeldRecord*>(&polymorph));
  EXPECT_EQ(DescriptorOf(ozo::RecordMeta<Polymorph>()).AsHeldRecord(nullptr), nullptr);
  Settings settings;
  EXPECT_EQ(settings_.AsHeldRecord(&settings), nullptr);
}

}  // namespace
