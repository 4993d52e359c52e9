/*
 * Holds the envelope record to its serialized description and to the operations the serializer
 * runs on it through type-erased pointers. The first test compares the field table with literal
 * codes, so a reordered, renamed or retyped field shows up here. The second builds, copies,
 * assigns and destroys envelopes through the descriptor alone, and the last covers the printed
 * names of the payload forms.
 */
#include "vyn/statistics_envelope.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ozo/record_registry.h"

namespace vyn {
namespace {

TEST(StatisticsEnvelopeTest, FieldTableInOrderWithCodesAndFlags) {
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<Statistics>();
  EXPECT_EQ(meta->typeId, 0xAD8E88F2u);
  EXPECT_STREQ(meta->name, "Statistics");
  EXPECT_EQ(meta->size, sizeof(Statistics));
  // The registry must return the very same description object, not an equal copy.
  EXPECT_EQ(ozo::FindRecordMeta(0xAD8E88F2), meta);

  struct Expected {
    const char* name;
    uint32_t type;
    uint32_t flags;
    uint32_t size;
  };
  const Expected expected[] = {
      {"statId_", 0x12, 0, 4},
      {"flags_", 0x12, 0, 4},
      {"buffer_", 0x0F, 0x2000, sizeof(ozo::types::bytes_t)},
      {"rsaKeyId_", 0x12, 0, 4},
      {"aesKeyEncryptedWithRsa_", 0x0F, 0x2000, sizeof(ozo::types::bytes_t)},
  };
  auto fields = ozo::FieldTable(*meta);
  ASSERT_EQ(fields.size(), std::size(expected));
  uint32_t previous_offset = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(fields[i].name, expected[i].name);
    EXPECT_EQ(fields[i].type, expected[i].type);
    EXPECT_EQ(fields[i].flags, expected[i].flags);
    EXPECT_EQ(fields[i].size, expected[i].size);
    // The first field is skipped because its offset can be 0, which is not greater than the
    // starting value.
    if (i > 0) {
      EXPECT_GT(fields[i].offset, previous_offset) << "table order is memory order";
    }
    previous_offset = fields[i].offset;
    // Only the two byte vectors carry a helper; the plain numbers must have none.
    EXPECT_EQ(fields[i].helper != nullptr, expected[i].flags == ozo::kFlagVector);
  }
  // The entry right after the last field is the end mark, so code walking the table without a
  // count knows where to stop.
  EXPECT_TRUE(meta->fields[fields.size()].IsEnd());
}

TEST(StatisticsEnvelopeTest, DescriptorBuildsDefaultsAndCopiesBothVectors) {
  const ozo::SerObjDescriptorHelper& descriptor = *ozo::RecordMeta<Statistics>()->descriptor;
  alignas(Statistics) std::byte place[sizeof(Statistics)];
  // The memory is filled with a non-zero pattern so that the zeros checked below must come from
  // Construct and not from a blank buffer.
  std::memset(place, 0xCD, sizeof(place));
  auto* fresh = static_cast<Statistics*>(descriptor.Construct(place, nullptr));
  EXPECT_EQ(fresh->statId_, 0u);
  EXPECT_EQ(fresh->flags_, kPayloadNone);
  EXPECT_TRUE(fresh->buffer_.empty());
  EXPECT_EQ(fresh->rsaKeyId_, 0u);
  EXPECT_TRUE(fresh->aesKeyEncryptedWithRsa_.empty());
  EXPECT_FALSE(descriptor.HostQuery());

  Statistics source;
  source.statId_ = kEncryptedStatisticId;
  source.flags_ = kPayloadEncrypted;
  source.buffer_ = {1, 2, 3};
  source.rsaKeyId_ = 42;
  source.aesKeyEncryptedWithRsa_ = {9, 8};
  alignas(Statistics) std::byte copy_place[sizeof(Statistics)];
  // A source pointer makes Construct copy; the null passed above asked for default values.
  auto* copy = static_cast<Statistics*>(descriptor.Construct(copy_place, &source));
  EXPECT_EQ(*copy, source);
  source.buffer_[0] = 77;
  EXPECT_EQ(copy->buffer_[0], 1) << "the copy owns its own payload";

  // The source comes first and the target second: fresh takes the values of copy, including the 1
  // that the change to source did not reach.
  descriptor.Assign(copy, fresh);
  EXPECT_EQ(fresh->aesKeyEncryptedWithRsa_, (ozo::types::bytes_t{9, 8}));
  EXPECT_EQ(fresh->buffer_, (ozo::types::bytes_t{1, 2, 3}));
  // Both envelopes live in raw byte arrays, so no destructor runs by itself; without these calls
  // their vectors would leak.
  descriptor.Destroy(copy);
  descriptor.Destroy(fresh);
}

TEST(StatisticsEnvelopeTest, NamesEachPayloadFormAndNumbersAnUnknownOne) {
  EXPECT_EQ(PayloadFormName(kPayloadNone), "none");
  EXPECT_EQ(PayloadFormName(kPayloadScrambled), "scrambled");
  EXPECT_EQ(PayloadFormName(kPayloadEncrypted), "encrypted");
  EXPECT_EQ(PayloadFormName(3), "3");
  // An unknown form is printed as an unsigned decimal, so the largest value does not turn into -1.
  EXPECT_EQ(PayloadFormName(0xFFFFFFFF), "4294967295");
}

}  // namespace
}  // namespace vyn
