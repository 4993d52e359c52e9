/*
 * Exercises RecordHolder<Part> against records declared here: creating one in the fixture's
 * allocator, pointing at one that lives elsewhere, moving holders, and the refusals. Ownership is
 * proved by two counts. g_destroyed rises when a Part is destroyed, and the allocator's LiveBlocks
 * shows what is still held. SetUp zeroes the first, so the figures in a test count from its own
 * start.
 */
#include "ozo/record_holder.h"

#include <gtest/gtest.h>

#include <utility>

#include "ozo/exception.h"
#include "ozo/record.h"
#include "tests/support/common/host_fixture.h"

namespace {

using ozo::types::bytes_t;

// Counts destructions of every Part, whatever its most derived type.
int g_destroyed = 0;

struct Part : ozo::HeldRecord {
  ~Part() override { ++g_destroyed; }
  uint32_t kind = 0;
  bytes_t id;
};
OZO_RECORD(Part, 0x7E570401, "Part",
           ozo::Field(&Part::kind, "kind", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Part::id, "id", ozo::kTypeByte, ozo::kFlagVector));

struct BigPart : Part {
  uint64_t size = 0;
};
OZO_RECORD(BigPart, 0x7E570402, "Big part", ozo::BaseRecord<Part>(),
           ozo::Field(&BigPart::size, "size", ozo::kTypeInt64, ozo::kFlagNone));

struct Key {
  bytes_t key;
};
OZO_RECORD(Key, 0x7E570403, "Key", ozo::Field(&Key::key, "key", ozo::kTypeByte, ozo::kFlagVector));

// A big part with key material after it, as an encrypted record extends its plain one.
struct KeyedPart : BigPart, Key {};
OZO_RECORD(KeyedPart, 0x7E570404, "Keyed part", ozo::BaseRecord<BigPart>(), ozo::BaseRecord<Key>());

// Another hierarchy that a holder of parts must not hand out as a part.
struct Stranger : ozo::HeldRecord {
  uint32_t value = 0;
};
OZO_RECORD(Stranger, 0x7E570405, "Stranger",
           ozo::Field(&Stranger::value, "value", ozo::kTypeInt32, ozo::kFlagNone));

// Its HeldRecord does not lie at its start: a holder cannot carry it.
struct Other {
  virtual ~Other() = default;
  uint64_t filler = 0;
};
// Other is polymorphic and listed first, so the Part subobject, with its HeldRecord, starts at a
// nonzero offset.
struct Misplaced : Other, Part {};
OZO_RECORD(Misplaced, 0x7E570406, "Misplaced", ozo::BaseRecord<Part>());

// Has no HeldRecord base at all, the other ground on which Emplace answers rcInvalidType.
struct Plain {
  uint32_t value = 0;
};
OZO_RECORD(Plain, 0x7E570407, "Plain",
           ozo::Field(&Plain::value, "value", ozo::kTypeInt32, ozo::kFlagNone));

class RecordHolderTest : public vyn_test::HostFixture {
 protected:
  void SetUp() override { g_destroyed = 0; }
};

TEST_F(RecordHolderTest, AnEmptyHolderHasNoRecordAndTheNoneTypeId) {
  ozo::RecordHolder<Part> holder;
  EXPECT_TRUE(holder.Empty());
  EXPECT_EQ(holder.Record(), nullptr);
  EXPECT_EQ(holder.TypeId(), 0xFFFFFFFFu);
  EXPECT_EQ(holder.Owner(), nullptr);
  EXPECT_EQ(holder.Get(), nullptr);
}

TEST_F(RecordHolderTest, EmplaceOwnsARecordInTheAllocatorUntilTheHolderGoes) {
  {
    ozo::RecordHolder<Part> holder;
    ASSERT_EQ(holder.Emplace(ozo::RecordMeta<BigPart>(), allocator()), ozo::rcOk);
    EXPECT_EQ(holder.TypeId(), ozo::kRecordTypeId<BigPart>);
    EXPECT_EQ(holder.Owner(), allocator());
    auto* big = dynamic_cast<BigPart*>(holder.Get());
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(holder.Record(), static_cast<void*>(big));
    // The assignment gives id a block of its own, so two blocks are live: the BigPart and its 40
    // bytes.
    big->id.assign(40, 7);
    EXPECT_EQ(big->id.get_allocator().host(), allocator());
    EXPECT_EQ(allocator()->LiveBlocks(), 2);
  }
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
}

TEST_F(RecordHolderTest, EmplaceReplacesAndResetReleasesAnOwnedRecord) {
  ozo::RecordHolder<Part> holder;
  ASSERT_EQ(holder.Emplace(ozo::RecordMeta<Part>(), allocator()), ozo::rcOk);
  ASSERT_EQ(holder.Emplace(ozo::RecordMeta<KeyedPart>(), allocator()), ozo::rcOk);
  // The second Emplace destroyed the first Part and returned its block. The new KeyedPart has two
  // empty byte vectors, which take no memory, so one block is live.
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(allocator()->LiveBlocks(), 1);
  EXPECT_NE(dynamic_cast<KeyedPart*>(holder.Get()), nullptr);
  holder.Reset();
  EXPECT_TRUE(holder.Empty());
  EXPECT_EQ(holder.TypeId(), 0xFFFFFFFFu);
  EXPECT_EQ(holder.Owner(), nullptr);
  EXPECT_EQ(g_destroyed, 2);
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
}

TEST_F(RecordHolderTest, EmplaceRefusesWhatAHolderCannotCarry) {
  ozo::RecordHolder<Part> holder;
  EXPECT_EQ(holder.Emplace(nullptr, allocator()), ozo::rcInvalidArgument);
  EXPECT_EQ(holder.Emplace(ozo::RecordMeta<Part>(), nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(holder.Emplace(ozo::RecordMeta<Plain>(), allocator()), ozo::rcInvalidType);
  EXPECT_EQ(holder.Emplace(ozo::RecordMeta<Misplaced>(), allocator()), ozo::rcInvalidType);
  allocator()->SetFailing(true);
  EXPECT_EQ(holder.Emplace(ozo::RecordMeta<Part>(), allocator()), ozo::rcOutOfMemory);
  allocator()->SetFailing(false);
  // None of the five refusals, the failed allocation included, may leave a half-made record or a
  // block behind.
  EXPECT_TRUE(holder.Empty());
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
}

TEST_F(RecordHolderTest, ARecordOfAnotherHierarchyIsHeldButNotHandedOutAsABase) {
  ozo::RecordHolder<Part> holder;
  // Emplace asks for a HeldRecord at the start of the record, not for a Part, so Stranger gets in.
  // The check against Part comes in Get().
  ASSERT_EQ(holder.Emplace(ozo::RecordMeta<Stranger>(), allocator()), ozo::rcOk);
  EXPECT_FALSE(holder.Empty());
  EXPECT_EQ(holder.Get(), nullptr);
}

TEST_F(RecordHolderTest, PointingLeavesTheRecordToItsOwner) {
  KeyedPart keyed;
  keyed.size = 12;
  {
    // This scope ends the holder while keyed lives on, so the zero count after it shows that a
    // pointing holder destroys nothing.
    ozo::RecordHolder<Part> holder;
    holder.Point(keyed);
    EXPECT_EQ(holder.TypeId(), ozo::kRecordTypeId<KeyedPart>);
    EXPECT_EQ(holder.Owner(), nullptr);
    EXPECT_EQ(holder.Get(), static_cast<Part*>(&keyed));

    // Only the plain part is shown to the serializers.
    holder.Point(static_cast<BigPart&>(keyed));
    // Point takes the type id from the static type of its argument: the same object counted as a
    // KeyedPart above and is a BigPart here.
    EXPECT_EQ(holder.TypeId(), ozo::kRecordTypeId<BigPart>);
    EXPECT_EQ(holder.Record(), static_cast<void*>(static_cast<BigPart*>(&keyed)));
  }
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(keyed.size, 12u);

  Misplaced misplaced;
  ozo::RecordHolder<Part> holder;
  // Point has no result code to return, so it throws where Emplace answers rcInvalidType.
  EXPECT_THROW(holder.Point(misplaced), ozo::SystemException);
  EXPECT_TRUE(holder.Empty());
}

TEST_F(RecordHolderTest, MovingHandsOverOwnership) {
  ozo::RecordHolder<Part> first;
  ASSERT_EQ(first.Emplace(ozo::RecordMeta<BigPart>(), allocator()), ozo::rcOk);
  void* record = first.Record();
  ozo::RecordHolder<Part> second(std::move(first));
  // The source must be empty after the move, or both holders would destroy the same record.
  EXPECT_TRUE(first.Empty());
  EXPECT_EQ(second.Record(), record);
  EXPECT_EQ(second.Owner(), allocator());

  ozo::RecordHolder<Part> third;
  ASSERT_EQ(third.Emplace(ozo::RecordMeta<Part>(), allocator()), ozo::rcOk);
  // third already owns a Part, which must be destroyed as the BigPart is taken over: one
  // destruction here, the second at Reset. The BigPart itself stays at its address.
  third = std::move(second);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(third.Record(), record);
  EXPECT_EQ(third.TypeId(), ozo::kRecordTypeId<BigPart>);
  third.Reset();
  EXPECT_EQ(g_destroyed, 2);
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
}

}  // namespace
