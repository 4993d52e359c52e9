/*
 * Encodes records and decodes the bytes again, expecting equal contents, and pins the exact bytes
 * of a few small records. Other tests follow held records through their type ids, ownership and
 * nesting, and check which calls are refused or run out of memory. Encode, TryEncode, DecodeNew
 * and Decode come from the shared test support; where a test needs the raw block or the output
 * arguments, it calls the serializer itself. A record from DecodeNew is given back with Drop, a
 * raw block with the allocator's Free.
 */
#include "refhost/binary/host_binary_serializer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/refhost/binary_serializer_fixture.h"
#include "tests/support/refhost/binary_test_records.h"

namespace refhost {
namespace {

using namespace binser_test;

// A record whose numbers alone outgrow the first block of a record type not encoded before.
struct Wide {
  uint8_t block[300] = {};
  uint32_t tail = 0;
  bytes_t rest;
};
// The walk codes the fields in the order of this table. The 300 bytes and the 32-bit number have a
// fixed size and come before the vector, whose length is only known from the record.
OZO_RECORD(Wide, 0x7E57B0F0, "Wide",
           ozo::Field(&Wide::block, "block", ozo::kTypeByte, ozo::kFlagArray),
           ozo::Field(&Wide::tail, "tail", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Wide::rest, "rest", ozo::kTypeByte, ozo::kFlagVector));

// Fills the fields with values at the edges: smallest and largest integers, bytes on both sides of
// 0x80, empty texts among longer ones, and characters that need two UTF-16 code units. A mistake
// in sign, width or length then shows as an unequal record.
Sample FullSample() {
  Sample s;
  s.byte = 0xFE;
  s.small = -12345;
  s.word = 0xDEADBEEF;
  s.big = 0xFEDCBA9876543210;
  s.when = -1;
  s.flag = true;
  s.name = "Grüße, 世界: a narrow text longer than the inline buffer";
  s.title = u"wide \u00e9\u4e16 with a pair \U0001F600 and a long tail";
  for (uint8_t i = 0; i < 16; ++i) {
    // Gives sixteen different bytes, from 0xF0 for i = 0 to 0xFF for i = 15, so that a misplaced
    // byte is noticed.
    s.digest[i] = static_cast<uint8_t>(0xF0 ^ i);
  }
  s.triple = {1, 0x8000, 0xFFFF};
  s.bits[0] = true;
  s.bits[2] = true;
  s.blob = {0, 1, 0x7F, 0x80, 0xFF};
  s.numbers = {INT32_MIN, -1, 0, INT32_MAX};
  s.sizes = {0, UINT64_MAX, 1ull << 40};
  s.tags = {"", "tag", "ünïcödé tag beyond sixteen bytes"};
  s.aliases = {u"", u"\U00010348\U0001F601", u"alias"};
  s.notes = {Note{u"first \U0001F4A9", true}, Note{u"", false}};
  s.main = Note{u"main", true};
  return s;
}

TEST_F(BinarySerializerTest, EveryFieldKindComesBackEqual) {
  Sample source = FullSample();
  ozo::SerObjRef ref = ozo::MakeSerObjRef(source);
  uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(serializer()->Serialize(&ref, allocator(), &data, &size, 0), ozo::rcOk);
  EXPECT_EQ(allocator()->LiveBlocks(), 1) << "the bytes are one block of the given allocator";
  Bytes bytes(data, data + size);
  allocator()->Free(data);

  ozo::ResultCode rc = ozo::rcUnexpected;
  Sample* copy = DecodeNew<Sample>(bytes, &rc);
  ASSERT_EQ(rc, ozo::rcOk);
  EXPECT_EQ(*copy, source);
  // Texts inside the vectors must use the caller's allocator too, not just the vectors themselves,
  // or their memory would escape the allocator's count of live blocks.
  EXPECT_EQ(copy->notes[0].text.get_allocator().host(), allocator());
  EXPECT_EQ(copy->tags[2].get_allocator().host(), allocator());
  Drop(copy);

  // Into a record that holds other contents: every field is replaced, vectors shrink.
  Sample target = FullSample();
  // Makes the target differ in both directions: notes go from 5 to 1, blob from 300 bytes to none
  // and tags from 6 to 2, while sizes grow from none to 3. A decoder that appended, or kept the
  // tail of a longer vector, would fail the comparison.
  target.notes.resize(5);
  target.blob.assign(300, 9);
  target.name = "old";
  target.numbers.assign(9, 7);
  target.tags.assign(6, "stale tag");
  target.sizes.clear();
  source.notes.pop_back();
  source.blob.clear();
  source.title.clear();
  source.numbers.push_back(5);
  source.tags.pop_back();
  ASSERT_EQ(Decode(Encode(source), target), ozo::rcOk);
  EXPECT_EQ(target, source);
}

TEST_F(BinarySerializerTest, BytesAreLittleEndianWithLengthPrefixes) {
  // The count is in code units, not bytes or characters: 'a' is one and U+1F600 becomes the pair
  // D83D DE00, so 3 units fill 6 bytes, each unit low byte first.
  Note note{u"a\U0001F600", true};
  EXPECT_EQ(Encode(note), (Bytes{'V', 'Y', 'B', 1, 0x01, 0xB0, 0x57, 0x7E,    // header
                                 3, 0, 0, 0, 'a', 0, 0x3D, 0xD8, 0x00, 0xDE,  // 3 code units
                                 1}));

  Statistics envelope;
  envelope.statId_ = 0x1B94B70B;
  envelope.flags_ = 1;
  envelope.buffer_ = {0xAA, 0xBB};
  EXPECT_EQ(Encode(envelope), (Bytes{'V',  'Y',  'B',  1,    0xF2, 0x88, 0x8E, 0xAD,  // header
                                     0x0B, 0xB7, 0x94, 0x1B, 1,    0,    0,    0,     // id, flags
                                     2,    0,    0,    0,    0xAA, 0xBB,              // payload
                                     0,    0,    0,    0,    0,    0,    0,    0}));  // key id, key

  Envelope empty;
  // Four different bytes make the order visible: 0x01020304 is written as 4, 3, 2, 1. The empty
  // holder then writes 0xFFFFFFFF in the place of a type id, with nothing after it.
  empty.version = 0x01020304;
  EXPECT_EQ(Encode(empty), (Bytes{'V', 'Y', 'B', 1, 0x07, 0xB0, 0x57, 0x7E,  // header
                                  4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF}));     // empty holder
}

TEST_F(BinarySerializerTest, HeldRecordsTravelWithTheirTypeIdAndComeBackOwned) {
  SealedUpload upload;
  upload.source = 1;
  upload.object = {0xAA, 0xBB};
  upload.contents = {1, 2, 3};
  upload.key = {0x55, 0x66};
  upload.keyId = 42;

  Envelope whole;
  whole.version = 7;
  whole.request.Point(upload);
  Bytes sealed = Encode(whole);
  ozo::ResultCode rc = ozo::rcUnexpected;
  Envelope* copy = DecodeNew<Envelope>(sealed, &rc);
  ASSERT_EQ(rc, ozo::rcOk);
  EXPECT_EQ(copy->version, 7u);
  EXPECT_EQ(copy->request.TypeId(), ozo::kRecordTypeId<SealedUpload>);
  EXPECT_EQ(copy->request.Owner(), allocator());
  auto* held = dynamic_cast<SealedUpload*>(copy->request.Get());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held, upload);

  // Pointed at its plain part, only the plain record is written and read back.
  Envelope plain;
  // The cast makes the holder take the static type Upload, although the object is a SealedUpload.
  // What the sealed form adds is a four-byte key count, the 2 key bytes and the four-byte key id,
  // which gives the ten bytes of difference checked below.
  plain.request.Point(static_cast<Upload&>(upload));
  Bytes unsealed = Encode(plain);
  EXPECT_EQ(unsealed.size() + 4 + 2 + 4, sealed.size()) << "no key, no key id";
  // Decoding into the envelope that owns the sealed upload releases it.
  ASSERT_EQ(Decode(unsealed, *copy), ozo::rcOk);
  EXPECT_EQ(copy->request.TypeId(), ozo::kRecordTypeId<Upload>);
  EXPECT_EQ(dynamic_cast<SealedUpload*>(copy->request.Get()), nullptr);
  auto* only = dynamic_cast<Upload*>(copy->request.Get());
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(*only, static_cast<Upload&>(upload));

  Envelope empty;
  ASSERT_EQ(Decode(Encode(empty), *copy), ozo::rcOk);
  EXPECT_TRUE(copy->request.Empty());
  Drop(copy);
}

// Builds box -> Chain level 1 -> ... -> Chain level `levels`; the chain owns its links.
class ChainBuilder {
 public:
  // Sizes the vector once, because the holders point at its elements and a later growth would move
  // them. Each pass points the current holder at link i and moves on to that link's own next: with
  // two levels, the box points at level 1, level 1 at level 2, and the holder of level 2 stays
  // empty.
  explicit ChainBuilder(int levels) : links_(static_cast<size_t>(levels)) {
    ozo::RecordHolder<Answer>* holder = &box_.answer;
    for (int i = 0; i < levels; ++i) {
      links_[static_cast<size_t>(i)].level = static_cast<uint32_t>(i + 1);
      holder->Point(links_[static_cast<size_t>(i)]);
      holder = &links_[static_cast<size_t>(i)].next;
    }
  }
  AnswerBox& Box() { return box_; }

 private:
  std::vector<Chain> links_;
  AnswerBox box_;
};

TEST_F(BinarySerializerTest, AFieldlessBaseAcceptsRecordsThatItsTablesDoNotName) {
  AnswerBox box;
  Accept accept;
  accept.blockSize = 4096;
  box.answer.Point(accept);
  ozo::ResultCode rc = ozo::rcUnexpected;
  AnswerBox* copy = DecodeNew<AnswerBox>(Encode(box), &rc);
  ASSERT_EQ(rc, ozo::rcOk);
  auto* answer = dynamic_cast<Accept*>(copy->answer.Get());
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(*answer, accept);
  Drop(copy);

  ChainBuilder chain(3);
  copy = DecodeNew<AnswerBox>(Encode(chain.Box()), &rc);
  ASSERT_EQ(rc, ozo::rcOk);
  const ozo::RecordHolder<Answer>* at = &copy->answer;
  for (uint32_t level = 1; level <= 3; ++level) {
    auto* link = dynamic_cast<Chain*>(at->Get());
    ASSERT_NE(link, nullptr) << level;
    EXPECT_EQ(link->level, level);
    at = &link->next;
  }
  EXPECT_TRUE(at->Empty());
  Drop(copy);
}

TEST_F(BinarySerializerTest, NestingStopsAtTheDepthLimitInBothDirections) {
  // Link n lies n records deep, and its Answer base entry one deeper.
  ChainBuilder deepest(ozo::kBinaryMaxDepth - 1);
  Bytes bytes = Encode(deepest.Box());
  ozo::ResultCode rc = ozo::rcUnexpected;
  AnswerBox* copy = DecodeNew<AnswerBox>(bytes, &rc);
  ASSERT_EQ(rc, ozo::rcOk);
  Drop(copy);

  // The chain before this one ended exactly on the limit. One link more puts the last link at
  // kBinaryMaxDepth and its base entry at kBinaryMaxDepth + 1, the first depth that WalkRecord
  // refuses.
  ChainBuilder deeper(ozo::kBinaryMaxDepth);
  Bytes none;
  EXPECT_EQ(TryEncode(deeper.Box(), &none), ozo::rcMoreThan);
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
}

TEST_F(BinarySerializerTest, TheStatisticsEnvelopeCarriesAnEncodedRecord) {
  Sample payload = FullSample();
  Statistics envelope;
  envelope.statId_ = ozo::kRecordTypeId<Sample>;
  envelope.flags_ = 0;
  Bytes encoded = Encode(payload);
  // The envelope treats the encoded record as plain bytes, header included, which is what allows
  // the second decode to start from buffer_ alone.
  envelope.buffer_.assign(encoded.begin(), encoded.end());
  envelope.rsaKeyId_ = 0x01020304;
  envelope.aesKeyEncryptedWithRsa_.assign(256, 0x5A);

  ozo::ResultCode rc = ozo::rcUnexpected;
  Statistics* received = DecodeNew<Statistics>(Encode(envelope), &rc);
  ASSERT_EQ(rc, ozo::rcOk);
  EXPECT_EQ(*received, envelope);

  // The payload names its own type, so a receiver can decode it without knowing it.
  ozo::SerObjRef inner;
  ASSERT_EQ(serializer()->DeserializeNew(received->buffer_.data(), received->buffer_.size(),
                                         allocator(), &inner),
            ozo::rcOk);
  // The type was found through the payload's header, not given by the test, so the static_cast
  // below is only valid once this check has passed.
  ASSERT_EQ(inner.meta, ozo::RecordMeta<Sample>());
  EXPECT_EQ(*static_cast<Sample*>(inner.record), payload);
  Drop(static_cast<Sample*>(inner.record));
  Drop(received);
}

TEST_F(BinarySerializerTest, SerializeRefusesWhatItCannotWrite) {
  SealedUpload upload;
  Envelope envelope;
  envelope.request.Point(upload);

  // A registry that knows only the envelope's base type cannot name the held record.
  auto registry =
      ozo::MakeHostObject<HostRecordRegistry>(HostRecordRegistry::BinaryRecords::kExclude);
  ASSERT_EQ(registry->Register(ozo::RecordMeta<Request>()), ozo::rcOk);
  auto narrow = ozo::MakeHostObject<HostBinarySerializer>(registry, allocator());
  ozo::SerObjRef ref = ozo::MakeSerObjRef(envelope);
  // Both outputs start from values that are not a cleared result, so the two checks after the call
  // prove that a failing Serialize sets them to null and zero. The address serves only as some
  // non-null pointer.
  uint8_t* data = reinterpret_cast<uint8_t*>(&ref);
  size_t size = 1;
  EXPECT_EQ(narrow->Serialize(&ref, allocator(), &data, &size, 0), ozo::rcInvalidType);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);

  ozo::SerObjRef no_meta{&envelope, nullptr, nullptr};
  EXPECT_EQ(serializer()->Serialize(nullptr, allocator(), &data, &size, 0), ozo::rcInvalidArgument);
  EXPECT_EQ(serializer()->Serialize(&no_meta, allocator(), &data, &size, 0),
            ozo::rcInvalidArgument);
  EXPECT_EQ(serializer()->Serialize(&ref, nullptr, &data, &size, 0), ozo::rcInvalidArgument);
  EXPECT_EQ(serializer()->Serialize(&ref, allocator(), nullptr, &size, 0), ozo::rcInvalidArgument);
  EXPECT_EQ(serializer()->Serialize(&ref, allocator(), &data, &size, 1), ozo::rcInvalidArgument);

  allocator()->SetFailing(true);
  EXPECT_EQ(serializer()->Serialize(&ref, allocator(), &data, &size, 0), ozo::rcOutOfMemory);
  allocator()->SetFailing(false);
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
}

// The room for a record's numbers is reserved at once, its growth checked; a growth that fails
// there, or at any later write, fails the call with nothing left allocated.
TEST_F(BinarySerializerTest, AnAllocatorRunningDryAtAnyStepOfAnEncodingLeavesNothingBehind) {
  Wide wide;
  for (size_t i = 0; i < sizeof wide.block; ++i) {
    // The value wraps at 256, so block[256] is 0 again and block[299] is 43.
    wide.block[i] = static_cast<uint8_t>(i);
  }
  wide.tail = 0xA1B2C3D4;
  wide.rest.assign(500, 0x5A);
  Sample sample = FullSample();
  struct Case {
    const char* name;
    ozo::SerObjRef ref;
  };
  const Case cases[] = {{"wide", ozo::MakeSerObjRef(wide)}, {"sample", ozo::MakeSerObjRef(sample)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A serializer of its own for each budget, so that every encoding starts from the first
    // guess at its size.
    ozo::ResultCode rc = ozo::rcUnexpected;
    int budget = 0;
    Bytes bytes;
    // A larger budget in each round moves the failing allocation one step further until the
    // encoding succeeds. Success and rcOutOfMemory are the two answers accepted on the way.
    for (; budget < 20 && rc != ozo::rcOk; ++budget) {
      auto fresh = ozo::MakeHostObject<HostBinarySerializer>(
          ozo::MakeHostObject<HostRecordRegistry>(), allocator());
      uint8_t* data = nullptr;
      size_t size = 0;
      allocator()->FailAfter(budget);
      rc = fresh->Serialize(&c.ref, allocator(), &data, &size, 0);
      allocator()->FailAfter(-1);
      ASSERT_TRUE(rc == ozo::rcOk || rc == ozo::rcOutOfMemory) << budget << ": " << std::hex << rc;
      if (rc == ozo::rcOk) {
        bytes.assign(data, data + size);
        allocator()->Free(data);
      } else {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
      }
      ASSERT_EQ(allocator()->LiveBlocks(), 0) << budget;
    }
    EXPECT_EQ(rc, ozo::rcOk);
    EXPECT_GT(budget, 2) << "the first block grows more than once";
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(serializer()->Serialize(&c.ref, allocator(), &data, &size, 0), ozo::rcOk);
    EXPECT_EQ(bytes, Bytes(data, data + size)) << "the same bytes whatever the block grew through";
    allocator()->Free(data);
  }
}

}  // namespace
}  // namespace refhost
