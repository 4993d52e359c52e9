// Records of every shape the binary serializer handles, for its tests, fuzz targets and
// benchmark: the shared sample records, the module's statistics envelope, and held records that
// nest, have no fields or encode to no bytes. Test-only: the type ids 0x7E57Bxxx belong to no real
// record; fuzz/corpus/binary_decoder_fuzz holds encodings of these records.
#ifndef TESTS_SUPPORT_REFHOST_BINARY_TEST_RECORDS_H_
#define TESTS_SUPPORT_REFHOST_BINARY_TEST_RECORDS_H_

#include <cstdint>

#include "ozo/record.h"
#include "tests/support/common/sample_records.h"
#include "vyn/statistics_envelope.h"

namespace binser_test {

using ozo::types::bytes_t;
using ozo::types::string_t;
using ozo::types::vector_t;
using ozo::types::wstring_t;
using sample_records::Envelope;
using sample_records::Note;
using sample_records::RefuseCopy;
using sample_records::Request;
using sample_records::Sample;
using sample_records::SealedUpload;
using sample_records::Sealing;
using sample_records::Upload;
// The statistics envelope as the module sends it and the service receives it.
using vyn::Statistics;

// A base without fields, which the tables of its derived records need not name.
struct Answer : ozo::HeldRecord {
  bool operator==(const Answer&) const = default;
};
OZO_RECORD(Answer, 0x7E57B008, "Answer");

// Derived from Answer in C++ only: its table has no base entry.
struct Accept : Answer {
  uint32_t blockSize = 0;
  bool operator==(const Accept&) const = default;
};
OZO_RECORD(Accept, 0x7E57B009, "Accept",
           ozo::Field(&Accept::blockSize, "blockSize", ozo::kTypeInt32, ozo::kFlagNone));

// An answer that holds the next answer, so that records can nest to any depth.
struct Chain : Answer {
  uint32_t level = 0;
  ozo::RecordHolder<Answer> next;
  Chain() = default;
  Chain(const Chain&) { RefuseCopy(); }
  Chain& operator=(const Chain&) {
    RefuseCopy();
    return *this;
  }
};
OZO_RECORD(Chain, 0x7E57B00A, "Chain", ozo::BaseRecord<Answer>(),
           ozo::Field(&Chain::level, "level", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Chain::next, "next", ozo::kRecordTypeId<Answer>, ozo::kFlagHolder));

struct AnswerBox {
  ozo::RecordHolder<Answer> answer;
  AnswerBox() = default;
  AnswerBox(const AnswerBox&) { RefuseCopy(); }
  AnswerBox& operator=(const AnswerBox&) {
    RefuseCopy();
    return *this;
  }
};
OZO_RECORD(AnswerBox, 0x7E57B00B, "AnswerBox",
           ozo::Field(&AnswerBox::answer, "answer", ozo::kRecordTypeId<Answer>, ozo::kFlagHolder));

// A record without fields, in a vector: its elements encode to no bytes at all.
struct Marker {
  bool operator==(const Marker&) const = default;
};
OZO_RECORD(Marker, 0x7E57B00C, "Marker");

struct Markers {
  vector_t<Marker> marks;
  bool operator==(const Markers&) const = default;
};
OZO_RECORD(Markers, 0x7E57B00D, "Markers",
           ozo::Field(&Markers::marks, "marks", ozo::kRecordTypeId<Marker>,
                      ozo::kFlagRecordVector));

}  // namespace binser_test

#endif  // TESTS_SUPPORT_REFHOST_BINARY_TEST_RECORDS_H_
