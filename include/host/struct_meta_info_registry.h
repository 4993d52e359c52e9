// The host's registry of record types by type id. The host's serializers find nested records,
// base records and held records through it; a module registers the record types it wants the
// host to create for it (for example the records a polymorphic holder may receive).
#ifndef HOST_STRUCT_META_INFO_REGISTRY_H_
#define HOST_STRUCT_META_INFO_REGISTRY_H_

#include <cstdint>

#include "ozo/meta_info.h"
#include "ozo/object.h"

namespace ozo {

// Every operation is thread safe. A registered block must stay valid until its last Unregister.
struct IStructMetaInfoRegistry : IObject {
  static constexpr InterfaceId kId = 0xA53230CB;

  // Slot 3: stores the block known under `type_id`: rcOk, or null and rcNotFound.
  // rcInvalidArgument when `meta` is null.
  virtual ResultCode Find(uint32_t type_id, const StructMetaInfo** meta) = 0;
  // Slot 4: rcOk when record type `type_id` is `base_type_id` or names it among its base
  // entries (directly or through its bases), rcFalse when it does not, rcNotFound when
  // `type_id` is not known.
  virtual ResultCode IsDerivedFrom(uint32_t type_id, uint32_t base_type_id) = 0;
  // Slot 5: makes `meta` known under its type id. Registering the same block again counts one
  // more registration (rcOk); a different block under a taken id is refused with rcAlreadyDone;
  // an incomplete block (no name, fields or descriptor, or a type id that is a type code) with
  // rcInvalidArgument.
  virtual ResultCode Register(const StructMetaInfo* meta) = 0;
  // Slot 6: undoes one registration of `type_id`; the block is forgotten with its last
  // registration. rcNotFound when nothing is registered under `type_id`.
  virtual ResultCode Unregister(uint32_t type_id) = 0;

 protected:
  ~IStructMetaInfoRegistry() = default;
};

}  // namespace ozo

#endif  // HOST_STRUCT_META_INFO_REGISTRY_H_
