// Test records that every test, benchmark and fuzz target shares: Sample, with one field of every
// type code in every shape (value, fixed array, vector) and a nested record, and a hierarchy of
// held records with single and double base entries inside an Envelope. Test-only: the type ids
// 0x7E57Bxxx belong to no real record. The seed corpus fuzz/corpus/binary_decoder_fuzz holds
// encodings of these records: a change of their ids or layout needs it written again with
// binary_corpus_gen (fuzz/CMakeLists.txt).
#ifndef TESTS_SUPPORT_COMMON_SAMPLE_RECORDS_H_
#define TESTS_SUPPORT_COMMON_SAMPLE_RECORDS_H_

#include <array>
#include <cstdint>

#include "ozo/exception.h"
#include "ozo/record.h"

namespace sample_records {

using ozo::types::bytes_t;
using ozo::types::string_t;
using ozo::types::vector_t;
using ozo::types::wstring_t;

struct Note {
  wstring_t text;
  bool urgent = false;
  bool operator==(const Note&) const = default;
};
OZO_RECORD(Note, 0x7E57B001, "Note",
           ozo::Field(&Note::text, "text", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&Note::urgent, "urgent", ozo::kTypeBool, ozo::kFlagNone));

// Every value, array and vector kind, and a nested record; the table order differs from the
// member order.
struct Sample {
  uint8_t byte = 0;
  int16_t small = 0;
  uint32_t word = 0;
  uint64_t big = 0;
  int64_t when = 0;
  bool flag = false;
  string_t name;
  wstring_t title;
  uint8_t digest[16] = {};
  std::array<uint16_t, 3> triple{};
  bool bits[3] = {};
  bytes_t blob;
  vector_t<int32_t> numbers;
  vector_t<uint64_t> sizes;
  vector_t<string_t> tags;
  vector_t<wstring_t> aliases;
  vector_t<Note> notes;
  Note main;
  bool operator==(const Sample&) const = default;
};
OZO_RECORD(Sample, 0x7E57B002, "Sample",
           ozo::Field(&Sample::notes, "notes", ozo::kRecordTypeId<Note>, ozo::kFlagRecordVector),
           ozo::Field(&Sample::byte, "byte", ozo::kTypeByte, ozo::kFlagNone),
           ozo::Field(&Sample::small, "small", ozo::kTypeInt16, ozo::kFlagNone),
           ozo::Field(&Sample::word, "word", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Sample::big, "big", ozo::kTypeInt64, ozo::kFlagNone),
           ozo::Field(&Sample::when, "when", ozo::kTypeDateTime, ozo::kFlagNone),
           ozo::Field(&Sample::flag, "flag", ozo::kTypeBool, ozo::kFlagNone),
           ozo::Field(&Sample::name, "name", ozo::kTypeString, ozo::kFlagNone),
           ozo::Field(&Sample::title, "title", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&Sample::digest, "digest", ozo::kTypeByte, ozo::kFlagArray),
           ozo::Field(&Sample::triple, "triple", ozo::kTypeInt16, ozo::kFlagArray),
           ozo::Field(&Sample::bits, "bits", ozo::kTypeBool, ozo::kFlagArray),
           ozo::Field(&Sample::blob, "blob", ozo::kTypeByte, ozo::kFlagVector),
           ozo::Field(&Sample::numbers, "numbers", ozo::kTypeInt32, ozo::kFlagVector),
           ozo::Field(&Sample::sizes, "sizes", ozo::kTypeInt64, ozo::kFlagVector),
           ozo::Field(&Sample::tags, "tags", ozo::kTypeString, ozo::kFlagVector),
           ozo::Field(&Sample::aliases, "aliases", ozo::kTypeWideString, ozo::kFlagVector),
           ozo::Field(&Sample::main, "main", ozo::kRecordTypeId<Note>, ozo::kFlagNone));

// A hierarchy of held records with single and double base entries.
struct Request : ozo::HeldRecord {
  uint32_t source = 0;
  bytes_t object;
  bool operator==(const Request&) const = default;
};
OZO_RECORD(Request, 0x7E57B003, "Request",
           ozo::Field(&Request::source, "source", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Request::object, "object", ozo::kTypeByte, ozo::kFlagVector));

struct Upload : Request {
  bytes_t contents;
  bool operator==(const Upload&) const = default;
};
OZO_RECORD(Upload, 0x7E57B004, "Upload", ozo::BaseRecord<Request>(),
           ozo::Field(&Upload::contents, "contents", ozo::kTypeByte, ozo::kFlagVector));

struct Sealing {
  bytes_t key;
  uint32_t keyId = 0;
  bool operator==(const Sealing&) const = default;
};
OZO_RECORD(Sealing, 0x7E57B005, "Sealing",
           ozo::Field(&Sealing::key, "key", ozo::kTypeByte, ozo::kFlagVector),
           ozo::Field(&Sealing::keyId, "keyId", ozo::kTypeInt32, ozo::kFlagNone));

struct SealedUpload : Upload, Sealing {
  bool operator==(const SealedUpload&) const = default;
};
OZO_RECORD(SealedUpload, 0x7E57B006, "SealedUpload", ozo::BaseRecord<Upload>(),
           ozo::BaseRecord<Sealing>());

// Containers of held records refuse copies, as every owner of a held record does.
[[noreturn]] inline void RefuseCopy() {
  throw ozo::SystemException(ozo::rcUnexpected, __FILE__, __LINE__, u"not copied");
}

// A version and one held request.
struct Envelope {
  uint32_t version = 0;
  ozo::RecordHolder<Request> request;
  Envelope() = default;
  Envelope(const Envelope&) { RefuseCopy(); }
  Envelope& operator=(const Envelope&) {
    RefuseCopy();
    return *this;
  }
};
OZO_RECORD(Envelope, 0x7E57B007, "Envelope",
           ozo::Field(&Envelope::version, "version", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Envelope::request, "request", ozo::kRecordTypeId<Request>,
                      ozo::kFlagHolder));

}  // namespace sample_records

#endif  // TESTS_SUPPORT_COMMON_SAMPLE_RECORDS_H_
