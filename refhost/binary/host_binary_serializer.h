// The reference host's binary serializer (ozo::IBinarySerializer) over the record metadata:
// binary_encoder and binary_decoder do the work, the registry supplies nested, base and held
// record types. Format: docs/formats.md, "Binary form". The layout of each record type is built
// on its first use and kept (layout_cache.h) until the registry's answers change; every
// operation may run on several threads at once.
//
//   auto registry = ozo::MakeHostObject<refhost::HostRecordRegistry>();
//   auto serializer = ozo::MakeHostObject<refhost::HostBinarySerializer>(registry, allocator);
//   locator->AddService<ozo::IStructMetaInfoRegistry>(registry);
//   locator->AddService<ozo::IBinarySerializer>(serializer);
#ifndef REFHOST_BINARY_HOST_BINARY_SERIALIZER_H_
#define REFHOST_BINARY_HOST_BINARY_SERIALIZER_H_

#include "host/binary_serializer.h"
#include "host/struct_meta_info_registry.h"
#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"
#include "refhost/binary/layout_cache.h"

namespace refhost {

class HostBinarySerializer : public ozo::IBinarySerializer {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IBinarySerializer, ozo::IObject, ozo::IBinarySerializer>>;

  // A serializer that finds record types in `registry` and creates held records in
  // `allocator` when a call names none. Raises std::invalid_argument when either is null.
  HostBinarySerializer(ozo::ref_ptr<ozo::IStructMetaInfoRegistry> registry,
                       ozo::ref_ptr<ozo::IAllocator> allocator);

  ozo::ResultCode Serialize(const ozo::SerObjRef* record, ozo::IAllocator* allocator,
                            uint8_t** data, size_t* size, uint32_t flags) override;
  ozo::ResultCode Deserialize(const uint8_t* data, size_t size, const ozo::SerObjRef* target,
                              ozo::IAllocator* allocator) override;
  ozo::ResultCode DeserializeNew(const uint8_t* data, size_t size, ozo::IAllocator* allocator,
                                 ozo::SerObjRef* record) override;

 private:
  const ozo::ref_ptr<ozo::IStructMetaInfoRegistry> registry_;
  const ozo::ref_ptr<ozo::IAllocator> allocator_;
  LayoutCache layouts_;
};

}  // namespace refhost

#endif  // REFHOST_BINARY_HOST_BINARY_SERIALIZER_H_
