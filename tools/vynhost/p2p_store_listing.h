// What the service's P2P store holds, as its listing "GET /v1/p2p/objects" tells it: every
// object, complete or in part, oldest first (docs/service.md shows the JSON).
#ifndef TOOLS_VYNHOST_P2P_STORE_LISTING_H_
#define TOOLS_VYNHOST_P2P_STORE_LISTING_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vynhost {

// The listing cannot be read or is not what the service writes; the message says why.
class P2PListingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One object of the store.
struct P2PStoreObject {
  // "file", "catalog" or "mask".
  std::string kind;
  // The object id: 32 lower-case hexadecimal digits of its MD5 digest.
  std::string md5;
  // A catalog's: the file it signs; empty otherwise.
  std::string original_md5;
  // A mask's type; -1 otherwise.
  int64_t mask_type = -1;
  uint64_t size = 0;
  // 0 while the store does not know them.
  uint64_t block_size = 0;
  uint64_t blocks_held = 0;
  uint64_t blocks_total = 0;
  bool complete = false;
  bool md5_verified = false;
  // "plain" or "encrypted".
  std::string form;
};

// The objects of the listing `json`; raises P2PListingError when it is not JSON or lacks a
// member of the listing.
std::vector<P2PStoreObject> ParseP2PListing(const std::string& json);

// The object of `kind` with id `md5` (and, for a catalog, of the file `original_md5`) in
// `objects`, if it is there.
std::optional<P2PStoreObject> FindP2PObject(const std::vector<P2PStoreObject>& objects,
                                            const std::string& kind, const std::string& md5,
                                            const std::string& original_md5 = {});

// The listing text of the service at `base_url` ("http://host[:port][/prefix]"), waiting at
// most `timeout_ms`; raises P2PListingError naming the failure or the HTTP status.
std::string FetchP2PListing(const std::string& base_url, int timeout_ms);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_P2P_STORE_LISTING_H_
