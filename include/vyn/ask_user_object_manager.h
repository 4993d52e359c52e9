// The user's side of the P2P file storage: the cached objects that wait for the user's
// confirmation, their descriptions and their content. The user's side ends an offer with
// IP2PStorageControl::RemoveObject (vyn/p2p_storage_control.h).
#ifndef VYN_ASK_USER_OBJECT_MANAGER_H_
#define VYN_ASK_USER_OBJECT_MANAGER_H_

#include <array>
#include <cstdint>

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace vyn {

// An object's 16-byte MD5 digest.
using ObjectDigest = std::array<uint8_t, 16>;

// What GetObjectInfo tells about one cached object.
struct AskUserObjectInfo {
  ObjectDigest md5{};
  // The description given when the object was stored.
  ozo::types::wstring_t objInfo;
  // Object size in bytes.
  uint64_t fileSize = 0;
  // Storage time as a file time (100-ns intervals since 1601-01-01 UTC).
  uint64_t fileTime = 0;
};

struct IPersistentConfirmedAskUserObjectManager : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x8B8B729B;

  // Slot 3: appends the digest of every offered object to `list`, in catalog order; rcOk.
  virtual ozo::ResultCode GetObjectList(ozo::types::vector_t<ObjectDigest>& list) = 0;
  // Slot 4: fills `*info` for the object of the 16 bytes at `md5`; rcNotFound when none.
  virtual ozo::ResultCode GetObjectInfo(const uint8_t* md5, AskUserObjectInfo* info) = 0;
  // Slot 5: replaces `body` with at most `count` plain bytes of the object from `offset`
  // (fewer at its end); rcNotFound when there is no such object, another code when reading
  // failed.
  virtual ozo::ResultCode GetObjectBody(const uint8_t* md5, uint64_t offset, uint32_t count,
                                        ozo::types::bytes_t& body) = 0;

 protected:
  ~IPersistentConfirmedAskUserObjectManager() = default;
};

}  // namespace vyn

#endif  // VYN_ASK_USER_OBJECT_MANAGER_H_
