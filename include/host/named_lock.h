// One host-wide named lock, held by at most one lock object of any process of the host.
#ifndef HOST_NAMED_LOCK_H_
#define HOST_NAMED_LOCK_H_

#include <cstdint>

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace ozo {

// Ownership belongs to the lock object: it is re-entrant through the same object, and two
// objects of one name exclude each other, in one process or in two.
struct INamedLock : IObject {
  static constexpr InterfaceId kId = 0x3F6A2C87;

  // Stores the name the lock was opened with.
  virtual ResultCode GetName(types::wstring_t& name) = 0;
  // Waits until the lock is held: rcOk.
  virtual ResultCode Acquire() = 0;
  // One attempt: rcOk when held, rcFalse when another lock object holds it.
  virtual ResultCode TryAcquire() = 0;
  // Waits at most `timeout_ms`: rcOk when held, rcOperationTimeout otherwise.
  virtual ResultCode AcquireFor(uint32_t timeout_ms) = 0;
  // Undoes one acquisition: rcOk, or rcNotLocked when this object does not hold the lock.
  virtual ResultCode ReleaseLock() = 0;

 protected:
  ~INamedLock() = default;
};

}  // namespace ozo

#endif  // HOST_NAMED_LOCK_H_
