// The serializer's layouts follow the registry: a nested record type unknown, then registered,
// then registered again with another field table, each time through the same serializer.
#include "refhost/binary/layout_cache.h"

#include <gtest/gtest.h>

#include "host/host_object.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "tests/support/common/host_fixture.h"
#include "tests/support/refhost/binary_serializer_fixture.h"
#include "tests/support/refhost/layout_test_records.h"

namespace refhost {
namespace {

using layout_test::Pair;
using layout_test::Tagged;
using layout_test::TaggedBytes;

// One registry and one serializer over it live through a whole test, so that a change made in the
// registry between two calls meets a serializer that may already hold layouts built from the
// earlier answers.
class LayoutCacheTest : public vyn_test::HostFixture {
 protected:
  LayoutCacheTest()
      : registry_(
            ozo::MakeHostObject<HostRecordRegistry>(HostRecordRegistry::BinaryRecords::kExclude)),
        serializer_(ozo::MakeHostObject<HostBinarySerializer>(registry_, allocator())) {
    // The two numbers of the pair differ, so that a swapped field order shows in the encoded
    // bytes; with equal ones both tables would encode alike.
    record_.tag = 7;
    record_.pair = {1, 2};
  }

  // Serialize's answer for record_, its bytes in `bytes`.
  ozo::ResultCode Encode(Bytes* bytes) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(record_);
    // Null and zero matter for the calls expected to fail: should Serialize store nothing, `bytes`
    // becomes empty instead of being filled from stray values.
    uint8_t* data = nullptr;
    size_t size = 0;
    ozo::ResultCode rc = serializer_->Serialize(&ref, allocator(), &data, &size, 0);
    // Copied out before the buffer goes back to the allocator that Serialize was given.
    bytes->assign(data, data + size);
    allocator()->Free(data);
    return rc;
  }
  // Deserialize of `bytes` into `target`.
  ozo::ResultCode Decode(const Bytes& bytes, Tagged& target) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(target);
    return serializer_->Deserialize(bytes.data(), bytes.size(), &ref, allocator());
  }

  // Declared before serializer_, since members are initialised in this order and the serializer is
  // built from registry_.
  ozo::ref_ptr<ozo::HostObject<HostRecordRegistry>> registry_;
  ozo::ref_ptr<ozo::HostObject<HostBinarySerializer>> serializer_;
  Tagged record_;
};

TEST_F(LayoutCacheTest, NestedTypeUnregisteredAndRegisteredWithAnotherLayoutIsFollowed) {
  const Bytes in_order = TaggedBytes(7, 1, 2);
  const Bytes swapped = TaggedBytes(7, 2, 1);
  Bytes bytes;
  Tagged decoded;
  EXPECT_EQ(Encode(&bytes), ozo::rcInvalidType) << "Pair is not known yet";
  EXPECT_EQ(Decode(in_order, decoded), ozo::rcInvalidType);

  ASSERT_EQ(registry_->Register(ozo::RecordMeta<Pair>()), ozo::rcOk);
  ASSERT_EQ(Encode(&bytes), ozo::rcOk);
  EXPECT_EQ(bytes, in_order);
  ASSERT_EQ(Encode(&bytes), ozo::rcOk) << "the cached layout";
  EXPECT_EQ(bytes, in_order);
  ASSERT_EQ(Decode(in_order, decoded), ozo::rcOk);
  EXPECT_EQ(decoded, record_);

  // Undoes the single Register above, so the registry no longer knows Pair and the encoding has to
  // fail again as it did at the start.
  ASSERT_EQ(registry_->Unregister(ozo::kRecordTypeId<Pair>), ozo::rcOk);
  EXPECT_EQ(Encode(&bytes), ozo::rcInvalidType) << "the layout went with the registration";
  ASSERT_EQ(registry_->Register(layout_test::SwappedPairMeta()), ozo::rcOk);
  ASSERT_EQ(Encode(&bytes), ozo::rcOk);
  EXPECT_EQ(bytes, swapped);
  // The same bytes under the swapped table: the first number, 1, now lands in the second field and
  // 2 in the first, hence {2, 1}.
  ASSERT_EQ(Decode(in_order, decoded), ozo::rcOk);
  EXPECT_EQ(decoded.pair, (Pair{2, 1})) << "the bytes are read in the new order";

  // Back to the first table. A layout still kept from the swapped one would show here as 2 before
  // 1.
  ASSERT_EQ(registry_->Unregister(ozo::kRecordTypeId<Pair>), ozo::rcOk);
  ASSERT_EQ(registry_->Register(ozo::RecordMeta<Pair>()), ozo::rcOk);
  ASSERT_EQ(Encode(&bytes), ozo::rcOk);
  EXPECT_EQ(bytes, in_order);
  EXPECT_EQ(registry_->Unregister(ozo::kRecordTypeId<Pair>), ozo::rcOk);
}

TEST_F(LayoutCacheTest, ARegistrationCountedAgainKeepsTheLayout) {
  ASSERT_EQ(registry_->Register(ozo::RecordMeta<Pair>()), ozo::rcOk);
  const uint64_t generation = registry_->Generation();
  ASSERT_EQ(registry_->Register(ozo::RecordMeta<Pair>()), ozo::rcOk);
  // Two registrations less one leave Pair registered, so the generation must not have moved.
  ASSERT_EQ(registry_->Unregister(ozo::kRecordTypeId<Pair>), ozo::rcOk);
  EXPECT_EQ(registry_->Generation(), generation) << "Find answers the same throughout";
  // Another field table for a type that is still registered is refused, and the encoding below
  // proves that the first table stays in force.
  EXPECT_EQ(registry_->Register(layout_test::SwappedPairMeta()), ozo::rcAlreadyDone);
  EXPECT_EQ(registry_->Generation(), generation);
  Bytes bytes;
  ASSERT_EQ(Encode(&bytes), ozo::rcOk);
  EXPECT_EQ(bytes, TaggedBytes(7, 1, 2));
  // Takes away the last registration, which does change what the registry answers, so the
  // generation has to differ.
  ASSERT_EQ(registry_->Unregister(ozo::kRecordTypeId<Pair>), ozo::rcOk);
  EXPECT_NE(registry_->Generation(), generation);
}

TEST_F(LayoutCacheTest, SerializersOfOneThreadKeepTheirOwnLayouts) {
  // More serializers than a thread keeps slots for, over registries that disagree on Pair, used
  // in turn on one thread.
  std::vector<ozo::ref_ptr<ozo::HostObject<HostRecordRegistry>>> registries;
  std::vector<ozo::ref_ptr<ozo::HostObject<HostBinarySerializer>>> serializers;
  for (int i = 0; i < 6; ++i) {
    registries.push_back(
        ozo::MakeHostObject<HostRecordRegistry>(HostRecordRegistry::BinaryRecords::kExclude));
    // Even indexes get the plain table and odd ones the swapped table, so neighbours disagree and
    // a layout borrowed from the serializer used just before gives the wrong bytes.
    ASSERT_EQ(registries.back()->Register(i % 2 == 0 ? ozo::RecordMeta<Pair>()
                                                     : layout_test::SwappedPairMeta()),
              ozo::rcOk);
    serializers.push_back(
        ozo::MakeHostObject<HostBinarySerializer>(registries.back(), allocator()));
  }
  // The later rounds come back to each serializer after the five others have run, when its layouts
  // may have lost their place in the thread's slots.
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < serializers.size(); ++i) {
      SCOPED_TRACE(i);
      ozo::SerObjRef ref = ozo::MakeSerObjRef(record_);
      uint8_t* data = nullptr;
      size_t size = 0;
      ASSERT_EQ(serializers[i]->Serialize(&ref, allocator(), &data, &size, 0), ozo::rcOk);
      EXPECT_EQ(Bytes(data, data + size), i % 2 == 0 ? TaggedBytes(7, 1, 2) : TaggedBytes(7, 2, 1));
      allocator()->Free(data);
    }
  }
}

}  // namespace
}  // namespace refhost
