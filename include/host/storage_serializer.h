// The host's storage serializer: records into storage nodes (host/storage_node.h) and back,
// driven by their metadata alone. The XML spelling is documented in docs/formats.md ("XML
// storage").
#ifndef HOST_STORAGE_SERIALIZER_H_
#define HOST_STORAGE_SERIALIZER_H_

#include "host/storage_node.h"
#include "ozo/meta_info.h"
#include "ozo/object.h"
#include "ozo/ser_obj_ref.h"
#include "ozo/types/containers.h"

namespace ozo {

// Most records nested in one another (nested records, bases, held records and record vector
// elements together) that the storage serializer writes or reads.
inline constexpr int kStorageMaxDepth = 32;

// In every operation `meta` is the record type's block (its "record descriptor"); `record`
// (or `target`) refers to a record of that type: its `meta` word is either null or `meta`.
// Nodes of another host's storage are refused with rcInterfaceNotSupported.
struct IStorageSerializer : IObject {
  static constexpr InterfaceId kId = 0x16FB48D6;

  // Slot 3: stores the name of the record the node holds (as Serialize wrote it); rcNotFound
  // when the node holds no record.
  virtual ResultCode GetRecordName(IStorageNode* node, types::string_t& name) = 0;
  // Slot 4: replaces the node's content with the record, then calls the node's Commit.
  // Failures: rcInvalidArgument (null argument, `record->meta` not `meta`), rcInvalidType (a
  // nested, base or held record type the host's registry does not know), rcBasesCorrupted
  // (metadata that contradicts itself), rcMoreThan (nesting deeper than 32 records), the
  // Commit's code; the node is left empty after a failure before Commit.
  virtual ResultCode Serialize(IStorageNode* node, const SerObjRef* record,
                               const StructMetaInfo* meta) = 0;
  // Slot 5: checks that Deserialize of the node into a default record of `meta`'s type would
  // succeed, without changing anything: rcOk or the code Deserialize would give.
  virtual ResultCode Validate(IStorageNode* node, const StructMetaInfo* meta) = 0;
  // Slot 6: reads the node's record into the existing record `target` refers to: fields present
  // in the node are assigned (sequences replaced), fields missing keep the target's values,
  // unknown elements are ignored; texts and vectors keep the target's allocators; held records
  // are created in the host allocator. Failures: rcInvalidArgument, rcNotFound (the node holds
  // no record), rcNotMatched (it holds a record of another name), rcInvalidType (a value that
  // is not of its field's type, an unknown held type), rcMoreThan / rcLessThan (a number out of
  // its field's range), rcInvalidSize (a fixed array of another length), rcMoreThan (nesting),
  // rcOutOfMemory. After a failure the target may hold part of the node's values but stays a
  // valid record.
  virtual ResultCode Deserialize(IStorageNode* node, const SerObjRef* target,
                                 const StructMetaInfo* meta) = 0;

 protected:
  ~IStorageSerializer() = default;
};

}  // namespace ozo

#endif  // HOST_STORAGE_SERIALIZER_H_
