// Control of the P2P file storage: the upload pass that the storage send task runs, and the
// removal of one cached object.
#ifndef VYN_P2P_STORAGE_CONTROL_H_
#define VYN_P2P_STORAGE_CONTROL_H_

#include <cstdint>

#include "ozo/object.h"

namespace vyn {

struct IP2PStorageControl : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x88A663ED;

  // Slot 3: one upload pass over the cache: expiry, the send checker's verdicts, uploads,
  // offers to the user, the catalog written, orphan files collected. rcOk, or the code of a
  // failure outside the handling of single objects.
  virtual ozo::ResultCode SendAllFiles() = 0;
  // Slot 4: removes the object of the 16 bytes at `md5` from the cache; rcOk, also when it is
  // not cached.
  virtual ozo::ResultCode RemoveObject(const uint8_t* md5) = 0;

 protected:
  ~IP2PStorageControl() = default;
};

}  // namespace vyn

#endif  // VYN_P2P_STORAGE_CONTROL_H_
