// Records for the tests of the binary serializer's layout cache: a record that embeds a Pair,
// and a second block for Pair under the same type id whose table lists the two fields the other
// way round, so that registering one block or the other changes the encoding of the outer
// record.
#ifndef TESTS_SUPPORT_REFHOST_LAYOUT_TEST_RECORDS_H_
#define TESTS_SUPPORT_REFHOST_LAYOUT_TEST_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ozo/record.h"

namespace layout_test {

struct Pair {
  uint32_t first = 0;
  uint32_t second = 0;
  bool operator==(const Pair&) const = default;
};
OZO_RECORD(Pair, 0x7E57C0A1, "Pair",
           ozo::Field(&Pair::first, "first", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Pair::second, "second", ozo::kTypeInt32, ozo::kFlagNone));

struct Tagged {
  uint32_t tag = 0;
  Pair pair;
  bool operator==(const Tagged&) const = default;
};
OZO_RECORD(Tagged, 0x7E57C0A2, "Tagged",
           ozo::Field(&Tagged::tag, "tag", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Tagged::pair, "pair", ozo::kRecordTypeId<Pair>, ozo::kFlagNone));

// Pair's block with the fields in the other order: `second` is encoded first.
inline const ozo::StructMetaInfo* SwappedPairMeta() {
  static const ozo::FieldMetaInfo kFields[] = {
      {.type = ozo::kTypeInt32,
       .name = "second",
       .flags = ozo::kFlagNone,
       .offset = offsetof(Pair, second),
       .size = sizeof(uint32_t)},
      {.type = ozo::kTypeInt32,
       .name = "first",
       .flags = ozo::kFlagNone,
       .offset = offsetof(Pair, first),
       .size = sizeof(uint32_t)},
      {},
  };
  static const ozo::StructMetaInfo kMeta{.typeId = ozo::kRecordTypeId<Pair>,
                                         .name = "Pair",
                                         .size = sizeof(Pair),
                                         .fields = kFields,
                                         .descriptor = ozo::RecordMeta<Pair>()->descriptor};
  return &kMeta;
}

// The encoding of a Tagged whose tag is `tag` and whose pair is encoded as `a` then `b`.
inline std::vector<uint8_t> TaggedBytes(uint32_t tag, uint32_t a, uint32_t b) {
  std::vector<uint8_t> bytes = {'V', 'Y', 'B', 1};
  for (uint32_t word : {ozo::kRecordTypeId<Tagged>, tag, a, b}) {
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<uint8_t>(word >> shift));
    }
  }
  return bytes;
}

}  // namespace layout_test

#endif  // TESTS_SUPPORT_REFHOST_LAYOUT_TEST_RECORDS_H_
