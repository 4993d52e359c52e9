/*
 * Checks the registry's answers on one thread, leaving out the binary's own records where a test
 * must control exactly which types are known. Blocks are compared by address, not by content, so a
 * copy with equal fields counts as a different block. Lookups whose block matters go through
 * Found, which also checks that result code and pointer agree.
 */
#include "refhost/binary/host_record_registry.h"

#include <gtest/gtest.h>

#include "host/host_object.h"
#include "tests/support/refhost/binary_test_records.h"

namespace refhost {
namespace {

using namespace binser_test;
using Binary = HostRecordRegistry::BinaryRecords;

const ozo::StructMetaInfo* Found(HostRecordRegistry& registry, uint32_t type_id) {
  // Starts as a non-null address that is no block, so a Find that failed without clearing the
  // output would break the check below: false on the left, true on the right.
  const ozo::StructMetaInfo* meta = reinterpret_cast<const ozo::StructMetaInfo*>(&registry);
  ozo::ResultCode rc = registry.Find(type_id, &meta);
  EXPECT_EQ(rc == ozo::rcOk, meta != nullptr);
  return meta;
}

TEST(HostRecordRegistryTest, RegistrationsAreCountedPerTypeId) {
  auto registry = ozo::MakeHostObject<HostRecordRegistry>(Binary::kExclude);
  const ozo::StructMetaInfo* note = ozo::RecordMeta<Note>();
  EXPECT_EQ(Found(*registry, note->typeId), nullptr);

  EXPECT_EQ(registry->Register(note), ozo::rcOk);
  // The count goes to 2; the Unregister calls below take it to 1, where the block is still found,
  // and to 0, where the entry goes and a third call has nothing to remove.
  EXPECT_EQ(registry->Register(note), ozo::rcOk);
  EXPECT_EQ(Found(*registry, note->typeId), note);
  EXPECT_EQ(registry->Unregister(note->typeId), ozo::rcOk);
  EXPECT_EQ(Found(*registry, note->typeId), note) << "one registration is left";
  EXPECT_EQ(registry->Unregister(note->typeId), ozo::rcOk);
  EXPECT_EQ(Found(*registry, note->typeId), nullptr);
  EXPECT_EQ(registry->Unregister(note->typeId), ozo::rcNotFound);
  EXPECT_EQ(registry->RegisteredCount(), 0u);
}

TEST(HostRecordRegistryTest, ConflictingAndIncompleteBlocksAreRefused) {
  auto registry = ozo::MakeHostObject<HostRecordRegistry>(Binary::kExclude);
  const ozo::StructMetaInfo* note = ozo::RecordMeta<Note>();
  ASSERT_EQ(registry->Register(note), ozo::rcOk);

  ozo::StructMetaInfo impostor = *ozo::RecordMeta<Sample>();
  // Complete in every other respect, so only the clash with the block already holding this id can
  // refuse it.
  impostor.typeId = note->typeId;
  EXPECT_EQ(registry->Register(&impostor), ozo::rcAlreadyDone);
  EXPECT_EQ(Found(*registry, note->typeId), note);

  ozo::StructMetaInfo broken = *ozo::RecordMeta<Sample>();
  broken.descriptor = nullptr;
  EXPECT_EQ(registry->Register(&broken), ozo::rcInvalidArgument);
  // A fresh copy restores the descriptor, so that the id alone is the cause of the refusals that
  // follow.
  broken = *ozo::RecordMeta<Sample>();
  broken.typeId = ozo::kTypeInt32;
  EXPECT_EQ(registry->Register(&broken), ozo::rcInvalidArgument);
  broken.typeId = ozo::kNoRecordTypeId;
  EXPECT_EQ(registry->Register(&broken), ozo::rcInvalidArgument);
  EXPECT_EQ(registry->Register(nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(registry->Find(note->typeId, nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(registry->RegisteredCount(), 1u);
}

TEST(HostRecordRegistryTest, TheBinarysOwnRecordsAreKnownAndStay) {
  auto registry = ozo::MakeHostObject<HostRecordRegistry>();
  EXPECT_EQ(Found(*registry, ozo::kRecordTypeId<Statistics>), ozo::RecordMeta<Statistics>());
  // Unregister searches only the registered blocks, so an id known from the binary alone is
  // rcNotFound although Find answers it.
  EXPECT_EQ(registry->Unregister(ozo::kRecordTypeId<Statistics>), ozo::rcNotFound);
  EXPECT_EQ(Found(*registry, ozo::kRecordTypeId<Statistics>), ozo::RecordMeta<Statistics>());

  // A block registered under an id of the binary does not replace the binary's own.
  ozo::StructMetaInfo twin = *ozo::RecordMeta<Statistics>();
  EXPECT_EQ(registry->Register(&twin), ozo::rcOk);
  EXPECT_EQ(Found(*registry, twin.typeId), ozo::RecordMeta<Statistics>());
  // Drops the registry's pointer to the local block before that block goes out of scope.
  EXPECT_EQ(registry->Unregister(twin.typeId), ozo::rcOk);
}

TEST(HostRecordRegistryTest, DerivationFollowsBaseEntries) {
  auto registry = ozo::MakeHostObject<HostRecordRegistry>();
  struct Case {
    uint32_t type;
    uint32_t base;
    ozo::ResultCode expected;
  };
  const Case cases[] = {
      {ozo::kRecordTypeId<Request>, ozo::kRecordTypeId<Request>, ozo::rcOk},
      {ozo::kRecordTypeId<Upload>, ozo::kRecordTypeId<Request>, ozo::rcOk},
      {ozo::kRecordTypeId<SealedUpload>, ozo::kRecordTypeId<Request>, ozo::rcOk},
      {ozo::kRecordTypeId<SealedUpload>, ozo::kRecordTypeId<Sealing>, ozo::rcOk},
      {ozo::kRecordTypeId<Request>, ozo::kRecordTypeId<Upload>, ozo::rcFalse},
      {ozo::kRecordTypeId<Chain>, ozo::kRecordTypeId<Request>, ozo::rcFalse},
      {ozo::kRecordTypeId<Accept>, ozo::kRecordTypeId<Answer>, ozo::rcFalse},
      {0x12345678, ozo::kRecordTypeId<Request>, ozo::rcNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registry->IsDerivedFrom(c.type, c.base), c.expected) << std::hex << c.type;
  }

  // Only registered types are followed.
  auto only = ozo::MakeHostObject<HostRecordRegistry>(Binary::kExclude);
  ASSERT_EQ(only->Register(ozo::RecordMeta<SealedUpload>()), ozo::rcOk);
  // The type itself is known, but the lookup of its bases fails, which the walk turns into rcFalse
  // rather than rcNotFound.
  EXPECT_EQ(only->IsDerivedFrom(ozo::kRecordTypeId<SealedUpload>, ozo::kRecordTypeId<Request>),
            ozo::rcFalse);
  ASSERT_EQ(only->Register(ozo::RecordMeta<Upload>()), ozo::rcOk);
  ASSERT_EQ(only->Register(ozo::RecordMeta<Request>()), ozo::rcOk);
  // The same question now succeeds without registering SealedUpload again, as each call looks the
  // bases up afresh.
  EXPECT_EQ(only->IsDerivedFrom(ozo::kRecordTypeId<SealedUpload>, ozo::kRecordTypeId<Request>),
            ozo::rcOk);
}

}  // namespace
}  // namespace refhost
