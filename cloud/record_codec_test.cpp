/*
 * Checks the codec's output byte by byte against the fixture's own encoding, the splitting of
 * bodies, and the refusal of references and records that cannot be written. The fixture's
 * allocator counts live blocks, so the tests also show that encoded blocks and decoded records are
 * given back. Strings preset to a known text and holders already filled reveal what a failed call
 * leaves behind.
 */
#include "cloud/record_codec.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/refhost/binary_serializer_fixture.h"
#include "tests/support/refhost/binary_test_records.h"

namespace cloud {
namespace {

using namespace binser_test;

class RecordCodecTest : public refhost::BinarySerializerTest {
 protected:
  // Built anew for each call over the fixture's serializer and allocator, so its blocks show up in
  // the LiveBlocks checks.
  RecordCodec codec() const {
    return RecordCodec(ozo::ref_ptr<ozo::IBinarySerializer>(serializer()),
                       ozo::ref_ptr<ozo::IAllocator>(allocator()));
  }
  static std::string Text(const refhost::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST_F(RecordCodecTest, RequestBodyIsHeaderLengthHeaderThenRequest) {
  Note header{u"v1", false};
  Upload upload;
  upload.source = 1;
  upload.contents = {1, 2, 3};
  std::string header_bytes;
  ASSERT_EQ(codec().Encode(ozo::MakeSerObjRef(header), header_bytes), ozo::rcOk);
  EXPECT_EQ(header_bytes, Text(Encode(header)));

  std::string body;
  ASSERT_EQ(codec().EncodeRequest(header_bytes, ozo::MakeSerObjRef(upload), body), ozo::rcOk);
  // Puts the length into one byte followed by three zeros, which holds only while the encoded
  // header is shorter than 256 bytes.
  std::string prefix(1, static_cast<char>(header_bytes.size()));
  prefix.append(3, '\0');
  EXPECT_EQ(body, prefix + header_bytes + Text(Encode(upload)));

  RecordRequestParts parts;
  ASSERT_TRUE(SplitRecordRequestBody(body, parts));
  EXPECT_EQ(parts.header, header_bytes);
  EXPECT_EQ(parts.request, Text(Encode(upload)));

  // Without a header the length is 0 and the request follows at once.
  ASSERT_EQ(codec().EncodeRequest("", ozo::MakeSerObjRef(upload), body), ozo::rcOk);
  EXPECT_EQ(body, std::string(4, '\0') + Text(Encode(upload)));
  ASSERT_TRUE(SplitRecordRequestBody(body, parts));
  EXPECT_TRUE(parts.header.empty());
  EXPECT_EQ(allocator()->LiveBlocks(), 0) << "the encoded blocks are given back";
}

TEST_F(RecordCodecTest, SplitRefusesBodiesWhoseLengthDoesNotFit) {
  struct Case {
    std::string body;
    bool ok;
    size_t header;
  };
  // The strings carry explicit lengths because they contain zero bytes. In the last case 00 00 00
  // 01 counts 16777216 bytes in little-endian order and is refused; read the other way round it
  // would be 1 and fit the two bytes that follow.
  const Case cases[] = {
      {"", false, 0},
      {std::string("\x01\x00\x00", 3), false, 0},
      {std::string("\x00\x00\x00\x00", 4), true, 0},
      {std::string("\x02\x00\x00\x00xy", 6), true, 2},
      {std::string("\x03\x00\x00\x00xy", 6), false, 0},
      {std::string("\xFF\xFF\xFF\xFFxy", 6), false, 0},
      {std::string("\x00\x00\x00\x01xy", 6), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.body));
    RecordRequestParts parts;
    ASSERT_EQ(SplitRecordRequestBody(c.body, parts), c.ok);
    if (c.ok) {
      EXPECT_EQ(parts.header.size(), c.header);
      // No byte may be lost or counted twice: with prefix 2 before "xy", 2 + 0 + 4 gives the
      // body's 6.
      EXPECT_EQ(parts.header.size() + parts.request.size() + 4, c.body.size());
    }
  }
}

TEST_F(RecordCodecTest, IncompleteReferencesAndUnknownRecordsAreRefused) {
  Note note;
  // Stays in place through the failing calls below, which must not touch their output.
  std::string bytes = "kept";
  EXPECT_EQ(codec().Encode({&note, nullptr, nullptr}, bytes), ozo::rcInvalidArgument);
  EXPECT_EQ(codec().Encode({nullptr, ozo::RecordMeta<Note>(), nullptr}, bytes),
            ozo::rcInvalidArgument);
  EXPECT_EQ(codec().Decode("x", {nullptr, ozo::RecordMeta<Note>(), nullptr}),
            ozo::rcInvalidArgument);

  // A record the serializer refuses to write produces nothing.
  Markers markers;
  // One element above the limit is the smallest count that the serializer refuses.
  markers.marks.resize(ozo::kBinaryMaxEmptyElements + 1);
  EXPECT_EQ(codec().Encode(ozo::MakeSerObjRef(markers), bytes), ozo::rcInvalidSize);
  EXPECT_EQ(codec().EncodeRequest("", ozo::MakeSerObjRef(markers), bytes), ozo::rcInvalidSize);
  EXPECT_EQ(bytes, "kept");
  EXPECT_EQ(allocator()->LiveBlocks(), 0);

  EXPECT_THROW(RecordCodec(nullptr, ozo::ref_ptr<ozo::IAllocator>(allocator())),
               std::invalid_argument);
  EXPECT_THROW(RecordCodec(ozo::ref_ptr<ozo::IBinarySerializer>(serializer()), nullptr),
               std::invalid_argument);
}

TEST_F(RecordCodecTest, DecodeCreatesTheHeldRecordNamedInTheBytes) {
  AnswerBox sent;
  Accept accept;
  accept.blockSize = 300000;
  sent.answer.Point(accept);
  std::string bytes = Text(Encode(sent));
  // Emptied once the bytes exist, so the record found in `received` can only come from decoding.
  sent.answer.Reset();

  AnswerBox received;
  ASSERT_EQ(codec().Decode(bytes, ozo::MakeSerObjRef(received)), ozo::rcOk);
  ASSERT_EQ(received.answer.TypeId(), ozo::kRecordTypeId<Accept>);
  // The holder has the allocator as its owner and not null or the sender's record, so it must free
  // the record itself.
  EXPECT_EQ(received.answer.Owner(), allocator());
  EXPECT_EQ(static_cast<Accept*>(received.answer.Record())->blockSize, 300000u);

  // Bytes that do not decode leave the target empty, whatever it held.
  EXPECT_EQ(codec().Decode("", ozo::MakeSerObjRef(received)), ozo::rcInvalidSize);
  EXPECT_TRUE(received.answer.Empty());
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
}

}  // namespace
}  // namespace cloud
