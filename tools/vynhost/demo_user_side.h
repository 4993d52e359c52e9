// The user's side of the P2P file storage in `vynhost demo`: it takes an object the storage
// offered, finds it in the list of offered objects, reads its description and its whole body
// back through the storage and removes it, as a host's confirmation dialog would.
#ifndef TOOLS_VYNHOST_DEMO_USER_SIDE_H_
#define TOOLS_VYNHOST_DEMO_USER_SIDE_H_

#include <cstdint>
#include <string>

#include "vyn/ask_user_object_manager.h"
#include "vynhost/module_host.h"

namespace vynhost {

// What the user's side saw of one offered object and did with it.
struct UserReview {
  // GetObjectList listed it.
  bool listed = false;
  // What GetObjectInfo told: the description and the size.
  std::string info;
  uint64_t size = 0;
  // The bytes GetObjectBody gave back, and their MD5 digest (32 lower-case hexadecimal digits).
  uint64_t body_bytes = 0;
  std::string body_md5;
  // RemoveObject succeeded and the storage no longer knows the object.
  bool removed = false;
};

// Reviews the offered object `md5` of the storage `host` offers and removes it; raises
// std::runtime_error when a call of the storage fails.
UserReview ReviewOffer(const ModuleHost& host, const vyn::ObjectDigest& md5);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DEMO_USER_SIDE_H_
