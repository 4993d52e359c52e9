// Opens the host-wide named locks.
#ifndef HOST_NAMED_LOCK_FACTORY_H_
#define HOST_NAMED_LOCK_FACTORY_H_

#include "host/named_lock.h"

namespace ozo {

struct INamedLockFactory : IObject {
  static constexpr InterfaceId kId = 0x4ECB4CA0;

  // Stores a new, not yet acquired lock object of `name` (null-terminated; case-sensitive) in
  // `out`; rcInvalidArgument for a name that is empty or not a plain file name.
  virtual ResultCode OpenNamedLock(const char16_t* name, INamedLock** out) = 0;

 protected:
  ~INamedLockFactory() = default;
};

}  // namespace ozo

#endif  // HOST_NAMED_LOCK_FACTORY_H_
