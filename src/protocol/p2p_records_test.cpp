// The descriptors of the P2P records as the serializers see them: stored names, type ids, field
// tables, the defaults a descriptor constructs and the copies it makes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "ozo/record.h"
#include "protocol/p2p_request.h"
#include "protocol/p2p_response.h"

namespace {

// One expected entry of a field table: type code (or record type id), name, flags.
struct Entry {
  // A base entry carries the base's record type id here, and a holder entry the id of the record
  // type it is declared for.
  uint32_t code;
  const char* name;  // null for a base-record entry
  uint32_t flags;
};

// Entries by kind, as the catalogue writes them.
Entry Base(uint32_t typeId) {
  // A base entry has no name; the table check and the traces tell it from an ordinary field by the
  // null pointer.
  return {typeId, nullptr, 0x20040080};
}
Entry U16(const char* name) {
  return {0x11, name, 0};
}
Entry U32(const char* name) {
  return {0x12, name, 0};
}
Entry U64(const char* name) {
  return {0x13, name, 0};
}
Entry Bool(const char* name) {
  return {0x26, name, 0};
}
Entry Text(const char* name) {
  // Text has the same zero flags as the scalars, so only its type code tells them apart;
  // ExpectDefaults relies on that.
  return {0x21, name, 0};
}
Entry ByteSeq(const char* name) {
  // The code and flags do not give the element width; ExpectEntryShape asks the vector helper for
  // it.
  return {0x0F, name, 0x2000};
}
Entry Holder(const char* name, uint32_t baseId) {
  return {baseId, name, 0x20000};
}

// Used for the record's own row as well as for the entries that refer to it, so both must agree.
constexpr uint32_t kSubrequestId = 0xDF502D97;
constexpr uint32_t kEncryptionInfoId = 0x40A2AD72;

// One record of the catalogue: its block and what the block must say.
struct Row {
  const ozo::StructMetaInfo* meta;
  size_t size;
  const char* name;
  uint32_t typeId;
  std::vector<Entry> entries;
};

// The row of record type T.
template <class T>
Row Record(const char* name, uint32_t typeId, std::vector<Entry> entries) {
  // The size comes from the compiler and the block from the descriptor, so a record that grows
  // without its descriptor following fails the size check.
  return {ozo::RecordMeta<T>(), sizeof(T), name, typeId, std::move(entries)};
}

// A subrequest's entries: the Subrequest base, then `own`.
std::vector<Entry> WithSubrequest(std::vector<Entry> own) {
  // The base entry has to be first, since the tables are compared by position: file size and
  // storage time become base, file size, storage time.
  own.insert(own.begin(), Base(kSubrequestId));
  return own;
}

// Every P2P record as the catalogue gives it.
std::vector<Row> Catalogue() {
  // The encrypted uploads consist of two base entries and no fields of their own. The response
  // records list only their own fields, with no entry for Response, so NeedAmask has an empty
  // table.
  return {
      Record<Subrequest>("Subrequest", kSubrequestId,
                         {U32("Object ID type"), ByteSeq("Object ID value"), Text("Signature ID"),
                          U32("Request source id")}),
      Record<HaveFileOzo>("Have file request", 0x9A00B5DB,
                          WithSubrequest({U64("File size"), U32("Storage time")})),
      Record<HaveFileBlockOzo>("Have file block request", 0x12FC5D18,
                               WithSubrequest({U64("File size")})),
      Record<HaveAmaskOzo>("Have activity mask request", 0xC2BD90DD,
                           WithSubrequest({U32("Activity mask type")})),
      Record<UploadFileOzo>("Upload file request", 0xB27A9654,
                            WithSubrequest({ByteSeq("File contents")})),
      Record<UploadFileBlockOzo>(
          "Upload file block request", 0x97F639A7,
          WithSubrequest({U64("File size"), U32("Block number"), ByteSeq("Block data")})),
      Record<UploadAmaskOzo>("Upload activity mask request", 0xBF92744F,
                             WithSubrequest({U32("Activity mask type"), ByteSeq("Activity mask")})),
      Record<HaveCatFile>("Have CAT file request", 0x956B81AE,
                          WithSubrequest({U32("Original file ID type"),
                                          ByteSeq("Original file ID value"), U64("File size")})),
      Record<UploadCatFileBlock>(
          "Upload CAT file block request", 0xFFC87543,
          WithSubrequest({U32("Original file ID type"), ByteSeq("Original file ID value"),
                          U64("File size"), U32("Block number"), ByteSeq("Block data")})),
      Record<EncryptionInfo>("EncryptionInfo", kEncryptionInfoId,
                             {ByteSeq("aes256_encrypted_key"), U32("rsa_key_id")}),
      Record<UploadFileOzoEncrypted>("UploadFileOzoEncrypted", 0x5E464860,
                                     {Base(0xB27A9654), Base(kEncryptionInfoId)}),
      Record<UploadFileBlockOzoEncrypted>("UploadFileBlockOzoEncrypted", 0xFE128C99,
                                          {Base(0x97F639A7), Base(kEncryptionInfoId)}),
      Record<UploadAmaskOzoEncrypted>("UploadAmaskOzoEncrypted", 0xE92F8F7D,
                                      {Base(0xBF92744F), Base(kEncryptionInfoId)}),
      Record<UploadCatFileBlockEncrypted>("UploadCatFileBlockEncrypted", 0xCD1018C6,
                                          {Base(0xFFC87543), Base(kEncryptionInfoId)}),
      Record<RequestContainer>("Request container", 0xDFE60C03, {Holder("Subreq", kSubrequestId)}),
      Record<RequestHeader>("RequestHeader", 0x6E69E321, {U16("Protocol version")}),
      Record<Response>("Response base", 0x9A77D4AF, {}),
      Record<NeedFile>("Need file response", 0x0AB61D32, {U32("File block size")}),
      Record<NeedFileBlock>("Need file block response", 0x744D2282,
                            {U32("File block size"), U32("File block num")}),
      Record<NeedAmask>("Need activity mask response", 0x84A82A8F, {}),
      Record<NeedCatFileBlock>("Need cat file block response", 0x8E34DEA4,
                               {U32("File block size"), U32("File block num")}),
      Record<Abandon>("Abandon response", 0x95F2167B, {Bool("Client can delete file")}),
      Record<ResponseContainer>("Response container", 0xC9F16C09, {Holder("Response", 0x9A77D4AF)}),
  };
}

// Checks the words of `field` that its kind fixes, within a record of `recordSize` bytes.
void ExpectEntryShape(const ozo::FieldMetaInfo& field, uint32_t recordSize) {
  EXPECT_EQ(field.reserved5, 0u);
  EXPECT_EQ(field.reserved6, 0u);
  EXPECT_EQ(field.reserved8, 0u);
  if (field.flags == ozo::kFlagBase) {
    // A base entry gives its size as 0; the real size stands in the block that Base() returns.
    EXPECT_EQ(field.size, 0u);
    const ozo::StructMetaInfo* base = ozo::FindRecordMeta(field.type);
    // An assertion rather than an expectation, because the base's size is read below; it leaves
    // only this function, and the caller goes on with the next field.
    ASSERT_NE(base, nullptr);
    const ozo::BaseInfo* info = field.Base();
    ASSERT_NE(info, nullptr);
    // The fifth word is the base record's size, and the others are fixed. All eight are compared
    // as raw memory, so a change in any of them fails.
    const uint32_t expected[8] = {2, 0, 0x20040080, 0, base->size, 0, 0, 0};
    EXPECT_EQ(std::memcmp(info, expected, sizeof(expected)), 0);
    // The base must lie wholly inside the record: one of 80 bytes at offset 0 fits a record of 80
    // bytes or more.
    EXPECT_LE(field.offset + base->size, recordSize);
    return;
  }
  EXPECT_GT(field.size, 0u);
  EXPECT_LE(field.offset + field.size, recordSize);
  if (field.flags == ozo::kFlagVector) {
    const ozo::SerVectorHelper* helper = field.VectorHelper();
    ASSERT_NE(helper, nullptr);
    size_t elementSize = 0;
    EXPECT_EQ(helper->GetElementSize(&elementSize), ozo::rcOk);
    EXPECT_EQ(elementSize, 1u);
  } else {
    // Only base and vector entries have a helper; scalars, texts and holders must leave it null.
    EXPECT_EQ(field.helper, nullptr);
  }
  // ScalarCodeSize gives 0 for a code without a fixed scalar size; such a field has only the
  // bounds checks above.
  if (field.flags == ozo::kFlagNone && ozo::ScalarCodeSize(field.type) != 0) {
    EXPECT_EQ(field.size, ozo::ScalarCodeSize(field.type));
  }
}

TEST(P2PRecordsTest, DescriptorsMatchTheCatalogue) {
  const std::vector<Row> rows = Catalogue();
  // A row dropped from the catalogue would otherwise go unnoticed, as the loop checks only the
  // rows it is given.
  ASSERT_EQ(rows.size(), 23u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ozo::StructMetaInfo& meta = *row.meta;
    EXPECT_EQ(meta.typeId, row.typeId);
    EXPECT_STREQ(meta.name, row.name);
    EXPECT_EQ(meta.size, row.size);
    ASSERT_NE(meta.descriptor, nullptr);
    EXPECT_FALSE(meta.descriptor->HostQuery());
    // If two records shared a type id, the lookup could return only one of their blocks, and the
    // other's row would fail here.
    EXPECT_EQ(ozo::FindRecordMeta(row.typeId), &meta) << "the type id names one record only";

    std::span<const ozo::FieldMetaInfo> table = ozo::FieldTable(meta);
    // Must stop the test on a mismatch, because the loop uses the table's index on the expected
    // entries too.
    ASSERT_EQ(table.size(), row.entries.size());
    for (size_t i = 0; i < table.size(); ++i) {
      const Entry& want = row.entries[i];
      SCOPED_TRACE(want.name != nullptr ? want.name : "base");
      EXPECT_EQ(table[i].type, want.code);
      if (want.name == nullptr) {
        EXPECT_EQ(table[i].name, nullptr);
      } else {
        EXPECT_STREQ(table[i].name, want.name);
      }
      EXPECT_EQ(table[i].flags, want.flags);
      ExpectEntryShape(table[i], meta.size);
    }
    // Reads one entry past the counted ones: the field array ends with a terminating entry, whose
    // offset, size and helper are zero.
    const ozo::FieldMetaInfo& end = meta.fields[table.size()];
    EXPECT_EQ(end.offset, 0u);
    EXPECT_EQ(end.size, 0u);
    EXPECT_EQ(end.helper, nullptr);
  }
}

// True for the one field whose new value is not zero.
bool IsProtocolVersion(const ozo::FieldMetaInfo& field) {
  // The name must not be null, so this is called only for fields that are not base entries.
  return std::string_view(field.name) == "Protocol version";
}

// Expects the record at `record`, described by `meta`, to hold a new record's values.
void ExpectDefaults(const ozo::StructMetaInfo& meta, void* record) {
  for (const ozo::FieldMetaInfo& field : ozo::FieldTable(meta)) {
    SCOPED_TRACE(field.name != nullptr ? field.name : "base");
    void* at = ozo::FieldAddress(record, field);
    switch (field.flags) {
      case ozo::kFlagBase:
        // Goes down into the base with the base's own table and address, since its offsets count
        // from the start of the base. An encrypted file upload takes two such steps, to
        // UploadFileOzo and from there to Subrequest.
        ExpectDefaults(*ozo::FindRecordMeta(field.type), at);
        break;
      case ozo::kFlagVector: {
        // Starts at 1, so a GetCount that reports success without writing a count fails the check
        // below.
        size_t count = 1;
        EXPECT_EQ(field.VectorHelper()->GetCount(at, &count), ozo::rcOk);
        EXPECT_EQ(count, 0u);
        break;
      }
      case ozo::kFlagHolder: {
        const auto& holder = *static_cast<const ozo::RecordHolderBase*>(at);
        EXPECT_TRUE(holder.Empty());
        EXPECT_EQ(holder.TypeId(), 0xFFFFFFFFu);
        // An empty holder has no record, no type and no owner; all three are checked, as a stale
        // owner could later free something.
        EXPECT_EQ(holder.Owner(), nullptr);
        break;
      }
      default:
        if (field.type == ozo::kTypeString) {
          EXPECT_TRUE(static_cast<const ozo::types::string_t*>(at)->empty());
        } else {
          // Zeroed first because a field may be narrower than eight bytes: the two-byte protocol
          // version 01 00 fills the low bytes, and the whole reads as 1.
          uint64_t value = 0;
          // Guards the copy below, which would write past the value if a field were wider than
          // eight bytes.
          ASSERT_LE(field.size, sizeof(value));
          std::memcpy(&value, at, field.size);  // little-endian: the low bytes
          EXPECT_EQ(value, IsProtocolVersion(field) ? 1u : 0u);
        }
    }
  }
}

TEST(P2PRecordsTest, DescriptorsConstructZeroesEmptiesAndProtocolVersionOne) {
  for (const Row& row : Catalogue()) {
    SCOPED_TRACE(row.name);
    std::vector<std::max_align_t> storage(row.size / sizeof(std::max_align_t) + 1);
    void* place = storage.data();
    // Fills the storage with a non-zero pattern, so a field that Construct forgets shows up: four
    // untouched bytes would read as 0xA5A5A5A5 instead of 0.
    std::memset(place, 0xA5, row.size);
    // A null source asks for the default values, and the result must be the very address passed
    // in.
    ASSERT_EQ(row.meta->descriptor->Construct(place, nullptr), place);
    ExpectDefaults(*row.meta, place);
    // The vector frees only raw storage, so the texts and sequences inside the record must be
    // destroyed here.
    row.meta->descriptor->Destroy(place);
  }
}

// An upload with every text and sequence long enough to live outside the record.
UploadCatFileBlockEncrypted FilledUpload() {
  // Every call builds the same values afresh, so the copy test can compare with them after it has
  // changed its source.
  UploadCatFileBlockEncrypted upload;
  upload.objectIdValue.assign(16, 0xC1);
  upload.signatureId = "a signature id longer than the inline buffer";
  upload.requestSourceId = 1;
  upload.originalFileIdValue.assign(16, 0x0F);
  upload.fileSize = 70000;
  upload.blockNumber = 1;
  upload.blockData.assign(3000, 0x5A);
  upload.aes256EncryptedKey.assign(256, 0x11);
  upload.rsaKeyId = 42;
  return upload;
}

TEST(P2PRecordsTest, DescriptorCopiesAreDeepAndAssignBackRestoresTheRecord) {
  const ozo::SerObjDescriptorHelper& descriptor =
      *ozo::RecordMeta<UploadCatFileBlockEncrypted>()->descriptor;
  UploadCatFileBlockEncrypted source = FilledUpload();
  auto copy = std::make_unique<UploadCatFileBlockEncrypted>();
  // make_unique has already built a record here; it must be destroyed before Construct builds
  // another in its place, or what it holds could leak. The pointer later destroys the rebuilt
  // record as usual.
  descriptor.Destroy(copy.get());
  descriptor.Construct(copy.get(), &source);
  EXPECT_EQ(*copy, source);
  // Equal values alone would also hold for shared memory, so the buffers' addresses must differ as
  // well.
  EXPECT_NE(copy->blockData.data(), source.blockData.data());
  EXPECT_NE(copy->signatureId.data(), source.signatureId.data());
  EXPECT_NE(copy->aes256EncryptedKey.data(), source.aes256EncryptedKey.data());

  // Changes the source in several ways, in place, by emptying and by value, so sharing of either
  // buffer kind would show in the copy.
  source.blockData[0] = 0;
  source.signatureId[0] = 'A';
  source.aes256EncryptedKey.clear();
  source.rsaKeyId = 7;
  // The source no longer has its first values, so a freshly filled record serves as the reference.
  EXPECT_EQ(*copy, FilledUpload()) << "the copy does not share the source's memory";

  // The first argument is read and the second written, so the untouched copy goes back into the
  // changed source.
  descriptor.Assign(copy.get(), &source);
  // The emptied key has its 256 bytes again and the key id is back from 7 to 42, so Assign also
  // replaces contents of a different length.
  EXPECT_EQ(source, *copy);
}

}  // namespace
