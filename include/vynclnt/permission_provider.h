// Whether the product's licence permits the numbered features.
#ifndef VYNCLNT_PERMISSION_PROVIDER_H_
#define VYNCLNT_PERMISSION_PROVIDER_H_

#include <cstdint>

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace vyn {

struct IVynPermissionProvider : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x33CCE1BF;

  // rcOk when every number in `permissions` is permitted; rcFalse when one is not.
  virtual ozo::ResultCode CheckPermissions(const ozo::types::vector_t<uint32_t>& permissions) = 0;

 protected:
  ~IVynPermissionProvider() = default;
};

}  // namespace vyn

#endif  // VYNCLNT_PERMISSION_PROVIDER_H_
