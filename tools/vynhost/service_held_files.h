// What the embedded service's P2P store holds of whole files, checked against the content: for
// each complete file the store lists, the MD5 digest of the content file it keeps, computed
// afresh, so that a caller can compare it with the digest of the file that was sent.
#ifndef TOOLS_VYNHOST_SERVICE_HELD_FILES_H_
#define TOOLS_VYNHOST_SERVICE_HELD_FILES_H_

#include <cstdint>
#include <map>
#include <string>

#include "service/vynd_service.h"

namespace vynhost {

// One file of the store.
struct HeldFile {
  uint64_t size = 0;
  // The blocks it came in; 0 for a file that came whole.
  uint64_t blocks = 0;
  bool complete = false;
  // The store found the content's digest equal to the object id.
  bool md5_verified = false;
  // The digest of the content file, as 32 lower-case hexadecimal digits; empty while the file is
  // not complete or its content cannot be read.
  std::string content_md5;
};

// The files `service` holds, complete or in part, by object id (32 lower-case hexadecimal
// digits); raises what the store's listing raises.
std::map<std::string, HeldFile> HeldFiles(const vynd::Service& service);

// The MD5 digest of the file at `path` as 32 lower-case hexadecimal digits; empty when it cannot
// be read.
std::string FileMd5(const std::string& path);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_SERVICE_HELD_FILES_H_
