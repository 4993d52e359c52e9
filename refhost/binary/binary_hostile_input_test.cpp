// The decoder against bytes from outside: truncated, mutated, random, lying about lengths,
// naming types that do not fit, nesting without end, and allocators that run dry. Each must end
// in a documented failure code with nothing leaked and the target left as a default record.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "refhost/binary/little_endian.h"
#include "tests/support/refhost/binary_serializer_fixture.h"
#include "tests/support/refhost/binary_test_records.h"

namespace refhost {
namespace {

using namespace binser_test;

// Every code the decoder may answer for bad input.
const std::set<ozo::ResultCode> kInputFailures = {ozo::rcInvalidSize,    ozo::rcInvalidSignature,
                                                  ozo::rcInvalidVersion, ozo::rcInvalidType,
                                                  ozo::rcBasesCorrupted, ozo::rcMoreThan};

// Overwrites the 32-bit little-endian word at `offset`.
void PatchWord(Bytes& bytes, size_t offset, uint32_t value) {
  // Writes exactly one four-byte number and checks no bounds: offset + 4 must not exceed
  // bytes.size(). The buffer keeps its length, so only the meaning of its bytes changes.
  CopyLittleEndian(bytes.data() + offset, &value, sizeof value, 1);
}

Bytes Word(uint32_t value) {
  Bytes bytes(4);
  PatchWord(bytes, 0, value);
  return bytes;
}

// The header of a record of type `type_id`.
Bytes Header(uint32_t type_id) {
  Bytes bytes = {'V', 'Y', 'B', 1};
  Bytes id = Word(type_id);
  bytes.insert(bytes.end(), id.begin(), id.end());
  return bytes;
}

// Keeps filled records for the tests to encode and then damage. Their values differ from the
// defaults, which is what makes a comparison with a fresh record prove that a failed decode has
// reset its target.
class BinaryHostileInputTest : public BinarySerializerTest {
 protected:
  BinaryHostileInputTest() {
    sample_.name = "named \u00e9";
    sample_.title = u"\U0001F600";
    sample_.blob = {1, 2, 3};
    sample_.numbers = {-7, 7};
    sample_.sizes = {1ull << 60};
    sample_.tags = {"a", "bc"};
    sample_.aliases = {u"x\u4e16"};
    sample_.notes = {Note{u"n", true}, Note{u"m\U0001F601", false}};
    sample_.main.text = u"main";
    upload_.object = {9, 9};
    upload_.contents = {1, 2, 3, 4};
    upload_.key = {7};
    upload_.keyId = 3;
    envelope_.version = 2;
    envelope_.request.Point(upload_);
    statistics_.statId_ = 0x1B94B70B;
    statistics_.flags_ = 1;
    // LengthsBeyondTheInputAreRefusedBeforeAllocating counts on these 40 payload bytes when it
    // works out how many bytes are left after the count, so both must change together.
    statistics_.buffer_.assign(40, 0xC3);
  }

  // A decode of `bytes` as whatever type its header names; what it decodes must encode back
  // to the same bytes (the encoding is canonical). Frees what it made.
  ozo::ResultCode DecodeAnything(const Bytes& bytes) {
    // A reference without a preset meta lets DeserializeNew look the type up in the registry by
    // the header's id. On success the record belongs to this method: Destroy ends the object and
    // Free then returns its block, while the re-encoded bytes are a separate block with its own
    // Free.
    ozo::SerObjRef ref;
    ozo::ResultCode rc =
        serializer()->DeserializeNew(bytes.data(), bytes.size(), allocator(), &ref);
    if (rc == ozo::rcOk) {
      uint8_t* again = nullptr;
      size_t size = 0;
      EXPECT_EQ(serializer()->Serialize(&ref, allocator(), &again, &size, 0), ozo::rcOk);
      EXPECT_EQ(Bytes(again, again + size), bytes);
      allocator()->Free(again);
      ref.meta->descriptor->Destroy(ref.record);
      allocator()->Free(ref.record);
    } else {
      EXPECT_EQ(ref.record, nullptr);
    }
    return rc;
  }

  // Encodings of records of every shape.
  std::vector<Bytes> Encodings() {
    Markers markers;
    markers.marks.resize(3);
    Accept accept;
    accept.blockSize = 5;
    AnswerBox box;
    box.answer.Point(accept);
    return {Encode(sample_), Encode(envelope_), Encode(statistics_), Encode(markers), Encode(box)};
  }

  Sample sample_;
  SealedUpload upload_;
  // Points at upload_, which is declared first and so outlives it: members are destroyed in
  // reverse order.
  Envelope envelope_;
  Statistics statistics_;
};

TEST_F(BinaryHostileInputTest, TheHeaderIsChecked) {
  Bytes good = Encode(statistics_);
  struct Case {
    std::string name;
    Bytes bytes;
    ozo::ResultCode expected;
  };
  std::vector<Case> cases = {
      {"empty", {}, ozo::rcInvalidSize},
      {"shorter than a header", Bytes(good.begin(), good.begin() + 7), ozo::rcInvalidSize},
      {"magic", good, ozo::rcInvalidSignature},
      {"version", good, ozo::rcInvalidVersion},
      {"another type", good, ozo::rcInvalidType},
      {"a byte after the record", good, ozo::rcInvalidSize},
  };
  // The edits go by position in the table, so a case inserted before these four shifts the
  // indices. Each edit spoils one thing: a signature letter, the version byte, the type id at
  // offset 4, or the total length.
  cases[2].bytes[1] = 'X';
  cases[3].bytes[3] = 2;
  PatchWord(cases[4].bytes, 4, ozo::kRecordTypeId<Note>);
  cases[5].bytes.push_back(0);
  for (const Case& c : cases) {
    Statistics target = statistics_;
    EXPECT_EQ(Decode(c.bytes, target), c.expected) << c.name;
    EXPECT_EQ(target, Statistics{}) << c.name << ": the target is left as a default record";
  }
  EXPECT_EQ(DecodeAnything(Header(0x12345678)), ozo::rcInvalidType) << "unknown top-level type";

  ozo::SerObjRef ref = ozo::MakeSerObjRef(statistics_);
  EXPECT_EQ(serializer()->Deserialize(nullptr, 8, &ref, nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(serializer()->Deserialize(good.data(), good.size(), nullptr, nullptr),
            ozo::rcInvalidArgument);
  // Has to come after the other uses of ref: DeserializeNew clears ref.record before it looks at
  // the arguments, so ref no longer refers to statistics_ afterwards.
  EXPECT_EQ(serializer()->DeserializeNew(good.data(), good.size(), nullptr, &ref),
            ozo::rcInvalidArgument);
}

TEST_F(BinaryHostileInputTest, EveryTruncationFailsCleanly) {
  Bytes sample = Encode(sample_);
  Bytes envelope = Encode(envelope_);
  for (size_t length = 0; length < sample.size(); ++length) {
    Bytes cut(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(length));
    Sample target = sample_;
    ASSERT_EQ(Decode(cut, target), ozo::rcInvalidSize) << length;
    ASSERT_EQ(target, Sample{}) << length;
    ASSERT_EQ(DecodeAnything(cut), ozo::rcInvalidSize) << length;
    ASSERT_EQ(allocator()->LiveBlocks(), 0) << length;
  }
  for (size_t length = 0; length < envelope.size(); ++length) {
    Bytes cut(envelope.begin(), envelope.begin() + static_cast<std::ptrdiff_t>(length));
    Envelope target;
    ASSERT_EQ(Decode(cut, target), ozo::rcInvalidSize) << length;
    ASSERT_TRUE(target.request.Empty()) << length;
    ASSERT_EQ(target.version, 0u) << length;
    ASSERT_EQ(DecodeAnything(cut), ozo::rcInvalidSize) << length;
    ASSERT_EQ(allocator()->LiveBlocks(), 0) << length;
  }
}

TEST_F(BinaryHostileInputTest, MutatedAndRandomBytesNeverCrashOrLeak) {
  std::mt19937 random(20240611);
  std::vector<Bytes> seeds = Encodings();
  int decoded = 0;
  // Five seeds and a period of eight share no factor, so each seed in turn meets the random-tail
  // branch: rounds 7, 15, 23, 31 and 39 use seeds 2, 0, 3, 1 and 4. The fixed generator seed gives
  // the same inputs on each run.
  for (int round = 0; round < 4000; ++round) {
    Bytes bytes = seeds[static_cast<size_t>(round) % seeds.size()];
    if (round % 8 == 7) {
      // A valid header followed by random bytes.
      bytes.resize(ozo::kBinaryHeaderSize + random() % 64);
      std::generate(bytes.begin() + ozo::kBinaryHeaderSize, bytes.end(),
                    [&] { return static_cast<uint8_t>(random()); });
    } else {
      int mutations = 1 + static_cast<int>(random() % 4);
      for (int m = 0; m < mutations && !bytes.empty(); ++m) {
        // Offsets start at 4 to leave the signature and version intact, since a change there would
        // end in the header check and reach nothing beyond it. The type id at 4 to 7 may still
        // change. Each seed has at least its eight-byte header, so the modulus is not zero.
        size_t at = 4 + random() % (bytes.size() - 4);
        bytes[at] = static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random());
      }
    }
    ozo::ResultCode rc = DecodeAnything(bytes);
    if (rc == ozo::rcOk) {
      ++decoded;
    } else {
      ASSERT_TRUE(kInputFailures.count(rc)) << "round " << round << ": code " << std::hex << rc;
    }
    ASSERT_EQ(allocator()->LiveBlocks(), 0) << "round " << round;
  }
  EXPECT_GT(decoded, 0) << "some mutations only change values";
}

TEST_F(BinaryHostileInputTest, LengthsBeyondTheInputAreRefusedBeforeAllocating) {
  Note note{u"text", false};
  Sample named;
  named.name = "name";
  Markers markers;
  struct Case {
    std::string name;
    Bytes bytes;
    size_t offset;
    uint32_t value;
  };
  // Each offset points at the four bytes of a count. In the statistics record that is 8 header
  // bytes, 4 of id and 4 of flags, hence 16; 40 payload and 8 trailing bytes follow, so a count of
  // 49 is one too many. For the note, 5 code units need 10 bytes where the 4 units and the flag
  // leave 9, and 0x80000000 units would come to zero bytes if multiplied in 32 bits.
  std::vector<Case> cases = {
      {"byte vector", Encode(statistics_), 16, 0xFFFFFFFF},
      // 40 payload bytes, then the key id and the key's count remain after the count.
      {"byte vector one past the end", Encode(statistics_), 16, 40 + 8 + 1},
      {"wide text", Encode(note), 8, 0x80000000},
      {"wide text one past the end", Encode(note), 8, 5},
      // After the notes' count, the byte, 16-, 32- and two 64-bit numbers and the flag.
      {"narrow text", Encode(named), 8 + 4 + 1 + 2 + 4 + 8 + 8 + 1, 0xFFFFFFF0},
      {"record vector", Encode(sample_), 8, 0x40000000},
      {"vector of empty records", Encode(markers), 8, ozo::kBinaryMaxEmptyElements + 1},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.bytes;
    PatchWord(bytes, c.offset, c.value);
    int before = allocator()->Allocations();
    EXPECT_EQ(DecodeAnything(bytes), ozo::rcInvalidSize) << c.name;
    EXPECT_EQ(allocator()->Allocations() - before, 1) << c.name << ": only the record itself";
  }

  // An empty record takes no bytes, so the length of the input cannot bound the count and a fixed
  // limit has to. At the limit the encoding is still only a header and a count, 12 bytes; one
  // element more is refused.
  markers.marks.resize(ozo::kBinaryMaxEmptyElements);
  Bytes most = Encode(markers);
  EXPECT_EQ(most.size(), 8u + 4u);
  ozo::ResultCode rc = ozo::rcUnexpected;
  Markers* copy = DecodeNew<Markers>(most, &rc);
  ASSERT_EQ(rc, ozo::rcOk);
  EXPECT_EQ(copy->marks.size(), ozo::kBinaryMaxEmptyElements);
  Drop(copy);
  markers.marks.emplace_back();
  Bytes none;
  EXPECT_EQ(TryEncode(markers, &none), ozo::rcInvalidSize) << "the encoder keeps the same limit";
}

TEST_F(BinaryHostileInputTest, HeldTypeIdsMustBeKnownAndFitTheirHolder) {
  Bytes envelope = Encode(envelope_);
  AnswerBox empty_box;
  Bytes box = Encode(empty_box);
  struct Case {
    std::string name;
    const Bytes& bytes;
    size_t offset;
    uint32_t type_id;
  };
  // Offset 12 is the holder's type id, after the header and the four-byte version; in the box the
  // holder comes first, at 8. The empty box ends right after that word, so rcInvalidType instead
  // of rcInvalidSize means that the type is judged before its contents are read.
  const Case cases[] = {
      {"unknown", envelope, 12, 0x12345678},
      {"known, not derived", envelope, 12, ozo::kRecordTypeId<Note>},
      {"held record of another hierarchy", envelope, 12, ozo::kRecordTypeId<Chain>},
      {"unknown, fieldless base", box, 8, 0x12345678},
      {"not a held record, fieldless base", box, 8, ozo::kRecordTypeId<Note>},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.bytes;
    PatchWord(bytes, c.offset, c.type_id);
    EXPECT_EQ(DecodeAnything(bytes), ozo::rcInvalidType) << c.name;
    EXPECT_EQ(allocator()->LiveBlocks(), 0) << c.name;
  }
  Envelope target;
  target.version = 5;
  PatchWord(envelope, 12, 0x12345678);
  EXPECT_EQ(Decode(envelope, target), ozo::rcInvalidType);
  EXPECT_EQ(target.version, 0u);

  Note plain;
  Bytes note = Encode(plain);
  note.back() = 2;
  EXPECT_EQ(DecodeAnything(note), ozo::rcBasesCorrupted) << "a boolean is 0 or 1";
}

TEST_F(BinaryHostileInputTest, EndlessNestingStopsAtTheLimit) {
  // Each word after the header is Chain's type id: where a holder is expected it announces one
  // more link, and where a link's level is expected it is just a number. The input must be long
  // enough to pass the depth limit, or the decoder would run out of bytes and answer rcInvalidSize
  // first.
  Bytes bytes = Header(ozo::kRecordTypeId<AnswerBox>);
  Bytes chain = Word(ozo::kRecordTypeId<Chain>);
  for (int i = 0; i < 100000; ++i) {
    bytes.insert(bytes.end(), chain.begin(), chain.end());
  }
  AnswerBox target;
  EXPECT_EQ(Decode(bytes, target), ozo::rcMoreThan);
  EXPECT_TRUE(target.answer.Empty());
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
}

TEST_F(BinaryHostileInputTest, AnAllocatorRunningDryAtAnyStepLeavesNothingBehind) {
  for (const Bytes& bytes : Encodings()) {
    ozo::ResultCode rc = ozo::rcUnexpected;
    int budget = 0;
    // Raises the budget by one until a decode succeeds, so that each allocation on the way gets
    // its turn to be the one that fails. The cap of 1000 ends the loop if success does not come,
    // and the check after it then reports the last code.
    for (; budget < 1000 && rc != ozo::rcOk; ++budget) {
      allocator()->FailAfter(budget);
      ozo::SerObjRef ref;
      rc = serializer()->DeserializeNew(bytes.data(), bytes.size(), allocator(), &ref);
      allocator()->FailAfter(-1);
      if (rc == ozo::rcOk) {
        ref.meta->descriptor->Destroy(ref.record);
        allocator()->Free(ref.record);
      }
      ASSERT_TRUE(rc == ozo::rcOk || rc == ozo::rcOutOfMemory) << budget << ": " << std::hex << rc;
      ASSERT_EQ(allocator()->LiveBlocks(), 0) << budget;
    }
    EXPECT_EQ(rc, ozo::rcOk);
    EXPECT_GT(budget, 1) << "the record and its contents take more than one block";
  }
}

}  // namespace
}  // namespace refhost
