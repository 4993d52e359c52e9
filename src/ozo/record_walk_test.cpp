// A generic walker, written the way a host serializer reads and fills records: it copies one
// record into a new one through the metadata alone (field tables, vector helpers, descriptors,
// holders and the registry), and the typed records must come out equal.
#include <gtest/gtest.h>

#include <cstring>

#include "ozo/record.h"
#include "tests/support/common/host_fixture.h"
#include "tests/support/common/sample_records.h"

namespace {

using ozo::FieldMetaInfo;
using ozo::StructMetaInfo;
using ozo::types::string_t;
using ozo::types::wstring_t;
using sample_records::Envelope;
using sample_records::Note;
using sample_records::Sample;
using sample_records::SealedUpload;
using sample_records::Upload;

// Declared ahead because the functions are mutually recursive: CopyByMeta calls the three below,
// and each of them comes back here for a nested, element or held record. Both pointers must be the
// start of a constructed record of the type that meta describes. A failed ASSERT_ leaves just the
// function it stands in, so the callers go on with the next field.
void CopyByMeta(const StructMetaInfo& meta, void* from, void* to, ozo::IAllocator* allocator);

// Copies one value of type `code` (a built-in code or a record's type id).
void CopyValue(uint32_t code, void* from, void* to, ozo::IAllocator* allocator) {
  // Texts are assigned, never copied as bytes: the target must own its characters, or two strings
  // would free the same memory.
  if (code == ozo::kTypeString) {
    *static_cast<string_t*>(to) = *static_cast<const string_t*>(from);
  } else if (code == ozo::kTypeWideString) {
    *static_cast<wstring_t*>(to) = *static_cast<const wstring_t*>(from);
  } else if (size_t size = ozo::ScalarCodeSize(code); size != 0) {
    // A size of 0 means that the code is no scalar and sends it on to the registry.
    std::memcpy(to, from, size);
  } else {
    // What is neither text nor scalar is taken as a record's type id. The two cannot be confused,
    // since a record declared with a type code as its id does not compile.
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
  // The target elements must exist before their addresses are asked for below, and a later resize
  // could move them. An empty source still gets here, so the target is emptied too.
  ASSERT_EQ(helper->Resize(to, count), ozo::rcOk);
  const StructMetaInfo* element_meta = nullptr;
  ozo::ResultCode found = helper->GetElementMeta(&element_meta);
  // Flags and helper must agree on whether the elements are records. When they are not,
  // element_meta stays null and the loop falls back on field.type.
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
  // The walker does not know the holder's template argument, so it works through the untyped base.
  // A void pointer cannot be adjusted, so the field address must be that of the base itself.
  auto& source = *static_cast<ozo::RecordHolderBase*>(from);
  auto& target = *static_cast<ozo::RecordHolderBase*>(to);
  // An empty holder has no record type to look up, so this must come before the registry is asked.
  if (source.Empty()) {
    target.Reset();
    return;
  }
  // A decoder reads the type id first, then creates the record it names.
  const StructMetaInfo* held = ozo::FindRecordMeta(source.TypeId());
  ASSERT_NE(held, nullptr);
  // The target becomes the owner of a new record even where the source merely points at one. The
  // fields are then filled from Record(), the start of the whole record, from which the offsets
  // count.
  ASSERT_EQ(target.Emplace(held, allocator), ozo::rcOk);
  CopyByMeta(*held, source.Record(), target.Record(), allocator);
}

void CopyByMeta(const StructMetaInfo& meta, void* from, void* to, ozo::IAllocator* allocator) {
  for (const FieldMetaInfo& field : ozo::FieldTable(meta)) {
    void* source = ozo::FieldAddress(from, field);
    void* target = ozo::FieldAddress(to, field);
    // The whole flags value is compared, not single bits, so a combination that is not listed
    // fails in the default branch instead of being half handled.
    switch (field.flags) {
      case ozo::kFlagNone:
        CopyValue(field.type, source, target, allocator);
        break;
      case ozo::kFlagArray:
        ASSERT_NE(field.ArrayLength(), 0u);
        // A byte copy of the whole member is right just for scalar elements, which is what the
        // arrays in Sample have.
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
        // A base is walked as a record of its own: source and target already point at the base
        // subobject, and the offsets in its block count from there.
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

class RecordWalkTest : public vyn_test::HostFixture {
 protected:
  // A new record of T in the host allocator, filled from `source` by the walker.
  template <class T>
  T* WalkCopy(T& source) {
    const StructMetaInfo* meta = ozo::RecordMeta<T>();
    // New returns a constructed record, so its texts and vectors can be assigned to at once; Drop
    // has to undo both the construction and the allocation.
    void* target = meta->descriptor->New(allocator(), nullptr);
    EXPECT_NE(target, nullptr);
    CopyByMeta(*meta, &source, target, allocator());
    return static_cast<T*>(target);
  }
  template <class T>
  void Drop(T* record) {
    // Destroy ends the record's lifetime but keeps its block. It must come first, as the members
    // still have memory of their own to give back.
    ozo::RecordMeta<T>()->descriptor->Destroy(record);
    allocator()->Free(record);
  }
};

TEST_F(RecordWalkTest, EveryFieldKindIsReadAndFilledThroughTheMetadata) {
  Sample source;
  source.byte = 0xFE;
  source.small = -2;
  source.word = 0xDEADBEEF;
  source.big = 0x1122334455667788;
  source.when = 133000000000000000;
  source.flag = true;
  // The long texts need memory of their own, so the allocator checks below have something to look
  // at.
  source.name = "a sample name that does not fit inline";
  source.title = u"a title that does not fit inline either";
  // Sixteen different bytes, 0 to 105, so a short or shifted copy cannot pass.
  for (uint8_t i = 0; i < 16; ++i) {
    source.digest[i] = static_cast<uint8_t>(i * 7);
  }
  source.triple = {1, 0xFFFF, 3};
  source.bits[2] = true;
  source.blob = {9, 8, 7};
  source.numbers = {-1, 0, 1};
  source.sizes = {1ull << 63};
  source.tags = {"tag", "another tag, long enough for memory of its own"};
  source.aliases = {u"alias", u"another alias, a longer one"};
  source.notes = {Note{u"first note of the sample", true}, Note{u"", false}};
  source.main = Note{u"main", true};

  Sample* copy = WalkCopy(source);
  EXPECT_EQ(*copy, source);
  // Equality does not tell whose memory was used. The text inside a note is two levels down, so
  // the allocator must have passed through the vector to its elements.
  EXPECT_EQ(copy->notes[0].text.get_allocator().host(), allocator());
  EXPECT_EQ(copy->aliases[1].get_allocator().host(), allocator());
  EXPECT_EQ(copy->tags[1].get_allocator().host(), allocator());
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
  // Destroying the envelope takes the record it owns with it, while upload stays intact for the
  // next case.
  Drop(copy);

  // Pointed at its plain part, only the plain record is walked.
  Envelope plain;
  // The static type of the reference sets the type id, so what SealedUpload adds is left behind
  // and the copy is an Upload and nothing more, as the failed cast below shows.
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
