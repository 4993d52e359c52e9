/*
 * Stands between callers and the encoder and decoder: it checks the arguments, resets the outputs,
 * settles which record type applies and returns failures as result codes. Serialize and both ways
 * of deserializing work over the one layouts_ object, built from the registry given at
 * construction. DeserializeNew reads the header first to find the type, creates the record and
 * then has it filled by the same DecodeRecord function that Deserialize uses.
 */
#include "refhost/binary/host_binary_serializer.h"

#include <stdexcept>
#include <utility>

#include "ozo/boundary.h"
#include "ozo/ser_obj_descriptor.h"
#include "refhost/binary/binary_decoder.h"
#include "refhost/binary/binary_encoder.h"
#include "refhost/host_result.h"

namespace refhost {
namespace {

// True when `meta` can drive a serializer: a field table and a descriptor.
bool Usable(const ozo::StructMetaInfo* meta) {
  return meta != nullptr && meta->fields != nullptr && meta->descriptor != nullptr;
}

// True when `data` may be read for `size` bytes.
bool Readable(const uint8_t* data, size_t size) {
  // An empty input may come with a null pointer, as the data() of an empty vector can be null; the
  // header check then answers for the missing bytes.
  return data != nullptr || size == 0;
}

// `registry`; raises std::invalid_argument when it is null.
ozo::ref_ptr<ozo::IStructMetaInfoRegistry> CheckedRegistry(
    ozo::ref_ptr<ozo::IStructMetaInfoRegistry> registry) {
  if (!registry) {
    throw std::invalid_argument("a binary serializer needs a registry and an allocator");
  }
  return registry;
}

}  // namespace

// The registry is checked within the initializer list because layouts_ already dereferences
// registry_ there, before the body runs. The allocator is not dereferenced that early, so the body
// can check it.
HostBinarySerializer::HostBinarySerializer(ozo::ref_ptr<ozo::IStructMetaInfoRegistry> registry,
                                           ozo::ref_ptr<ozo::IAllocator> allocator)
    : registry_(CheckedRegistry(std::move(registry))),
      allocator_(std::move(allocator)),
      layouts_(*registry_) {
  if (!allocator_) {
    throw std::invalid_argument("a binary serializer needs a registry and an allocator");
  }
}

ozo::ResultCode HostBinarySerializer::Serialize(const ozo::SerObjRef* record,
                                                ozo::IAllocator* allocator, uint8_t** data,
                                                size_t* size, uint32_t flags) {
  if (data != nullptr) {
    *data = nullptr;
  }
  if (size != nullptr) {
    *size = 0;
  }
  if (record == nullptr || record->record == nullptr || !Usable(record->meta) ||
      allocator == nullptr || data == nullptr || size == nullptr || flags != 0) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    return EncodeRecord(layouts_, *record->meta, record->record, *allocator, data, size);
  });
}

ozo::ResultCode HostBinarySerializer::Deserialize(const uint8_t* data, size_t size,
                                                  const ozo::SerObjRef* target,
                                                  ozo::IAllocator* allocator) {
  if (!Readable(data, size) || target == nullptr || target->record == nullptr ||
      !Usable(target->meta)) {
    return ozo::rcInvalidArgument;
  }
  return DecodeRecord(layouts_, allocator != nullptr ? allocator : allocator_.get(), data, size,
                      *target->meta, target->record);
}

ozo::ResultCode HostBinarySerializer::DeserializeNew(const uint8_t* data, size_t size,
                                                     ozo::IAllocator* allocator,
                                                     ozo::SerObjRef* record) {
  if (record != nullptr) {
    record->record = nullptr;
  }
  if (!Readable(data, size) || allocator == nullptr || record == nullptr) {
    return ozo::rcInvalidArgument;
  }
  uint32_t type_id = 0;
  if (ozo::ResultCode rc = ReadBinaryHeader(data, size, &type_id); rc != ozo::rcOk) {
    return rc;
  }
  // A meta set by the caller asks for that type and skips the registry, but the header must still
  // name the same type. Without one, the header's id decides.
  const ozo::StructMetaInfo* meta = record->meta;
  if (meta == nullptr && registry_->Find(type_id, &meta) != ozo::rcOk) {
    return ozo::rcInvalidType;
  }
  if (!Usable(meta)) {
    return ozo::rcInvalidArgument;
  }
  if (meta->typeId != type_id) {
    return ozo::rcInvalidType;
  }
  void* place = nullptr;
  ozo::ResultCode made = ozo::Boundary(ResultFromCurrentException,
                                       [&] { place = meta->descriptor->New(allocator, nullptr); });
  if (ozo::Failed(made)) {
    return made;
  }
  if (place == nullptr) {
    return ozo::rcOutOfMemory;
  }
  ozo::ResultCode rc = DecodeRecord(layouts_, allocator, data, size, *meta, place);
  // The record was built by New but will not reach the caller, so it is taken down here: Destroy
  // first, while its memory is still there, then Free.
  if (rc != ozo::rcOk) {
    meta->descriptor->Destroy(place);
    allocator->Free(place);
    return rc;
  }
  record->record = place;
  record->meta = meta;
  return ozo::rcOk;
}

}  // namespace refhost
