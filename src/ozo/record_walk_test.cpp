// A generic walker, written the way a host serializer reads and fills records: it copies one
// record into a new one through the metadata alone (field tables, vector helpers, descriptors,
// holders and the registry), and the typed records must come out equal.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/support/common/host_fixture.h"
#include "ozo/exception.h"
#include "ozo/record.h"

namespace {

using ozo::FieldMetaInfo;
using ozo::StructMetaInfo;
using ozo::types::bytes_t;
using ozo::types::string_t;
using ozo::types::vector_t;
using ozo::types::wstring_t;

void CopyByMeta(const StructMetaInfo& meta, void* from, void* to, ozo::IAllocator* allocator);

// Copies one value of type `code` (a built-in code or a record's type id).
void CopyValue(uint32_t code, void* from, void* to, ozo::IAllocator* allocator) {
  if (code == ozo::kTypeString) {
    *static_cast<string_t*>(to) = *static_cast<const string_t*>(from);
  } else if (code == ozo::kTypeWideString) {
    *static_cast<wstring_t*>(to) = *static_cast<const wstring_t*>(from);
  } else if (size_t size = ozo::ScalarCodeSize(code); size != 0) {
    std::memcpy(to, from, size);
  } else {
    const StructMetaInfo* nested = ozo::FindRecordMeta(code);
    ASSERT_NE(nested, nullptr) << "unknown record type " << code;
    CopyByMeta(*nested, from, to, allocator);
  }
}

void CopyVector(const FieldMetaInfo& field, void* from, void* to, ozo::IAllocator* allocator) {
  const ozo::SerVectorHelper* helper = field.VectorHelper();
  ASSERT_NE(helper, nullptr);
  size_t count = 0;
  ASSERT_EQ(helper->GetCount(from, &count), ozo::rcOk);
  ASSERT_EQ(helper->Resize(to, count), ozo::rcOk);
  const StructMetaInfo* element_meta = nullptr;
  ozo::ResultCode found = helper->GetElementMeta(&element_meta);
  ASSERT_EQ(found == ozo::rcOk, field.flags == ozo::kFlagRecordVector);
  for (size_t i = 0; i < count; ++i) {
    void* source = nullptr;
    void* target = nullptr;
    ASSERT_EQ(helper->GetElement(from, i, &source), ozo::rcOk);
    ASSERT_EQ(helper->GetElement(to, i, &target), ozo::rcOk);
    if (element_meta != nullptr) {
      CopyByMeta(*element_meta, source, target, allocator);
    } else {
      CopyValue(field.type, source, target, allocator);
    }
  }
}

void CopyHeld(void* from, void* to, ozo::IAllocator* allocator) {
  auto& source = *static_cast<ozo::RecordHolderBase*>(from);
  auto& target = *static_cast<ozo::RecordHolderBase*>(to);
  if (source.Empty()) {
    target.Reset();
    return;
  }
  // A decoder reads the type id first, then creates the record it names.
  const StructMetaInfo* held = ozo::FindRecordMeta(source.TypeId());
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(target.Emplace(held, allocator), ozo::rcOk);
  CopyByMeta(*held, source.Record(), target.Record(), allocator);
}

void CopyByMeta(const StructMetaInfo& meta, void* from, void* to, ozo::IAllocator* allocator) {
  for (const FieldMetaInfo& field : ozo::FieldTable(meta)) {
    void* source = ozo::FieldAddress(from, field);
    void* target = ozo::FieldAddress(to, field);
    switch (field.flags) {
      case ozo::kFlagNone:
        CopyValue(field.type, source, target, allocator);
        break;
      case ozo::kFlagArray:
        ASSERT_NE(field.ArrayLength(), 0u);
        std::memcpy(target, source, field.size);
        break;
      case ozo::kFlagVector:
      case ozo::kFlagRecordVector:
        CopyVector(field, source, target, allocator);
        break;
      case ozo::kFlagHolder:
        CopyHeld(source, target, allocator);
        break;
      case ozo::kFlagBase: {
        ASSERT_NE(field.Base(), nullptr);
        const StructMetaInfo* base = ozo::FindRecordMeta(field.type);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(field.Base()->size, base->size);
        CopyByMeta(*base, source, target, allocator);
        break;
      }
      default:
        FAIL() << "unknown flags " << field.flags;
    }
  }
}

struct Note {
  wstring_t text;
  bool urgent = false;
  bool operator==(const Note&) const = default;
};
OZO_RECORD(Note, 0x7E570501, "Note",
           ozo::Field(&Note::text, "text", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&Note::urgent, "urgent", ozo::kTypeBool, ozo::kFlagNone));

struct Catalog {
  uint8_t md5[16] = {};
  std::array<uint8_t, 3> tag{};
  uint64_t size = 0;
  int16_t version = 1;
  string_t name;
  bytes_t blob;
  vector_t<Note> notes;
  vector_t<wstring_t> aliases;
  Note main;
  bool operator==(const Catalog&) const = default;
};
OZO_RECORD(Catalog, 0x7E570502, "Catalog",
           ozo::Field(&Catalog::notes, "notes", ozo::kRecordTypeId<Note>, ozo::kFlagRecordVector),
           ozo::Field(&Catalog::md5, "md5", ozo::kTypeByte, ozo::kFlagArray),
           ozo::Field(&Catalog::tag, "tag", ozo::kTypeByte, ozo::kFlagArray),
           ozo::Field(&Catalog::size, "size", ozo::kTypeInt64, ozo::kFlagNone),
           ozo::Field(&Catalog::version, "version", ozo::kTypeInt16, ozo::kFlagNone),
           ozo::Field(&Catalog::name, "name", ozo::kTypeString, ozo::kFlagNone),
           ozo::Field(&Catalog::blob, "blob", ozo::kTypeByte, ozo::kFlagVector),
           ozo::Field(&Catalog::aliases, "aliases", ozo::kTypeWideString, ozo::kFlagVector),
           ozo::Field(&Catalog::main, "main", ozo::kRecordTypeId<Note>, ozo::kFlagNone));

struct Request : ozo::HeldRecord {
  uint32_t source = 0;
  bytes_t object;
  bool operator==(const Request&) const = default;
};
OZO_RECORD(Request, 0x7E570503, "Request",
           ozo::Field(&Request::source, "source", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Request::object, "object", ozo::kTypeByte, ozo::kFlagVector));

struct Upload : Request {
  bytes_t contents;
  bool operator==(const Upload&) const = default;
};
OZO_RECORD(Upload, 0x7E570504, "Upload", ozo::BaseRecord<Request>(),
           ozo::Field(&Upload::contents, "contents", ozo::kTypeByte, ozo::kFlagVector));

struct Sealing {
  bytes_t key;
  uint32_t keyId = 0;
  bool operator==(const Sealing&) const = default;
};
OZO_RECORD(Sealing, 0x7E570505, "Sealing",
           ozo::Field(&Sealing::key, "key", ozo::kTypeByte, ozo::kFlagVector),
           ozo::Field(&Sealing::keyId, "keyId", ozo::kTypeInt32, ozo::kFlagNone));

struct SealedUpload : Upload, Sealing {
  bool operator==(const SealedUpload&) const = default;
};
OZO_RECORD(SealedUpload, 0x7E570506, "SealedUpload", ozo::BaseRecord<Upload>(),
           ozo::BaseRecord<Sealing>());

// Holds one request; like every container of a held record it refuses copies.
struct Envelope {
  ozo::RecordHolder<Request> request;
  Envelope() = default;
  Envelope(const Envelope&) { Refuse(); }
  Envelope& operator=(const Envelope&) {
    Refuse();
    return *this;
  }
  [[noreturn]] static void Refuse() {
    throw ozo::SystemException(ozo::rcUnexpected, __FILE__, __LINE__, u"not copied");
  }
};
OZO_RECORD(Envelope, 0x7E570507, "Envelope",
           ozo::Field(&Envelope::request, "request", ozo::kRecordTypeId<Request>,
                      ozo::kFlagHolder));

class RecordWalkTest : public vyn_test::HostFixture {
 protected:
  // A new record of T in the host allocator, filled from `source` by the walker.
  template <class T>
  T* WalkCopy(T& source) {
    const StructMetaInfo* meta = ozo::RecordMeta<T>();
    void* target = meta->descriptor->New(allocator(), nullptr);
    EXPECT_NE(target, nullptr);
    CopyByMeta(*meta, &source, target, allocator());
    return static_cast<T*>(target);
  }
  template <class T>
  void Drop(T* record) {
    ozo::RecordMeta<T>()->descriptor->Destroy(record);
    allocator()->Free(record);
  }
};

TEST_F(RecordWalkTest, EveryFieldKindIsReadAndFilledThroughTheMetadata) {
  Catalog source;
  for (uint8_t i = 0; i < 16; ++i) {
    source.md5[i] = static_cast<uint8_t>(i * 7);
  }
  source.tag = {1, 2, 3};
  source.size = 0x1122334455667788;
  source.version = -2;
  source.name = "a catalog name that does not fit inline";
  source.blob = {9, 8, 7};
  source.notes = {Note{u"first note of the catalog", true}, Note{u"", false}};
  source.aliases = {u"alias", u"another alias, a longer one"};
  source.main = Note{u"main", true};

  Catalog* copy = WalkCopy(source);
  EXPECT_EQ(*copy, source);
  EXPECT_EQ(copy->notes[0].text.get_allocator().host(), allocator());
  EXPECT_EQ(copy->aliases[1].get_allocator().host(), allocator());
  Drop(copy);
}

TEST_F(RecordWalkTest, AHeldRecordTravelsWithItsTypeIdAndComesBackOwned) {
  SealedUpload upload;
  upload.source = 1;
  upload.object = {0xAA, 0xBB};
  upload.contents = {1, 2, 3, 4, 5};
  upload.key = {0x55};
  upload.keyId = 42;

  Envelope whole;
  whole.request.Point(upload);
  Envelope* copy = WalkCopy(whole);
  ASSERT_EQ(copy->request.TypeId(), ozo::kRecordTypeId<SealedUpload>);
  EXPECT_EQ(copy->request.Owner(), allocator());
  auto* sealed = dynamic_cast<SealedUpload*>(copy->request.Get());
  ASSERT_NE(sealed, nullptr);
  EXPECT_EQ(*sealed, upload);
  Drop(copy);

  // Pointed at its plain part, only the plain record is walked.
  Envelope plain;
  plain.request.Point(static_cast<Upload&>(upload));
  copy = WalkCopy(plain);
  ASSERT_EQ(copy->request.TypeId(), ozo::kRecordTypeId<Upload>);
  EXPECT_EQ(dynamic_cast<SealedUpload*>(copy->request.Get()), nullptr);
  auto* only = dynamic_cast<Upload*>(copy->request.Get());
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(*only, static_cast<Upload&>(upload));
  Drop(copy);

  Envelope empty;
  copy = WalkCopy(empty);
  EXPECT_TRUE(copy->request.Empty());
  Drop(copy);
}

}  // namespace
